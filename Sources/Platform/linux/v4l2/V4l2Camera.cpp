#include "Platform/linux/v4l2/V4l2Camera.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "Platform/linux/v4l2/V4l2Errors.h"

namespace trovix {
namespace {

// The mode a camera starts in: the largest 16:9-or-not picture at the fastest
// rate, preferring formats listed first by the driver.
size_t defaultMode(const std::vector<V4l2Mode>& modes) {
  size_t best = 0;
  for (size_t i = 1; i < modes.size(); ++i) {
    const auto& a = modes[i].format;
    const auto& b = modes[best].format;
    const int64_t areaA = int64_t(a.width) * a.height, areaB = int64_t(b.width) * b.height;
    if (a.topFrameRate() >= 24 && (b.topFrameRate() < 24 || areaA > areaB)) best = i;
  }
  return best;
}

MediaTime fastestDuration(const CaptureFormat& f) {
  const double top = f.topFrameRate();
  return FrameRateRange::between(top > 0 ? top : 30, top > 0 ? top : 30).minFrameDuration;
}

}  // namespace

V4l2Camera::V4l2Camera(std::shared_ptr<V4l2DeviceLayer> layer, std::string path, std::string uniqueID,
                       std::string name, std::vector<V4l2Mode> modes)
    : layer_(std::move(layer)),
      path_(std::move(path)),
      uniqueID_(std::move(uniqueID)),
      name_(std::move(name)),
      modes_(std::move(modes)) {
  if (!modes_.empty()) {
    active_ = defaultMode(modes_);
    minDuration_ = maxDuration_ = fastestDuration(modes_[active_].format);
  }
}

V4l2Camera::~V4l2Camera() {
  std::lock_guard lock(streamMutex_);
  stream_.reset();
}

std::vector<CaptureFormat> V4l2Camera::formats() const {
  std::vector<CaptureFormat> out;
  out.reserve(modes_.size());
  for (const auto& m : modes_) out.push_back(m.format);
  return out;
}

CaptureFormat V4l2Camera::activeFormat() const {
  std::optional<V4l2StreamConfig> running;
  {
    std::lock_guard s(streamMutex_);
    if (stream_ && stream_->isStreaming() && !stream_->hasFailed()) running = stream_->answered();
  }
  std::lock_guard lock(config_);
  if (modes_.empty()) return {};
  if (running && locks_ == 0 && !dirty_) {
    for (const auto& m : modes_)
      if (m.fourcc == running->fourcc && uint32_t(m.format.width) == running->width &&
          uint32_t(m.format.height) == running->height)
        return m.format;
  }
  return modes_[active_].format;
}

MediaTime V4l2Camera::activeVideoMinFrameDuration() const {
  std::optional<V4l2Interval> driver;
  {
    std::lock_guard s(streamMutex_);
    if (stream_ && stream_->isStreaming() && !stream_->hasFailed()) driver = stream_->currentInterval();
  }
  std::lock_guard lock(config_);
  if (driver && locks_ == 0 && !dirty_) return driver->duration();
  return minDuration_;
}

MediaTime V4l2Camera::activeVideoMaxFrameDuration() const {
  const MediaTime min = activeVideoMinFrameDuration();
  std::lock_guard lock(config_);
  return MediaTime::compare(maxDuration_, min) < 0 ? min : maxDuration_;
}

bool V4l2Camera::canOpen(PlatformError* error) const {
  const int fd = layer_->open(path_, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY) return true;  // opened elsewhere exclusively: the stream will say so
    if (error) *error = V4l2Errors::make(err, path_, name_, "open");
    return false;
  }
  layer_->close(fd);
  return true;
}

bool V4l2Camera::lockForConfiguration(PlatformError* error) {
  if (!connected_.load()) {
    if (error) *error = V4l2Errors::make(ENODEV, path_, name_, "configure");
    return false;
  }
  std::lock_guard lock(config_);
  ++locks_;
  return true;
}

void V4l2Camera::unlockForConfiguration() {
  {
    std::lock_guard lock(config_);
    if (locks_ == 0) return;
    if (--locks_ > 0 || !dirty_) return;
  }
  std::lock_guard s(streamMutex_);
  applyToStream();
}

