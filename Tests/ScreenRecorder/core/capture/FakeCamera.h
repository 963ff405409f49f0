#pragma once
#include <mutex>

#include "Platform/capture/CaptureDevice.h"

namespace trovix::captest {

// A camera whose formats and frame durations the test sets directly.
class FakeCamera final : public CaptureDevice {
 public:
  FakeCamera(std::string name, std::vector<CaptureFormat> formats) : name_(std::move(name)), formats_(std::move(formats)) {
    if (!formats_.empty()) {
      active_ = formats_.front();
      if (!active_.videoSupportedFrameRateRanges.empty())
        minDuration_ = maxDuration_ = active_.videoSupportedFrameRateRanges.front().minFrameDuration;
    }
  }
  std::string uniqueID() const override { return "fake-" + name_; }
  std::string localizedName() const override { return name_; }
  MediaType mediaType() const override { return MediaType::Video; }
  bool isConnected() const override { return true; }
  std::vector<CaptureFormat> formats() const override { return formats_; }
  CaptureFormat activeFormat() const override {
    std::lock_guard l(m_);
    return active_;
  }
  MediaTime activeVideoMinFrameDuration() const override {
    std::lock_guard l(m_);
    return minDuration_;
  }
  MediaTime activeVideoMaxFrameDuration() const override {
    std::lock_guard l(m_);
    return maxDuration_;
  }
  bool lockForConfiguration(PlatformError* = nullptr) override {
    std::lock_guard l(m_);
    if (!lockable) return false;
    locked_ = true;
    ++locks;
    return true;
  }
  void unlockForConfiguration() override {
    std::lock_guard l(m_);
    locked_ = false;
  }
  bool setActiveFormat(const CaptureFormat& f) override {
    std::lock_guard l(m_);
    if (!locked_) return false;
    active_ = f;
    if (!f.videoSupportedFrameRateRanges.empty()) minDuration_ = maxDuration_ = f.videoSupportedFrameRateRanges.front().minFrameDuration;
    return true;
  }
  bool setActiveVideoMinFrameDuration(MediaTime d) override {
    std::lock_guard l(m_);
    if (!locked_) return false;
    minDuration_ = d;
    return true;
  }
  bool setActiveVideoMaxFrameDuration(MediaTime d) override {
    std::lock_guard l(m_);
    if (!locked_) return false;
    maxDuration_ = d;
    return true;
  }
  // What the camera does by itself (no configuration lock).
  void drift(const CaptureFormat& f, MediaTime d) {
    std::lock_guard l(m_);
    active_ = f;
    minDuration_ = maxDuration_ = d;
  }

  bool lockable = true;
  int locks = 0;

 private:
  std::string name_;
  std::vector<CaptureFormat> formats_;
  mutable std::mutex m_;
  CaptureFormat active_;
  MediaTime minDuration_ = MediaTime::invalid(), maxDuration_ = MediaTime::invalid();
  bool locked_ = false;
};

}  // namespace trovix::captest
