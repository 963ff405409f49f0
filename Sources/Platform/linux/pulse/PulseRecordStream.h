#pragma once
#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/linux/pulse/PulseCaptureBackend.h"
#include "Platform/linux/pulse/PulseConnection.h"

namespace trovix {

// One running capture: a record stream on a source, unmixed (the source's own
// channels and channel map), cut into 10 ms sample buffers in the output's
// settings and stamped on the host clock. The stream's callbacks run on the
// server connection's thread; they fill pooled buffers and hand them over
// without allocating.
class PulseRecordStream {
 public:
  using FailureHandler = std::function<void(const PlatformError&)>;

  PulseRecordStream(std::shared_ptr<PulseConnection> connection, std::shared_ptr<PulseAudioCaptureDevice> device,
                    std::shared_ptr<PulseAudioDataOutput> output, FailureHandler onFailure);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Connects the stream and waits until the server runs it. Off the
  // connection's thread.
  bool start(PlatformError* error);
  // After stop returns no buffer is made; buffers already handed over still
  // reach the delegate.
  void stop();

  const std::shared_ptr<PulseAudioCaptureDevice>& device() const { return device_; }
  uint64_t droppedBuffers() const;

 private:
  void streamState();
  void readable();
  void anchor(size_t framesAvailable);
  void catchUp();
  void consume(const float* frames, size_t count);
  void finishBuffer();

  std::shared_ptr<PulseConnection> connection_;
  std::shared_ptr<PulseAudioCaptureDevice> device_;
  std::shared_ptr<PulseAudioDataOutput> output_;
  FailureHandler onFailure_;

  pa_stream* stream_ = nullptr;
  bool stopping_ = false;  // loop lock
  bool failed_ = false;    // loop lock

  // Filled on the connection's thread only.
  AudioFormat format_;
  uint32_t deviceChannels_ = 0;
  int64_t framesPerBuffer_ = 0;
  std::shared_ptr<SampleBufferPool> pool_;
  Ref<SampleBuffer> pending_;
  int64_t filled_ = 0;
  bool anchored_ = false;
  int64_t anchorFrame_ = 0;  // host time of the first frame, in frames of format_.sampleRate
  int64_t produced_ = 0;     // frames handed over (or dropped) since the anchor
  int64_t buffersSinceCheck_ = 0;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace trovix
