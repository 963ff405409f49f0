#pragma once
#include <optional>
#include <vector>

#include "Platform/screen/ShareableContent.h"

namespace trovix {

// What a stream captures: one window on its own (independent of displays), or
// a display minus the windows of some applications, except a few windows that
// stay in the picture even though their application is excluded.
struct ContentFilter {
  enum class Kind { DesktopIndependentWindow, Display };
  Kind kind = Kind::Display;
  std::optional<ShareableWindow> window;
  std::optional<ShareableDisplay> display;
  std::vector<RunningApplication> excludedApplications;
  std::vector<ShareableWindow> exceptedWindows;

  static ContentFilter desktopIndependentWindow(ShareableWindow w) {
    ContentFilter f;
    f.kind = Kind::DesktopIndependentWindow;
    f.window = std::move(w);
    return f;
  }
  static ContentFilter displayExcluding(ShareableDisplay d, std::vector<RunningApplication> excludingApplications,
                                        std::vector<ShareableWindow> exceptingWindows) {
    ContentFilter f;
    f.kind = Kind::Display;
    f.display = std::move(d);
    f.excludedApplications = std::move(excludingApplications);
    f.exceptedWindows = std::move(exceptingWindows);
    return f;
  }
};

}  // namespace trovix
