#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/writer/AssetWriter.h"
#include "ScreenRecorder/core/capture/FrameSink.h"

namespace trovix::captest {

// A real writer input for tests that run the capture side in virtual time:
// the encoder works in real time, so readiness waits (in real time) for it to
// take more, and only the test's own stall switch makes the input look busy.
// Every appended sample is kept, so the test can tell new frames from copies.
class PatientWriterInput final : public FrameSink {
 public:
  explicit PatientWriterInput(std::shared_ptr<AssetWriterInput> input) : input_(std::move(input)) {}
  bool isReadyForMoreMediaData() const override {
    if (stalled) return false;
    for (int i = 0; i < 5000 && !input_->isReadyForMoreMediaData(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return input_->isReadyForMoreMediaData();
  }
  bool append(const Ref<SampleBuffer>& sample) override {
    if (stalled) return false;
    const bool ok = input_->append(sample);
    if (ok) {
      std::lock_guard lock(mutex_);
      appended_.push_back(sample);
    }
    return ok;
  }
  std::vector<Ref<SampleBuffer>> appended() const {
    std::lock_guard lock(mutex_);
    return appended_;
  }
  std::atomic<bool> stalled{false};

 private:
  std::shared_ptr<AssetWriterInput> input_;
  mutable std::mutex mutex_;
  std::vector<Ref<SampleBuffer>> appended_;
};

}  // namespace trovix::captest
