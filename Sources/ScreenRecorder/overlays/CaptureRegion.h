#pragma once
#include <QRectF>
#include <cstdint>

#include "ScreenRecorder/overlays/AspectPreset.h"

namespace trovix {

// An output size in whole pixels.
struct PixelSize {
  int64_t width = 0;
  int64_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A chosen area on one display: the display id and a rectangle in points,
// origin at the display's top-left corner, y growing downward. Kept exactly as
// the overlays produced it (not rounded).
struct CaptureRegion {
  uint32_t displayID = 0;
  QRectF rect;

  // The even output size in pixels at `scale` pixels per point. Freeform keeps
  // the area's shape (each side rounded down to even, at least 2); a preset
  // gives the largest whole multiple of its unit that fits, at least one unit.
  // A non-finite or negative scale or rectangle counts as an empty area.
  PixelSize pixelSize(double scale, AspectPreset aspect) const;

  friend bool operator==(const CaptureRegion& a, const CaptureRegion& b) {
    return a.displayID == b.displayID && a.rect.x() == b.rect.x() && a.rect.y() == b.rect.y() &&
           a.rect.width() == b.rect.width() && a.rect.height() == b.rect.height();
  }
};

}  // namespace trovix
