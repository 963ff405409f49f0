#pragma once
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace trovix {

// A line of text an overlay lays over the dimmed display.
struct OverlayHint {
  QString text;
  QFont font;
  QColor colour;
  QRectF rect;  // y-up: the text's own box
};

// White text on a dark rounded box of its own, the look of the region
// selection's size readout. Texts laid straight over the dimming take that
// box where no compositor dims the display: without it they would lie over
// whatever is below, white on a white window.
namespace OverlayText {

// A hint's line: `text` in the overlays' medium system font of `pointSize`,
// white at 0.85, its rectangle sized to the text at the origin (the view
// places it).
OverlayHint hintLine(const QString& text, double pointSize);
// The box around text of `size`: 14 wider and 7 higher.
QSizeF backingSize(QSizeF size);
// The box around a text's y-down rectangle, centred on it.
QRectF backingAround(const QRectF& text);
// Fills `box` (y-down) with black at 0.75, corners rounded by 5, and draws
// the text centred in it.
void drawOnBacking(QPainter& p, const QRectF& box, const QFont& font, const QColor& colour, const QString& text);
// Draws a hint on a view `height` points high: as it is over the dimming, on
// a box of its own without it.
void drawHint(QPainter& p, const OverlayHint& hint, double height, bool dimmed);

}  // namespace OverlayText

}  // namespace trovix
