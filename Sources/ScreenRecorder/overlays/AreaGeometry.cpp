#include "ScreenRecorder/overlays/AreaGeometry.h"

#include <algorithm>
#include <cmath>

#include "ScreenRecorder/overlays/UpGeometry.h"

namespace trovix::AreaGeometry {

std::optional<double> ratio(AspectPreset preset) {
  switch (preset) {
    case AspectPreset::freeform: return std::nullopt;
    case AspectPreset::widescreen: return 32.0 / 18.0;
    case AspectPreset::vertical: return 18.0 / 32.0;
    case AspectPreset::square: return 1.0;
  }
  return std::nullopt;
}

QRectF constrained(const QRectF& bounds, const QPointF& a, const QPointF& p, std::optional<double> r) {
  double w = std::abs(p.x() - a.x());
  double h = std::abs(p.y() - a.y());
  if (r) {
    if (w / std::max(h, 0.001) > *r) {
      h = w / *r;
    } else {
      w = h * *r;
    }
    const double availableWidth = p.x() < a.x() ? a.x() : up::maxX(bounds) - a.x();
    const double availableHeight = p.y() < a.y() ? a.y() : up::maxY(bounds) - a.y();
    if (availableWidth < w) {
      w = availableWidth;
      h = w / *r;
    }
    if (availableHeight < h) {
      h = availableHeight;
      w = *r * h;
    }
  }
  const double x = a.x() <= p.x() ? a.x() : a.x() - w;
  const double y = a.y() <= p.y() ? a.y() : a.y() - h;
  const QRectF area(x, y, w, h);
  // Intersection that keeps a zero-sized area at its place (Qt's gives an
  // empty rectangle at the origin for those).
  const double x0 = std::max(x, up::minX(bounds)), y0 = std::max(y, up::minY(bounds));
  const double x1 = std::min(up::maxX(area), up::maxX(bounds)), y1 = std::min(up::maxY(area), up::maxY(bounds));
  if (x1 < x0 || y1 < y0) return QRectF();
  return QRectF(x0, y0, x1 - x0, y1 - y0);
}

QRectF reshaped(const QRectF& rect, std::optional<double> r, const QRectF& bounds) {
  if (!r) return rect;
  double w = std::sqrt(*r * rect.width() * rect.height());
  if (w > bounds.width()) w = bounds.width();
  double h = w / *r;
  if (h > bounds.height()) {
    h = bounds.height();
    w = *r * h;
  }
  double x = up::midX(rect) - w / 2;
  double y = up::midY(rect) - h / 2;
  x = std::min(std::max(x, 0.0), up::maxX(bounds) - w);
  y = std::min(std::max(y, 0.0), up::maxY(bounds) - h);
  return QRectF(x, y, w, h);
}

QRectF moved(const QRectF& area, const QPointF& p, const QPointF& grab, const QRectF& bounds) {
  double x = p.x() - grab.x();
  double y = p.y() - grab.y();
  if (x < 0) x = 0;
  if (x > up::maxX(bounds) - area.width()) x = up::maxX(bounds) - area.width();
  if (y < 0) y = 0;
  if (y > up::maxY(bounds) - area.height()) y = up::maxY(bounds) - area.height();
  return QRectF(x, y, area.width(), area.height());
}

QPointF cornerPoint(const QRectF& r, Corner c) {
  switch (c) {
    case Corner::bottomLeft: return {up::minX(r), up::minY(r)};
    case Corner::bottomRight: return {up::maxX(r), up::minY(r)};
    case Corner::topLeft: return {up::minX(r), up::maxY(r)};
    case Corner::topRight: return {up::maxX(r), up::maxY(r)};
  }
  return {};
}

QPointF oppositeCorner(const QRectF& r, Corner c) {
  switch (c) {
    case Corner::bottomLeft: return cornerPoint(r, Corner::topRight);
    case Corner::bottomRight: return cornerPoint(r, Corner::topLeft);
    case Corner::topLeft: return cornerPoint(r, Corner::bottomRight);
    case Corner::topRight: return cornerPoint(r, Corner::bottomLeft);
  }
  return {};
}

std::optional<Corner> cornerWithinBox(const QRectF& r, const QPointF& p, double reach) {
  for (auto c : kCorners) {
    const QPointF q = cornerPoint(r, c);
    if (std::abs(p.x() - q.x()) <= reach && std::abs(p.y() - q.y()) <= reach) return c;
  }
  return std::nullopt;
}

std::optional<Corner> cornerWithinDistance(const QRectF& r, const QPointF& p, double reach) {
  for (auto c : kCorners) {
    const QPointF q = cornerPoint(r, c);
    if (std::hypot(p.x() - q.x(), p.y() - q.y()) <= reach) return c;
  }
  return std::nullopt;
}

QRectF viewRect(const QRectF& rr, double H) { return QRectF(rr.x(), H - (rr.y() + rr.height()), rr.width(), rr.height()); }
QRectF regionRect(const QRectF& vr, double H) { return QRectF(vr.x(), H - up::maxY(vr), vr.width(), vr.height()); }

QString sizeReadout(const CaptureRegion& region, double scale, AspectPreset aspect) {
  const PixelSize px = region.pixelSize(scale, aspect);
  return QString::number(px.width) + QStringLiteral(" \u00D7 ") + QString::number(px.height);
}

QString regionLabel(const CaptureRegion& region, double scale, AspectPreset aspect) {
  QString label = sizeReadout(region, scale, aspect);
  if (aspect != AspectPreset::freeform) label += QStringLiteral("  \u00B7  ") + AspectPresets::title(aspect);
  return label;
}

double bracketArm(const QRectF& hole) {
  const QRectF o = up::grown(hole, 2);
  return std::min(0.25 * std::min(o.width(), o.height()), 24.0);
}

}  // namespace trovix::AreaGeometry
