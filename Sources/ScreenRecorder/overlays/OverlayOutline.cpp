#include "ScreenRecorder/overlays/OverlayOutline.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace trovix::OverlayOutline {

QPainterPath strokeShape(const QPainterPath& path, const QPen& pen) {
  return QPainterPathStroker(pen).createStroke(path);
}

void drawBeneath(QPainter& p, const QPainterPath& shape, const QRectF& keepClear) {
  p.save();
  if (!keepClear.isEmpty()) {
    QPainterPath around, clear;
    around.addRect(shape.boundingRect().adjusted(-2 * kWidth, -2 * kWidth, 2 * kWidth, 2 * kWidth));
    clear.addRect(keepClear);
    p.setClipPath(around.subtracted(clear), Qt::IntersectClip);
  }
  // Centred on the mark's edge: the half inside is covered by the mark.
  QPen rim(Qt::black, 2 * kWidth);
  rim.setJoinStyle(Qt::MiterJoin);
  p.strokePath(shape.simplified(), rim);
  p.restore();
}

}  // namespace trovix::OverlayOutline
