#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "ScreenRecorder/core/capture/FrameSink.h"

namespace trovix::captest {

// A writer input that keeps what it was given. Readiness and refusal are
// switched by the test; `readyBudget` turns it not ready after that many
// appends.
class RecordingFrameSink final : public FrameSink {
 public:
  bool isReadyForMoreMediaData() const override { return ready.load(); }
  bool append(const Ref<SampleBuffer>& sample) override {
    std::lock_guard lock(mutex);
    ++appendCalls;
    if (refuse) return false;
    samples.push_back(sample);
    if (readyBudget > 0 && --readyBudget == 0) ready = false;
    return true;
  }
  std::vector<Ref<SampleBuffer>> written() {
    std::lock_guard lock(mutex);
    return samples;
  }

  std::atomic<bool> ready{true};
  std::atomic<bool> refuse{false};
  int readyBudget = -1;
  int appendCalls = 0;
  std::mutex mutex;
  std::vector<Ref<SampleBuffer>> samples;
};

// Frames with a pixel buffer of their own, so that a written sample tells
// which captured frame it came from.
class FrameMaker {
 public:
  Ref<SampleBuffer> make(MediaTime pts) {
    auto px = PixelBuffer::make(16, 16, PixelFormat::NV12);
    ids_[px.get()] = next_;
    ++next_;
    return SampleBuffer::makeVideo(std::move(px), pts, MediaTime(1, 60));
  }
  // The number of the frame a sample was made from (0 for the first made).
  int idOf(const Ref<SampleBuffer>& s) const {
    auto it = ids_.find(s->pixelBuffer.get());
    return it == ids_.end() ? -1 : it->second;
  }
  std::vector<int> idsOf(const std::vector<Ref<SampleBuffer>>& samples) const {
    std::vector<int> out;
    for (const auto& s : samples) out.push_back(idOf(s));
    return out;
  }

 private:
  std::map<const PixelBuffer*, int> ids_;
  int next_ = 0;
};

}  // namespace trovix::captest
