#pragma once
#include <QRectF>

class QPainter;
class QPainterPath;
class QPen;

namespace trovix {

// A dark rim around the light marks an overlay draws around the capture area
// (its frame, the selection's handles, the guide's corner brackets, the
// picker's outline around the window under the pointer). Over the dimming a
// compositor blends they stand out as they are; without one they lie straight
// over whatever is below, light on a light window, and take this rim beneath
// them, as the texts take their boxes. The rim is opaque, so it is part of the
// window's shape there.
namespace OverlayOutline {

// How far the rim reaches beyond a mark.
inline constexpr double kWidth = 1;

// The area a stroke of `path` with `pen` covers.
QPainterPath strokeShape(const QPainterPath& path, const QPen& pen);

// Draws the rim around `shape` (y-down: the area a mark covers), for the mark
// to be drawn over it, leaving `keepClear` alone (the capture area's own
// pixels stay the display's).
void drawBeneath(QPainter& p, const QPainterPath& shape, const QRectF& keepClear = QRectF());

}  // namespace OverlayOutline

}  // namespace trovix
