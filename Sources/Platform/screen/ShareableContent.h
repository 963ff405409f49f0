#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/screen/Geometry.h"

namespace trovix {

// A display that can be captured. Width and height are in points.
struct ShareableDisplay {
  uint32_t displayID = 0;
  int32_t width = 0;
  int32_t height = 0;
  Rect frame;  // points, global top-left coordinates
};

// An application that owns capturable windows.
struct RunningApplication {
  int32_t processID = 0;
  std::string bundleIdentifier;
  std::string applicationName;
};

// A capturable window.
struct ShareableWindow {
  uint32_t windowID = 0;
  Rect frame;  // points, global top-left coordinates
  std::optional<RunningApplication> owningApplication;
  std::string title;
  bool isOnScreen = true;
  int32_t windowLayer = 0;
};

// What can be captured at the moment of the query.
struct ShareableContent {
  std::vector<ShareableDisplay> displays;
  std::vector<ShareableWindow> windows;
  std::vector<RunningApplication> applications;
};

// Options of a shareable-content query.
struct ShareableContentQuery {
  bool excludingDesktopWindows = false;
  bool onScreenWindowsOnly = true;
};

}  // namespace trovix
