#pragma once
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include "ScreenRecorder/overlays/PointerWatch.h"
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/screen/Screens.h"
#include "ScreenRecorder/overlays/BarState.h"
#include "ScreenRecorder/overlays/PickableWindow.h"

namespace trovix {

class WindowPickView;

// Lets the user pick another application's window on a display by clicking
// it. One per recorder; each pick makes a fresh window. Main thread only.
class WindowSelectOverlay {
 public:
  using Completion = std::function<void(std::optional<PickableWindow>)>;

  WindowSelectOverlay();
  virtual ~WindowSelectOverlay();

  // Opens the picker on `screen`; a picker already open closes without its
  // completion. The windows arrive with setWindows.
  virtual void begin(const Screen& screen, const BarState& state, Completion completion);
  // The windows offered by the open picker (front to back).
  virtual void setWindows(std::vector<PickableWindow> windows);
  virtual void refresh(const BarState& state);
  // Closes without calling the completion; safe when nothing is open.
  virtual void dismiss();
  virtual bool isOpen() const;

  WindowPickView* window() const;
  // Whether the picker takes clicks with the pointer at a Qt global position
  // (not over the bar, the pointer over one of the application's own windows
  // lets them through).
  void updatePassThroughAt(const QPoint& qtGlobal);

  std::function<void(CaptureModeChoice)> onModeChange;
  std::function<void(int)> onFrameRatePicked;

 private:
  void finish(std::optional<PickableWindow> w);
  // A compositor started or went away: the picker dims or is shaped, and
  // takes the mouse by the rules for that.
  void followCompositor(bool composited);

  QPointer<WindowPickView> window_;
  Completion onFinish_;
  PointerWatch pointerWatch_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace trovix