bool V4l2Camera::setActiveFormat(const CaptureFormat& format) {
  std::lock_guard lock(config_);
  if (locks_ == 0) return false;
  for (size_t i = 0; i < modes_.size(); ++i) {
    if (modes_[i].format == format) {
      active_ = i;
      minDuration_ = maxDuration_ = fastestDuration(format);
      dirty_ = true;
      return true;
    }
  }
  return false;
}

bool V4l2Camera::durationAllowed(MediaTime d) const {
  if (!d.isNumeric() || d.value <= 0 || modes_.empty()) return false;
  const double rate = 1.0 / d.seconds();
  for (const auto& r : modes_[active_].format.videoSupportedFrameRateRanges)
    if (rate >= r.minFrameRate - 0.01 && rate <= r.maxFrameRate + 0.01) return true;
  return false;
}

bool V4l2Camera::setActiveVideoMinFrameDuration(MediaTime d) {
  std::lock_guard lock(config_);
  if (locks_ == 0 || !durationAllowed(d)) return false;
  minDuration_ = d;
  if (MediaTime::compare(maxDuration_, d) < 0) maxDuration_ = d;
  dirty_ = true;
  return true;
}

bool V4l2Camera::setActiveVideoMaxFrameDuration(MediaTime d) {
  std::lock_guard lock(config_);
  if (locks_ == 0 || !durationAllowed(d)) return false;
  maxDuration_ = d;
  if (MediaTime::compare(minDuration_, d) > 0) minDuration_ = d;
  dirty_ = true;
  return true;
}

V4l2StreamConfig V4l2Camera::desiredConfig() const {
  V4l2StreamConfig c;
  if (modes_.empty()) return c;
  const auto& m = modes_[active_];
  c.fourcc = m.fourcc;
  c.width = uint32_t(m.format.width);
  c.height = uint32_t(m.format.height);
  c.interval = V4l2Interval::of(minDuration_).value_or(V4l2Interval{});
  return c;
}

void V4l2Camera::applyToStream() {
  V4l2StreamConfig want;
  {
    std::lock_guard lock(config_);
    want = desiredConfig();
    dirty_ = false;
  }
  if (!stream_ || !stream_->isStreaming() || stream_->hasFailed()) return;
  if (want == stream_->asked()) {
    // Same request: restart only for a driver that has since left the rate it
    // accepted, not for one that refused it outright.
    const auto answered = stream_->answered();
    const bool refused = answered.interval.valid() && want.interval.valid() &&
                         std::fabs(answered.interval.seconds() - want.interval.seconds()) > want.interval.seconds() * 0.01;
    const auto now = stream_->currentInterval();
    if (refused || !now || std::fabs(now->seconds() - want.interval.seconds()) <= want.interval.seconds() * 0.01) return;
  }
  PlatformError error;
  if (!stream_->reconfigure(want, &error)) {
    // The stream told its sinks, the way it tells them any failure.
    auto dead = std::move(stream_);
    dead->stop();
  }
}

bool V4l2Camera::attach(std::shared_ptr<V4l2VideoDataOutput> output,
                        std::function<void(const PlatformError&)> onFailure, PlatformError* error) {
  if (!connected_.load()) {
    if (error) *error = V4l2Errors::make(ENODEV, path_, name_, "start");
    return false;
  }
  std::lock_guard s(streamMutex_);
  if (stream_ && (stream_->hasFailed() || !stream_->isStreaming())) stream_.reset();
  const bool starting = !stream_;
  if (starting) {
    V4l2StreamConfig want;
    {
      std::lock_guard lock(config_);
      want = desiredConfig();
      dirty_ = false;
    }
    auto stream = std::make_unique<V4l2Stream>(layer_, path_, name_);
    stream->addSink({std::move(output), std::move(onFailure)});
    if (!stream->start(want, error)) return false;
    stream_ = std::move(stream);
    return true;
  }
  stream_->addSink({std::move(output), std::move(onFailure)});
  return true;
}

void V4l2Camera::detach(const V4l2VideoDataOutput* output) {
  std::unique_ptr<V4l2Stream> finished;
  {
    std::lock_guard s(streamMutex_);
    if (!stream_) return;
    stream_->removeSink(output);
    if (stream_->sinkCount() == 0) finished = std::move(stream_);
  }
  if (finished) finished->stop();
}

bool V4l2Camera::isStreaming() const {
  std::lock_guard s(streamMutex_);
  return stream_ && stream_->isStreaming() && !stream_->hasFailed();
}

}  // namespace trovix
