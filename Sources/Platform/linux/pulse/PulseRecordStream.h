#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "Platform/linux/pulse/PulseCaptureBackend.h"
#include "Platform/linux/pulse/PulseConnection.h"
#include "Platform/linux/pulse/PulseSourceReader.h"
#include "Platform/linux/pulse/StampedAudioBuffers.h"

namespace trovix {

// One running capture: the frames of a source's shared reader, cut into 10 ms
// (BufferHandoff::kBufferNanos) sample buffers in the output's settings and
// stamped with the reader's host times (StampedAudioBuffers). It fills pooled
// buffers and hands them over on the connection's thread without allocating.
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
  // Off the connection's thread: the source's reader lets go of what waits
  // for its verdict (see PulseSourceReader).
  void letGo();

  const std::shared_ptr<PulseAudioCaptureDevice>& device() const { return device_; }

 private:
  void frames(const float* data, size_t count, int64_t firstFrame, StampBreak before) override;
  void lost(int64_t firstFrame, int64_t count) override;
  void handOver(Ref<SampleBuffer> buffer);
  void failed(const PlatformError& error) override;

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseSourceReader::Registry> readers_;
  std::shared_ptr<PulseAudioCaptureDevice> device_;
  std::shared_ptr<PulseAudioDataOutput> output_;
  FailureHandler onFailure_;

  std::shared_ptr<PulseSourceReader> reader_;  // connection lock

  // Set before joining the reader; then used on the connection's thread only.
  std::optional<StampedAudioBuffers> buffers_;
};

}  // namespace trovix
