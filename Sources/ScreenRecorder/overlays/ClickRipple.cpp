#include "ScreenRecorder/overlays/ClickRipple.h"

#include <QEasingCurve>
#include <algorithm>
#include <cmath>

namespace trovix::ClickRipple {
namespace {

// The platform's standard ease-out timing: the cubic Bézier curve through
// (0, 0) and (1, 1) with control points (0, 0) and (0.58, 1).
const QEasingCurve& easeOut() {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
  }();
  return curve;
}

}  // namespace

double progress(double elapsed) {
  if (!(elapsed > 0)) return 0;
  if (elapsed >= kDuration) return 1;
  return std::clamp(easeOut().valueForProgress(elapsed / kDuration), 0.0, 1.0);
}

double scaleAt(double elapsed) { return kScaleFrom + (kScaleTo - kScaleFrom) * progress(elapsed); }

double opacityAt(double elapsed) { return 1.0 - progress(elapsed); }

bool isRemovedAt(double elapsed) { return elapsed >= kRemoval; }

Ring ringAt(const QPointF& centre, double elapsed) {
  const double scale = scaleAt(elapsed);
  return Ring{centre, kDiameter / 2 * scale, kLineWidth * scale, opacityAt(elapsed)};
}

QRegion footprint(const Ring& ring) {
  if (ring.opacity <= 0) return {};
  const double outer = ring.radius + ring.lineWidth / 2 + 1;
  const double inner = ring.radius - ring.lineWidth / 2 - 1;
  auto disc = [&](double r) {
    const int x0 = int(std::floor(ring.centre.x() - r)), y0 = int(std::floor(ring.centre.y() - r));
    const int x1 = int(std::ceil(ring.centre.x() + r)), y1 = int(std::ceil(ring.centre.y() + r));
    return QRegion(QRect(x0, y0, x1 - x0, y1 - y0), QRegion::Ellipse);
  };
  QRegion region = disc(outer);
  if (inner > 1) region -= disc(inner);
  return region;
}

}  // namespace trovix::ClickRipple
