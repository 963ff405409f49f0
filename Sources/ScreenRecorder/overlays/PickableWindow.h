#pragma once
#include <QRectF>
#include <QString>
#include <cstdint>
#include <vector>

#include "Platform/screen/ShareableContent.h"

namespace trovix {

// A window the picker offers.
struct PickableWindow {
  uint32_t id = 0;
  QString appName;
  QString title;
  // Global y-up coordinates (origin at the bottom-left of the first screen).
  QRectF frame;

  // The application's name alone, or name, " — " and title.
  QString label() const;

  friend bool operator==(const PickableWindow& a, const PickableWindow& b) {
    return a.id == b.id && a.appName == b.appName && a.title == b.title && a.frame == b.frame;
  }
};

// The windows the picker offers from the window system's list (front to back):
// normal windows (layer 0) larger than 40 × 40 points, in the same order,
// except this application's own: those of `ownProcessID` and those whose ids
// are in `ownWindowIDs` (a window need not name its process). A window
// without an owner is offered under "Application". `top` is the top edge of
// the first screen in global y-up coordinates, to turn the list's top-left
// frames over.
std::vector<PickableWindow> pickableWindows(const std::vector<ShareableWindow>& windows, int32_t ownProcessID,
                                            const std::vector<uint32_t>& ownWindowIDs, double top);

}  // namespace trovix
