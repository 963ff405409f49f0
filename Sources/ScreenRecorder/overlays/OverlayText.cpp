#include "ScreenRecorder/overlays/OverlayText.h"

#include <QPainter>
#include <QPainterPath>

#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix::OverlayText {

QSizeF backingSize(QSizeF size) { return QSizeF(size.width() + 14, size.height() + 7); }

QRectF backingAround(const QRectF& text) {
  const QSizeF box = backingSize(text.size());
  return QRectF(text.center().x() - box.width() / 2, text.center().y() - box.height() / 2, box.width(), box.height());
}

void drawOnBacking(QPainter& p, const QRectF& box, const QFont& font, const QColor& colour, const QString& text) {
  QPainterPath path;
  path.addRoundedRect(box, 5, 5);
  QColor backing(Qt::black);
  backing.setAlphaF(0.75f);
  p.fillPath(path, backing);
  p.setFont(font);
  p.setPen(colour);
  p.drawText(box, Qt::AlignCenter, text);
}

void drawHint(QPainter& p, const OverlayHint& hint, double height, bool dimmed) {
  const QRectF rect = up::flipped(hint.rect, height);
  if (!dimmed) return drawOnBacking(p, backingAround(rect), hint.font, hint.colour, hint.text);
  p.setFont(hint.font);
  p.setPen(hint.colour);
  p.drawText(rect, Qt::AlignCenter, hint.text);
}

}  // namespace trovix::OverlayText
