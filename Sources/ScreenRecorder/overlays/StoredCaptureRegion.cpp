#include "ScreenRecorder/overlays/StoredCaptureRegion.h"

#include <cmath>
#include <limits>

namespace trovix::StoredCaptureRegion {

std::optional<CaptureRegion> fromNumbers(const QList<double>& n) {
  if (n.size() != 5) return std::nullopt;
  const double id = n[0];
  if (!std::isfinite(id) || id < 0 || id > double(std::numeric_limits<uint32_t>::max()) || id != std::floor(id)) {
    return std::nullopt;
  }
  for (int i = 1; i < 5; ++i) {
    if (!std::isfinite(n[i]) || n[i] < 0 || n[i] > kLargestPoints) return std::nullopt;
  }
  if (n[3] <= 0 || n[4] <= 0) return std::nullopt;
  return CaptureRegion{uint32_t(id), QRectF(n[1], n[2], n[3], n[4])};
}

QList<double> numbers(const CaptureRegion& r) {
  return {double(r.displayID), r.rect.x(), r.rect.y(), r.rect.width(), r.rect.height()};
}

}  // namespace trovix::StoredCaptureRegion
