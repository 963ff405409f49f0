#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/media/MediaTime.h"
#include "Platform/media/SampleBuffer.h"
#include "Platform/media/PlatformError.h"  // MediaType, PlatformError

namespace trovix {

// A range of frame rates a camera format supports, with the matching frame
// durations (minFrameDuration = 1 / maxFrameRate).
struct FrameRateRange {
  double minFrameRate = 0;
  double maxFrameRate = 0;
  MediaTime minFrameDuration = MediaTime::invalid();
  MediaTime maxFrameDuration = MediaTime::invalid();

  // A range between two rates. Durations are exact for whole rates (30 fps:
  // 1/30 s) and NTSC rates (29.97 fps: 1001/30000 s), else on a 1/1,000,000 s
  // grid rounded half away from zero.
  static FrameRateRange between(double minRate, double maxRate);
  friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

// One capture format of a device. Cameras: dimensions, pixel format code and
// frame-rate ranges. Audio devices: the audio stream description.
struct CaptureFormat {
  MediaType mediaType = MediaType::Video;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelFormat = 0;  // media subtype, e.g. PixelFormat::NV12 ('420v')
  std::vector<FrameRateRange> videoSupportedFrameRateRanges;
  std::optional<AudioFormat> audioStreamDescription;

  static CaptureFormat video(int32_t width, int32_t height, uint32_t pixelFormat, std::vector<FrameRateRange> ranges) {
    CaptureFormat f;
    f.width = width;
    f.height = height;
    f.pixelFormat = pixelFormat;
    f.videoSupportedFrameRateRanges = std::move(ranges);
    return f;
  }
  static CaptureFormat audio(const AudioFormat& asbd) {
    CaptureFormat f;
    f.mediaType = MediaType::Audio;
    f.audioStreamDescription = asbd;
    return f;
  }
  // Highest maxFrameRate among the ranges; 0 without ranges.
  double topFrameRate() const;
  friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};
using CameraFormat = CaptureFormat;

// A capture device: a camera or an audio input. Thread-safe: the recorder reads
// devices on the main thread and configures cameras on its session-control
// queue. Devices are compared by `uniqueID` (audio inputs share it with the
// audio hardware UID).
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  virtual std::string uniqueID() const = 0;
  virtual std::string localizedName() const = 0;
  virtual MediaType mediaType() const = 0;
  // False once the device has been unplugged; it never comes back (a device
  // that is plugged in again is a new object).
  virtual bool isConnected() const = 0;

  virtual std::vector<CaptureFormat> formats() const = 0;
  virtual CaptureFormat activeFormat() const = 0;
  // The frame duration the camera runs at; invalid when the device has none
  // (audio). Setting either duration also changes the delivered frame rate.
  virtual MediaTime activeVideoMinFrameDuration() const = 0;
  virtual MediaTime activeVideoMaxFrameDuration() const = 0;

  // Configuration: the setters below only take effect between a successful
  // lockForConfiguration() and unlockForConfiguration(); without the lock they
  // change nothing and return false. Setting a format resets the frame
  // durations to the format's default (its fastest rate); a duration outside
  // every range of the active format is refused (false).
  virtual bool lockForConfiguration(PlatformError* error = nullptr) = 0;
  virtual void unlockForConfiguration() = 0;
  virtual bool setActiveFormat(const CaptureFormat& format) = 0;
  virtual bool setActiveVideoMinFrameDuration(MediaTime d) = 0;
  virtual bool setActiveVideoMaxFrameDuration(MediaTime d) = 0;
};

}  // namespace trovix
