#pragma once
#include <QString>
#include <memory>
#include <optional>

#include "Platform/screen/Geometry.h"
#include "Platform/screen/Screens.h"
#include "Platform/system/ClickSource.h"
#include "ScreenRecorder/overlays/ClickHighlightWindow.h"

namespace trovix {

class ScreenRecorderManager;

// Click highlighting for one recorder: with "Show clicks" on, in full-screen
// or area capture, a click-through window covers the effective display and
// every left or right click in another application draws a ring there, in the
// recorder's ripple colour. Main thread only.
class ClickHighlightControl {
 public:
  explicit ClickHighlightControl(std::shared_ptr<ClickSource> source);
  ~ClickHighlightControl();

  // Creates, moves or removes the window (and the monitor) to match the
  // recorder.
  void syncClickHighlight(ScreenRecorderManager& r);
  // Installs the global click monitor once, when the system trusts us;
  // otherwise reports the missing permission in the recorder's error.
  void installClickMonitorIfNeeded(ScreenRecorderManager& r);
  // Removes the monitor and the window.
  void teardownClickHighlight();
  // The permission part of switching "Show clicks": switched on without the
  // system's trust, the guide goes away and the system is asked to prompt.
  void showMouseClicksChanged(ScreenRecorderManager& r);
  // Shows the window over `screenFrame` (global, bottom-up), making it when
  // there is none, and gives its window number.
  uint32_t showClickHighlightWindow(const Rect& screenFrame);

  // The screen of the recorder's effective display, if any.
  static std::optional<Screen> screenForEffectiveDisplay(const ScreenRecorderManager& r);
  // What the recorder shows when clicks cannot be watched.
  static QString accessibilitySentence();

  ClickHighlightWindow* clickHighlightWindow() const { return clickHighlightWindow_.get(); }
  bool hasClickMonitor() const { return clickMonitor_ != nullptr; }

 private:
  void handleClick(ScreenRecorderManager& r, const GlobalClick& click);

  std::shared_ptr<ClickSource> source_;
  std::unique_ptr<ClickHighlightWindow> clickHighlightWindow_;
  std::shared_ptr<ClickMonitor> clickMonitor_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace trovix
