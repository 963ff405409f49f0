#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/screen/Geometry.h"

namespace trovix {

// A screen of the windowing system: the display it shows (its screen number,
// which equals the capture display id; absent when the system gives none), its
// backing scale factor (pixels per point), its frame in points (global,
// bottom-up coordinates) and its user-visible name.
struct Screen {
  std::optional<uint32_t> screenNumber;
  double backingScaleFactor = 1.0;
  Rect frame;
  std::string localizedName;
};

}  // namespace trovix
