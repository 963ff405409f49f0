#pragma once
#include <QPointF>
#include <QRegion>

class QColor;
class QPainter;

namespace trovix {

// One click ring over time: a circle 46 points across, stroked 3 points wide,
// that grows from 0.3 to 1.5 times its size while fading from opaque to
// invisible within 0.45 s (easing out), and is taken away 0.5 s after the
// click. The whole ring scales, its stroke included.
namespace ClickRipple {

constexpr double kDiameter = 46;
constexpr double kLineWidth = 3;
constexpr double kScaleFrom = 0.3;
constexpr double kScaleTo = 1.5;
constexpr double kDuration = 0.45;  // seconds
constexpr double kRemoval = 0.5;    // seconds

// How far the animation is, eased out, 0 … 1 (1 from kDuration on; 0 before
// the click).
double progress(double elapsed);
double scaleAt(double elapsed);
double opacityAt(double elapsed);
bool isRemovedAt(double elapsed);

// The ring as drawn `elapsed` seconds after a click at `centre`: the circle its
// stroke follows, the stroke's width and the opacity.
struct Ring {
  QPointF centre;
  double radius = 0;
  double lineWidth = 0;
  double opacity = 0;
};
Ring ringAt(const QPointF& centre, double elapsed);

// Draws a ring in `color`. Blended: antialiased at the ring's opacity. Not
// blended (a window without a compositor): hard-edged and opaque, so that
// every pixel drawn is the ring's colour.
void draw(QPainter& painter, const Ring& ring, const QColor& color, bool blended);
// The pixels the unblended drawing of a ring covers: the shape of a window
// that cannot be blended. Empty for an invisible ring.
QRegion footprint(const Ring& ring);

}  // namespace ClickRipple

}  // namespace trovix
