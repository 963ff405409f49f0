#include "Platform/capture/CaptureDevice.h"

#include <algorithm>
#include <cmath>

namespace trovix {

FrameRateRange FrameRateRange::between(double minRate, double maxRate) {
  FrameRateRange r;
  r.minFrameRate = minRate;
  r.maxFrameRate = maxRate;
  constexpr int32_t kScale = 1'000'000;
  if (maxRate > 0) r.minFrameDuration = MediaTime(int64_t(std::round(kScale / maxRate)), kScale);
  if (minRate > 0) r.maxFrameDuration = MediaTime(int64_t(std::round(kScale / minRate)), kScale);
  return r;
}

double CaptureFormat::topFrameRate() const {
  double top = 0;
  for (const auto& r : videoSupportedFrameRateRanges) top = std::max(top, r.maxFrameRate);
  return top;
}

}  // namespace trovix
