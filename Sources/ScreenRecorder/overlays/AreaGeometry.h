#pragma once
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>
#include <optional>

#include "ScreenRecorder/overlays/AspectPreset.h"
#include "ScreenRecorder/overlays/CaptureRegion.h"

namespace trovix {

// Geometry of drawing, moving and resizing a capture area. Unless said
// otherwise, rectangles and points are in an overlay view's y-up coordinates
// (points, origin at the bottom-left of the display).
namespace AreaGeometry {

// Width ÷ height a preset holds the area to: 32/18, 18/32, 1, none for freeform.
std::optional<double> ratio(AspectPreset preset);

// The area between a fixed corner `anchor` and the pointer, held to `ratio`
// (when given) and limited by the space towards the pointer, clipped to
// `bounds`.
QRectF constrained(const QRectF& bounds, const QPointF& anchor, const QPointF& pointer, std::optional<double> ratio);

// `rect` given the shape `ratio` with the same area and centre, as far as a
// display of `bounds` allows (works the same in y-up and y-down coordinates
// when `bounds` starts at the origin). No ratio: `rect` unchanged.
QRectF reshaped(const QRectF& rect, std::optional<double> ratio, const QRectF& bounds);

// The area moved so that the press point keeps `grabOffset` from its origin,
// kept inside `bounds`.
QRectF moved(const QRectF& area, const QPointF& pointer, const QPointF& grabOffset, const QRectF& bounds);

// The corners in hit-test order: bottom-left, bottom-right, top-left, top-right.
enum class Corner { bottomLeft, bottomRight, topLeft, topRight };
inline constexpr std::array<Corner, 4> kCorners{Corner::bottomLeft, Corner::bottomRight, Corner::topLeft,
                                                Corner::topRight};
QPointF cornerPoint(const QRectF& r, Corner c);
QPointF oppositeCorner(const QRectF& r, Corner c);
// The first corner within `reach` of p on each axis (the selection overlay).
std::optional<Corner> cornerWithinBox(const QRectF& r, const QPointF& p, double reach);
// The first corner within straight-line distance `reach` of p (the guide).
std::optional<Corner> cornerWithinDistance(const QRectF& r, const QPointF& p, double reach);

// A CaptureRegion rectangle (top-left origin, relative to the display) in the
// view of a display `displayHeight` points high, and back.
QRectF viewRect(const QRectF& regionRect, double displayHeight);
QRectF regionRect(const QRectF& viewRect, double displayHeight);

// The recorder's label of an area: its output size ("1920 × 1080"), then for a
// preset "  ·  " and the preset's title.
QString regionLabel(const CaptureRegion& region, double scale, AspectPreset aspect);
// The selection overlay's size readout: "1920 × 1080".
QString sizeReadout(const CaptureRegion& region, double scale, AspectPreset aspect);

// Length of the guide's corner bracket arms for a hole: a quarter of the
// shorter side of the hole grown by 2, at most 24.
double bracketArm(const QRectF& hole);

}  // namespace AreaGeometry

}  // namespace trovix
