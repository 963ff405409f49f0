#include "ScreenRecorder/overlays/OverlayText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ScreenRecorder/overlays/OverlayFonts.h"
#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix::OverlayText {

OverlayHint hintLine(const QString& text, double pointSize) {
  OverlayHint h;
  h.text = text;
  h.font = overlayFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont), pointSize);
  h.font.setWeight(QFont::Medium);
  h.colour = QColor(255, 255, 255);
  h.colour.setAlphaF(0.85f);
  const QFontMetricsF fm(h.font);
  h.rect = QRectF(0, 0, fm.horizontalAdvance(text), fm.height());
  return h;
}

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
