#include "Platform/capture/CaptureDevice.h"

#include <algorithm>
#include <cmath>

namespace trovix {

namespace {
// 1 / rate as devices report it: exact for whole rates (1/30) and for the
// NTSC family (1001/30000), else on a microsecond grid.
MediaTime durationOf(double rate) {
  if (!(rate > 0)) return MediaTime::invalid();
  if (std::abs(rate - std::round(rate)) < 1e-9 && rate <= 1e6) return MediaTime(1, int32_t(std::round(rate)));
  double ntsc = rate * 1001.0;
  if (std::abs(ntsc - std::round(ntsc)) < 1e-3 && ntsc < 2e9) return MediaTime(1001, int32_t(std::round(ntsc)));
  constexpr int32_t kScale = 1'000'000;
  return MediaTime(int64_t(std::round(kScale / rate)), kScale);
}
}  // namespace

FrameRateRange FrameRateRange::between(double minRate, double maxRate) {
  FrameRateRange r;
  r.minFrameRate = minRate;
  r.maxFrameRate = maxRate;
  r.minFrameDuration = durationOf(maxRate);
  r.maxFrameDuration = durationOf(minRate);
  return r;
}

double CaptureFormat::topFrameRate() const {
  double top = 0;
  for (const auto& r : videoSupportedFrameRateRanges) top = std::max(top, r.maxFrameRate);
  return top;
}

}  // namespace trovix
