#pragma once
#include <functional>
#include <memory>
#include <string>

#include "Platform/screen/Geometry.h"

namespace trovix {

// A mouse button pressed anywhere on the screen, in any application.
struct GlobalClick {
  enum class Button { left, right };
  Button button = Button::left;
  // Where the pointer was, in the windowing system's global pixels (top-left
  // origin).
  Point position;
};

// While it exists, a monitor delivers the left and right presses of every
// application to its handler on the main thread. Destroying it removes it: no
// handler runs after the destructor returns (on the main thread).
class ClickMonitor {
 public:
  virtual ~ClickMonitor() = default;
};

// Global mouse-press monitoring of the windowing system.
class ClickSource {
 public:
  using Handler = std::function<void(const GlobalClick&)>;
  virtual ~ClickSource() = default;

  // Whether the system lets this process watch other applications' clicks.
  virtual bool isTrusted() = 0;
  // Asks the system to prompt the user for that trust (nothing where there is
  // no such permission).
  virtual void requestTrust() {}
  // A monitor delivering to `handler`, or nullptr when the system gives none
  // (it says why in the log).
  virtual std::shared_ptr<ClickMonitor> addMonitor(Handler handler) = 0;

  // The source of the windowing system the application shows its windows on:
  // X11 (XInput2) under the xcb platform; elsewhere (offscreen) one that is
  // trusted and gives no monitor.
  static std::shared_ptr<ClickSource> system();
};

// Watching clicks on an X server: XInput2 raw button presses on a connection
// and thread of their own. Trusted always (X11 has no such permission).
// `display` is the X display name (nullptr: DISPLAY).
std::shared_ptr<ClickSource> makeX11ClickSource(const char* display = nullptr);

}  // namespace trovix
