#pragma once
#include <atomic>

#include "Platform/capture/CaptureSession.h"
#include "ScreenRecorder/core/capture/FrameSink.h"

namespace trovix::testing {

// Data outputs that deliver nothing by themselves: tests call the capture
// callback with them as the source.
class FakeAudioOutput : public AudioDataOutput {
 public:
  void setSampleBufferDelegate(SampleBufferHandler, std::shared_ptr<SerialQueue>) override {}
  void setAudioSettings(std::optional<AudioFormat>) override {}
  std::optional<AudioFormat> audioSettings() const override { return std::nullopt; }
};

class FakeVideoOutput : public VideoDataOutput {
 public:
  void setSampleBufferDelegate(SampleBufferHandler, std::shared_ptr<SerialQueue>) override {}
  void setPixelFormat(std::optional<uint32_t>) override {}
  std::optional<uint32_t> pixelFormat() const override { return std::nullopt; }
  void setAlwaysDiscardsLateVideoFrames(bool) override {}
  bool alwaysDiscardsLateVideoFrames() const override { return true; }
};

// A frame sink that is always ready and counts what reaches it.
class CountingFrameSink : public FrameSink {
 public:
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(const Ref<SampleBuffer>&) override {
    appended.fetch_add(1);
    return true;
  }
  std::atomic<int> appended{0};
};

}  // namespace trovix::testing
