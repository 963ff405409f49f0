#include "ScreenRecorder/core/capture/CameraFormatChoice.h"

#include <cmath>
#include <cstdlib>

namespace trovix {

namespace {

double topRate(const CaptureFormat& f) {
  double top = 0;
  bool any = false;
  for (const auto& r : f.videoSupportedFrameRateRanges) {
    if (!any || r.maxFrameRate > top) top = r.maxFrameRate;
    any = true;
  }
  return any ? top : 0;
}

double score(double top, double target) { return top >= target - 0.01 ? top - target : (target - top) + 1000; }

}  // namespace

std::optional<CaptureFormat> bestCameraFormat(const std::vector<CaptureFormat>& formats, std::optional<double> cap,
                                              int32_t maxHeight) {
  const double target = (cap && *cap <= 30) ? *cap : 30;
  const int32_t heightLimit = maxHeight >= 2161 ? 2160 : maxHeight;
  const CaptureFormat* best = nullptr;
  for (const auto& f : formats) {
    if (f.width < 1 || f.width > 3840 || f.height < 1 || f.height > heightLimit) continue;
    if (!(std::fabs(double(f.width) / double(f.height) - 16.0 / 9.0) < 0.02)) continue;
    if (f.videoSupportedFrameRateRanges.empty() || topRate(f) < 23.99) continue;
    if (!best) {
      best = &f;
      continue;
    }
    const int64_t area = int64_t(f.width) * int64_t(f.height);
    const int64_t bestArea = int64_t(best->width) * int64_t(best->height);
    if (area != bestArea) {
      if (area > bestArea) best = &f;
      continue;
    }
    const bool v = f.pixelFormat == PixelFormat::NV12, bestV = best->pixelFormat == PixelFormat::NV12;
    if (v != bestV) {
      if (v) best = &f;
      continue;
    }
    if (score(topRate(f), target) < score(topRate(*best), target)) best = &f;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<CaptureFormat> bestCameraFormat(const CaptureDevice& device, std::optional<double> cap,
                                              int32_t maxHeight) {
  return bestCameraFormat(device.formats(), cap, maxHeight);
}

std::optional<MediaTime> cappedFrameDuration(double cap, const CaptureFormat& format) {
  const auto& ranges = format.videoSupportedFrameRateRanges;
  if (ranges.empty() || topRate(format) <= cap + 0.01) return std::nullopt;
  const FrameRateRange* slow = nullptr;
  for (const auto& r : ranges)
    if (r.maxFrameRate <= cap + 0.01 && (!slow || r.maxFrameRate > slow->maxFrameRate)) slow = &r;
  if (slow) return slow->minFrameDuration;
  for (const auto& r : ranges)
    if (r.minFrameRate <= cap && cap <= r.maxFrameRate) {
      const double scale = std::round(cap * 1000.0);
      if (!(scale >= 1 && scale <= 2147483647.0)) return std::nullopt;
      return MediaTime(1000, int32_t(scale));
    }
  return std::nullopt;
}

bool sameShape(const CaptureFormat& a, const CaptureFormat& b) {
  return a.width == b.width && a.height == b.height && a.pixelFormat == b.pixelFormat &&
         std::fabs(topRate(a) - topRate(b)) < 0.01;
}

std::optional<double> webcamMaxFrameRate(const Defaults& defaults) {
  const QString key = QStringLiteral("webcamMaxFrameRate");
  if (!defaults.contains(key)) return 30.0;
  auto v = defaults.number(key);
  if (v && *v > 0) return *v;
  return std::nullopt;
}

}  // namespace trovix
