#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/dispatch/SerialQueue.h"
#include "Platform/media/SampleBuffer.h"

namespace trovix {

class CaptureOutput;

// What a data output hands its delegate: the delivering output (compared by
// identity to tell sources apart) and the buffer. Runs on the delegate queue.
using SampleBufferHandler = std::function<void(CaptureOutput& output, const Ref<SampleBuffer>& buffer)>;

// A device attached to a session.
class CaptureDeviceInput {
 public:
  virtual ~CaptureDeviceInput() = default;
  virtual std::shared_ptr<CaptureDevice> device() const = 0;
};

// Where a session's buffers go.
class CaptureOutput {
 public:
  enum class Kind { AudioData, VideoData };
  virtual ~CaptureOutput() = default;
  virtual Kind kind() const = 0;

  // Buffers go to `handler` on `queue` (serial, one at a time, in capture
  // order). Passing an empty handler or no queue clears the delegate; buffers
  // already queued still arrive, none is queued afterwards.
  virtual void setSampleBufferDelegate(SampleBufferHandler handler, std::shared_ptr<SerialQueue> queue) = 0;
};

// Audio buffers in the requested settings; without settings, the device's own
// format. The capture path here always delivers linear PCM: float32
// interleaved (or int16) at the requested rate and channel count, contiguous,
// 480 frames per buffer at 48 kHz. Fewer device channels than requested: a mono
// device is copied to every channel, otherwise missing channels are silent.
class AudioDataOutput : public CaptureOutput {
 public:
  Kind kind() const override { return Kind::AudioData; }
  virtual void setAudioSettings(std::optional<AudioFormat> settings) = 0;
  virtual std::optional<AudioFormat> audioSettings() const = 0;
  // Buffers made for the delegate but dropped because it had fallen too far
  // behind, since the output was made. Each leaves a gap in the times of the
  // buffers that follow it; the first buffer delivered after drops tells them
  // in its `droppedBefore`, which is what a delegate goes by.
  virtual uint64_t droppedSampleBuffers() const { return 0; }
};

// Video frames of the camera's active format (NV12 '420v' unless a pixel
// format is requested: BGRA or NV12 full range).
class VideoDataOutput : public CaptureOutput {
 public:
  Kind kind() const override { return Kind::VideoData; }
  virtual void setPixelFormat(std::optional<uint32_t> pixelFormat) = 0;
  virtual std::optional<uint32_t> pixelFormat() const = 0;
  // Frames that arrive while the delegate is still busy with an earlier one
  // are dropped (true, the default) or queued.
  virtual void setAlwaysDiscardsLateVideoFrames(bool discard) = 0;
  virtual bool alwaysDiscardsLateVideoFrames() const = 0;
};

// Connects inputs to outputs. startRunning / stopRunning block until the
// session has started or stopped; call them off the main thread (the recorder's
// session-control queue). Runtime failures are posted as device notifications
// (DeviceNotifications.h) and to the session's runtime-error handler.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;

  virtual bool canAddInput(const CaptureDeviceInput& input) const = 0;
  virtual void addInput(std::shared_ptr<CaptureDeviceInput> input) = 0;
  virtual void removeInput(const CaptureDeviceInput& input) = 0;
  virtual bool canAddOutput(const CaptureOutput& output) const = 0;
  virtual void addOutput(std::shared_ptr<CaptureOutput> output) = 0;
  virtual void removeOutput(const CaptureOutput& output) = 0;
  virtual std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const = 0;
  virtual std::vector<std::shared_ptr<CaptureOutput>> outputs() const = 0;

  virtual void startRunning() = 0;
  virtual void stopRunning() = 0;
  virtual bool isRunning() const = 0;

  // Audio whose place on the host clock a source's timing still has to
  // settle (after a pause in delivery) goes to the outputs now, judged on what
  // is known: once this returns, it is queued for the delegates. Nothing to do
  // where audio never waits.
  virtual void releaseHeldAudio() {}

  // Called on a background queue when the session stops by itself.
  virtual void setRuntimeErrorHandler(std::function<void(const PlatformError&)> handler) = 0;
};

}  // namespace trovix
