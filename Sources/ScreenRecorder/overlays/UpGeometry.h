#pragma once
#include <QPointF>
#include <QRectF>

namespace trovix {

// Rectangles of the overlays' geometry are y-up: x() and y() are the minimum
// corner (bottom-left), and maxY lies above minY. These name the edges
// without Qt's top/bottom words, which mean the opposite in a y-down space.
namespace up {

inline double minX(const QRectF& r) { return r.x(); }
inline double maxX(const QRectF& r) { return r.x() + r.width(); }
inline double minY(const QRectF& r) { return r.y(); }
inline double maxY(const QRectF& r) { return r.y() + r.height(); }
inline double midX(const QRectF& r) { return r.x() + r.width() / 2; }
inline double midY(const QRectF& r) { return r.y() + r.height() / 2; }
inline QRectF grown(const QRectF& r, double d) { return QRectF(r.x() - d, r.y() - d, r.width() + 2 * d, r.height() + 2 * d); }
// Inclusive containment, independent of which way y grows.
inline bool contains(const QRectF& r, const QPointF& p) {
  return p.x() >= minX(r) && p.x() <= maxX(r) && p.y() >= minY(r) && p.y() <= maxY(r);
}

// One y-up rectangle of a view `height` points high as a y-down (Qt) one, and
// back: the same flip both ways.
inline QRectF flipped(const QRectF& r, double height) {
  return QRectF(r.x(), height - (r.y() + r.height()), r.width(), r.height());
}
inline QPointF flipped(const QPointF& p, double height) { return QPointF(p.x(), height - p.y()); }

}  // namespace up
}  // namespace trovix
