#include "ScreenRecorder/overlays/CaptureRegion.h"

#include <algorithm>
#include <cmath>

namespace trovix {

namespace {

// floor(scale × length) as a whole number; values that are not finite, negative
// or beyond what a display could ever hold are taken as 0 so that no
// conversion overflows.
int64_t wholePixels(double scale, double length) {
  const double v = std::floor(scale * length);
  constexpr double kLimit = 1e15;
  if (!std::isfinite(v) || v <= 0 || v > kLimit) return 0;
  return static_cast<int64_t>(v);
}

}  // namespace

PixelSize CaptureRegion::pixelSize(double scale, AspectPreset aspect) const {
  const int64_t w = wholePixels(scale, rect.width());
  const int64_t h = wholePixels(scale, rect.height());
  const auto unit = AspectPresets::ratioUnit(aspect);
  if (!unit) {
    return {std::max<int64_t>(w & ~int64_t{1}, 2), std::max<int64_t>(h & ~int64_t{1}, 2)};
  }
  const auto [uw, uh] = *unit;
  const int64_t k = std::max<int64_t>(std::min(w / uw, h / uh), 1);
  return {uw * k, uh * k};
}

}  // namespace trovix
