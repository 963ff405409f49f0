#include "Platform/linux/v4l2/V4l2Formats.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace trovix {

MediaTime V4l2Interval::duration() const {
  if (!valid() || denominator > uint32_t(INT32_MAX)) return MediaTime::invalid();
  return MediaTime(int64_t(numerator), int32_t(denominator));
}

std::optional<V4l2Interval> V4l2Interval::of(MediaTime d) {
  if (!d.isNumeric() || d.value <= 0 || d.timescale <= 0) return std::nullopt;
  uint64_t num = uint64_t(d.value), den = uint64_t(d.timescale);
  uint64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num > UINT32_MAX || den > UINT32_MAX) return std::nullopt;
  return V4l2Interval{uint32_t(num), uint32_t(den)};
}

namespace V4l2Formats {
namespace {

std::string text(const uint8_t* s, size_t n) {
  size_t len = strnlen(reinterpret_cast<const char*>(s), n);
  return std::string(reinterpret_cast<const char*>(s), len);
}

double rateOf(const v4l2_fract& f) { return f.numerator ? double(f.denominator) / double(f.numerator) : 0; }

// Frame-rate ranges of one size: one range per discrete interval (fastest
// first), or one range for stepwise and continuous intervals.
std::vector<FrameRateRange> ratesOf(V4l2DeviceLayer& layer, int fd, uint32_t fourcc, uint32_t w, uint32_t h) {
  std::vector<FrameRateRange> ranges;
  for (uint32_t i = 0;; ++i) {
    v4l2_frmivalenum e{};
    e.index = i;
    e.pixel_format = fourcc;
    e.width = w;
    e.height = h;
    if (layer.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      double r = rateOf(e.discrete);
      if (r > 0) ranges.push_back(FrameRateRange::between(r, r));
      continue;
    }
    double fastest = rateOf(e.stepwise.min), slowest = rateOf(e.stepwise.max);
    if (fastest > 0 && slowest > 0) ranges.push_back(FrameRateRange::between(std::min(slowest, fastest),
                                                                             std::max(slowest, fastest)));
    break;
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.maxFrameRate > b.maxFrameRate; });
  return ranges;
}

// Sizes of one pixel format: the discrete list, or the common picture sizes a
// stepwise range admits (largest first).
std::vector<std::pair<uint32_t, uint32_t>> sizesOf(V4l2DeviceLayer& layer, int fd, uint32_t fourcc) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (uint32_t i = 0;; ++i) {
    v4l2_frmsizeenum e{};
    e.index = i;
    e.pixel_format = fourcc;
    if (layer.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
    if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.emplace_back(e.discrete.width, e.discrete.height);
      continue;
    }
    const auto& s = e.stepwise;
    static constexpr std::pair<uint32_t, uint32_t> kCommon[] = {
        {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {960, 540}, {640, 480}, {640, 360}};
    auto fits = [](uint32_t v, uint32_t lo, uint32_t hi, uint32_t step) {
      return v >= lo && v <= hi && (step <= 1 || (v - lo) % step == 0);
    };
    for (auto [w, h] : kCommon)
      if (fits(w, s.min_width, s.max_width, s.step_width) && fits(h, s.min_height, s.max_height, s.step_height))
        sizes.emplace_back(w, h);
    break;
  }
  return sizes;
}

}  // namespace

uint32_t captureCodeOf(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
      return PixelFormat::NV12;
    case V4L2_PIX_FMT_MJPEG:
      return fourCC("MJPG");
    case V4L2_PIX_FMT_YUYV:
      return fourCC("YUYV");
    default:
      return 0;
  }
}

std::optional<V4l2NodeInfo> probe(V4l2DeviceLayer& layer, int fd) {
  v4l2_capability cap{};
  if (layer.ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return std::nullopt;
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    errno = ENODEV;
    return std::nullopt;
  }
  V4l2NodeInfo info;
  info.card = text(cap.card, sizeof cap.card);
  info.busInfo = text(cap.bus_info, sizeof cap.bus_info);
  info.driver = text(cap.driver, sizeof cap.driver);
  for (uint32_t i = 0;; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (layer.ioctl(fd, VIDIOC_ENUM_FMT, &d) != 0) break;
    const uint32_t code = captureCodeOf(d.pixelformat);
    if (!code) continue;
    for (auto [w, h] : sizesOf(layer, fd, d.pixelformat)) {
      if (w == 0 || h == 0 || w > 16384 || h > 16384) continue;
      auto ranges = ratesOf(layer, fd, d.pixelformat, w, h);
      if (ranges.empty()) continue;
      info.modes.push_back({CaptureFormat::video(int32_t(w), int32_t(h), code, std::move(ranges)), d.pixelformat});
    }
  }
  return info;
}

std::string uniqueIDOf(const std::string& card, const std::string& busInfo) { return card + "@" + busInfo; }

}  // namespace V4l2Formats
}  // namespace trovix
