#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/capture/CaptureDevice.h"
#include "Platform/linux/v4l2/V4l2Formats.h"
#include "Platform/linux/v4l2/V4l2Stream.h"

namespace trovix {

// A V4L2 capture node as a camera. Its configuration (format, frame
// durations) is kept here and given to the driver when a stream starts, and
// when a configuration lock is let go while one runs (the stream restarts on
// the new format once per unlock). While streaming and not being configured,
// the active format and frame duration read what the driver is doing, so a
// camera that changes its rate by itself shows it. Every session using the
// camera shares its one stream. Thread-safe: one lock for the configuration,
// one for the stream.
class V4l2Camera final : public CaptureDevice, public std::enable_shared_from_this<V4l2Camera> {
 public:
  V4l2Camera(std::shared_ptr<V4l2DeviceLayer> layer, std::string path, std::string uniqueID, std::string name,
             std::vector<V4l2Mode> modes);
  ~V4l2Camera() override;

  std::string uniqueID() const override { return uniqueID_; }
  std::string localizedName() const override { return name_; }
  MediaType mediaType() const override { return MediaType::Video; }
  bool isConnected() const override { return connected_.load(); }
  std::vector<CaptureFormat> formats() const override;
  CaptureFormat activeFormat() const override;
  MediaTime activeVideoMinFrameDuration() const override;
  MediaTime activeVideoMaxFrameDuration() const override;
  bool lockForConfiguration(PlatformError* error) override;
  void unlockForConfiguration() override;
  bool setActiveFormat(const CaptureFormat& format) override;
  bool setActiveVideoMinFrameDuration(MediaTime d) override;
  bool setActiveVideoMaxFrameDuration(MediaTime d) override;

  const std::string& path() const { return path_; }
  const std::vector<V4l2Mode>& modes() const { return modes_; }

  // Frames of this camera go to `output` (the stream starts with the first
  // one). `onFailure` is told once if the stream dies. False and `error` when
  // the camera cannot stream.
  bool attach(std::shared_ptr<V4l2VideoDataOutput> output, std::function<void(const PlatformError&)> onFailure,
              PlatformError* error);
  // The stream stops with the last output.
  void detach(const V4l2VideoDataOutput* output);
  bool isStreaming() const;
  // Unplugged: not connected for good.
  void markDisconnected() { connected_.store(false); }
  // Checks that the node can still be opened (rights, presence).
  bool canOpen(PlatformError* error) const;

 private:
  V4l2StreamConfig desiredConfig() const;  // needs config_
  void applyToStream();                    // needs streamMutex_
  bool durationAllowed(MediaTime d) const; // needs config_

  std::shared_ptr<V4l2DeviceLayer> layer_;
  const std::string path_, uniqueID_, name_;
  const std::vector<V4l2Mode> modes_;
  std::atomic<bool> connected_{true};

  mutable std::mutex config_;
  size_t active_ = 0;
  MediaTime minDuration_, maxDuration_;
  int locks_ = 0;
  bool dirty_ = false;  // changed under the lock, not yet given to a running stream

  mutable std::mutex streamMutex_;  // taken before config_
  std::unique_ptr<V4l2Stream> stream_;
};

}  // namespace trovix
