#pragma once
#include <QRect>
#include <QWidget>
#include <cstdint>

#include "ScreenRecorder/overlays/ClickRippleView.h"

namespace trovix {

// The transparent window over one screen that shows the click rings. It never
// takes the mouse (every click reaches the windows below), never takes the
// focus, floats above everything, stays out of the window manager's hands and
// has no shadow. The screen capture keeps it in the picture.
class ClickHighlightWindow : public QWidget {
 public:
  // `screenFrame`: the screen's frame as a window geometry (global, top-left
  // origin).
  explicit ClickHighlightWindow(const QRect& screenFrame);

  ClickRippleView* const rippleView;

  // Shows the window above all others without activating the application, and
  // waits until the window system has it on screen (so that a window list read
  // right after finds it).
  void orderFrontRegardless();
  void orderOut() { hide(); }
  // The window system's number of the window (the screen capture's window id).
  uint32_t windowNumber();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace trovix
