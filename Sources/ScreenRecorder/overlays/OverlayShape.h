#pragma once
#include <QImage>
#include <QRegion>
#include <functional>

class QPainter;
class QWidget;

namespace trovix {

// Overlays on a desktop without a compositor: a translucent window cannot be
// blended there, and its see-through pixels would show black. Such a window
// is shaped instead to the pixels it draws (mostly) opaquely, and the rest of
// the screen shows through untouched; translucent dimming is left out.
namespace OverlayShape {

// A region no pixel of the window is in (an empty mask would mean no mask).
QRegion nothingShown();

// The pixels of a premultiplied ARGB image that are at least half opaque, as
// a region in the image's pixel coordinates.
QRegion opaquePixels(const QImage& image);

// Paints `window` (a top-level widget) through `paint` and shapes the window
// to what was painted. Call from its paint event.
void paintShaped(QWidget& window, const std::function<void(QPainter&)>& paint);

// Brings a window that dims the screen under a compositor and is shaped to
// what it draws without one in line with whether one runs now: `dimming`
// becomes `composited`, the shape left from painting without one is dropped
// (a compositor blends the whole window), and the window is painted anew
// (without one, painting shapes it). False when it was in line already.
bool followCompositor(QWidget& window, bool& dimming, bool composited);

}  // namespace OverlayShape

}  // namespace trovix
