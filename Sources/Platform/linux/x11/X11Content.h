#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/linux/x11/X11Connection.h"
#include "Platform/screen/Geometry.h"
#include "Platform/screen/Screens.h"
#include "Platform/screen/ShareableContent.h"

namespace trovix {

// A monitor of the X screen (RandR 1.5 monitors; the whole screen when the
// server has none). X has no backing scale: points are pixels.
struct X11Monitor {
  uint32_t id = 0;  // the monitor's name atom: stable while the monitor exists
  std::string name;
  bool primary = false;
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

// A window as the capture sees it: the top-level window (a window manager's
// frame, or the window itself) and the client window inside it.
struct X11Window {
  xcb_window_t topLevel = 0;
  xcb_window_t client = 0;
  Rect frame;  // the client's area in root coordinates
  std::string title;
  int32_t processID = 0;
  std::string className, instanceName;
  bool overrideRedirect = false;
  bool viewable = false;
  bool desktopOrDock = false;
  int32_t layer = 0;
};

// Primary monitor first, then the server's order.
std::vector<X11Monitor> readMonitors(X11Connection& x);
// Windows front to back: the server's stacking order of top-level windows
// (the window manager's own stacking list decides which are application
// windows; without a manager every mapped top-level window counts), with
// override-redirect windows (menus, overlays) in their places.
std::vector<X11Window> readWindows(X11Connection& x, bool includeHidden);
// The shareable content built from both. Its frames are in the global
// top-left space, whose origin is the primary monitor's top-left corner (not
// the X screen's), the counterpart of screensOf's bottom-up space.
ShareableContent readContent(X11Connection& x, ShareableContentQuery query);
// Screens in the bottom-up global space of the recorder: origin at the primary
// monitor's bottom-left corner.
std::vector<Screen> screensOf(const std::vector<X11Monitor>& monitors);
// The application name of a process: its WM_CLASS class, else its command name.
std::string processName(int32_t pid);

}  // namespace trovix
