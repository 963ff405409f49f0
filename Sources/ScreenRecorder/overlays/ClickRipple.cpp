#include "ScreenRecorder/overlays/ClickRipple.h"

#include <QBitmap>
#include <QEasingCurve>
#include <QImage>
#include <QPainter>
#include <QPen>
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

void draw(QPainter& p, const Ring& ring, const QColor& color, bool blended) {
  if (ring.opacity <= 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, blended);
  p.setOpacity(blended ? ring.opacity : 1.0);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, ring.lineWidth));
  p.drawEllipse(ring.centre, ring.radius, ring.radius);
  p.restore();
}

QRegion footprint(const Ring& ring) {
  if (ring.opacity <= 0) return {};
  const double extent = ring.radius + ring.lineWidth / 2 + 2;
  const QPoint corner(int(std::floor(ring.centre.x() - extent)), int(std::floor(ring.centre.y() - extent)));
  const int side = int(std::ceil(2 * extent)) + 2;
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.translate(-corner);
    draw(p, ring, Qt::black, false);
  }
  return QRegion(QBitmap::fromImage(image.createAlphaMask())).translated(corner);
}

}  // namespace trovix::ClickRipple
