#include "ScreenRecorder/previews/PreviewGeometry.h"

#include <algorithm>
#include <cmath>

namespace trovix {

double PreviewGeometry::presetHeight(double width) { return std::round(width * 9.0 / 16.0); }

Size PreviewGeometry::presetSize(WebcamPreviewSize size) {
  const double w = WebcamPreviewSizes::width(size);
  return {w, presetHeight(w)};
}

WebcamPreviewSize PreviewGeometry::nearestPreviewSize(double w) {
  const double d240 = std::abs(240 - w);
  const double d360 = std::abs(360 - w);
  const double d520 = std::abs(520 - w);
  WebcamPreviewSize pick = d360 < d240 ? WebcamPreviewSize::medium : WebcamPreviewSize::small;
  const double pickDistance = pick == WebcamPreviewSize::medium ? d360 : d240;
  if (d520 < pickDistance) pick = WebcamPreviewSize::large;
  return pick;
}

Rect PreviewGeometry::resizedKeepingTop(const Rect& frame, WebcamPreviewSize size) {
  const Size s = presetSize(size);
  return {frame.x, frame.y + frame.height - s.height, s.width, s.height};
}

Point PreviewGeometry::extraCameraStackOrigin(const Rect& visible, int rigsBefore) {
  const double x = visible.x + visible.width - 240 - 24;
  const double top = visible.y + visible.height;
  const double y = std::max(top - 24 - 147.0 * (rigsBefore + 2), visible.y);
  return {x, y};
}

Size PreviewGeometry::constrainedDragSize(double width) {
  const double w = std::max(width, kMinimumWidth);
  return {w, std::max(presetHeight(w), kMinimumHeight)};
}

QRectF PreviewGeometry::toTopDown(const Rect& r, const QRectF& primary) {
  // Both spaces share x; y flips about the primary screen's bottom edge.
  const double bottom = primary.y() + primary.height();
  return {r.x, bottom - r.y - r.height, r.width, r.height};
}

Rect PreviewGeometry::toBottomUp(const QRectF& r, const QRectF& primary) {
  const double bottom = primary.y() + primary.height();
  return {r.x(), bottom - r.y() - r.height(), r.width(), r.height()};
}

QRectF PreviewGeometry::letterboxRect(const QSizeF& view, const QSizeF& picture) {
  if (view.isEmpty() || picture.isEmpty()) return {};
  const double scale = std::min(view.width() / picture.width(), view.height() / picture.height());
  const double w = picture.width() * scale;
  const double h = picture.height() * scale;
  return {(view.width() - w) / 2, (view.height() - h) / 2, w, h};
}

PreviewOverlays PreviewOverlays::forState(bool hovering, WebcamPreviewSize currentSize, bool isRecording) {
  PreviewOverlays o;
  o.hint = hovering && currentSize != WebcamPreviewSize::small;
  o.closeButton = hovering;
  o.sizeButtons = hovering;
  o.resizeGrip = hovering;
  o.recordingMarker = isRecording;
  o.markerOpacity = isRecording && !hovering ? 1.0 : 0.0;
  return o;
}

}  // namespace trovix
