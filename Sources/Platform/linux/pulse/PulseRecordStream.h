#pragma once
#include <functional>
#include <memory>

#include "Platform/linux/pulse/PulseCaptureBackend.h"
#include "Platform/linux/pulse/PulseConnection.h"
#include "Platform/linux/pulse/PulseSourceReader.h"

namespace trovix {

// One running capture: the frames of a source's shared reader, cut into 10 ms
// (BufferHandoff::kBufferNanos) sample buffers in the output's settings and stamped with the reader's host
// times. It fills pooled buffers and hands them over on the connection's
// thread without allocating.
class PulseRecordStream final : private PulseSourceReader::Tap {
 public:
  using FailureHandler = std::function<void(const PlatformError&)>;

  PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::shared_ptr<PulseSourceReader::Registry> readers,
                    std::shared_ptr<PulseAudioCaptureDevice> device, std::shared_ptr<PulseAudioDataOutput> output,
                    FailureHandler onFailure);
  ~PulseRecordStream() override;
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Joins the source's reader (connecting it if no other capture runs it) and
  // waits until the server runs it. Off the connection's thread.
  bool start(PlatformError* error);
  // After stop returns no buffer is made; buffers already handed over still
  // reach the delegate.
  void stop();

  const std::shared_ptr<PulseAudioCaptureDevice>& device() const { return device_; }

 private:
  void frames(const float* data, size_t count, int64_t firstFrame, bool afterLoss) override;
  void failed(const PlatformError& error) override;
  void finishBuffer();

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseSourceReader::Registry> readers_;
  std::shared_ptr<PulseAudioCaptureDevice> device_;
  std::shared_ptr<PulseAudioDataOutput> output_;
  FailureHandler onFailure_;

  std::shared_ptr<PulseSourceReader> reader_;  // connection lock

  // Set before joining the reader; then used on the connection's thread only.
  AudioFormat format_;
  uint32_t deviceChannels_ = 0;
  int64_t framesPerBuffer_ = 0;
  std::shared_ptr<SampleBufferPool> pool_;
  Ref<SampleBuffer> pending_;
  int64_t filled_ = 0;
  int64_t pendingFirst_ = 0;  // host frame of the pending buffer's first frame
};

}  // namespace trovix
