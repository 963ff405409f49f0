#pragma once
#include <QPointer>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/screen/Screens.h"
#include "ScreenRecorder/overlays/BarState.h"
#include "ScreenRecorder/overlays/CaptureRegion.h"
#include "ScreenRecorder/overlays/PointerWatch.h"

namespace trovix {

class RegionSelectView;

// Opens the region selection window on a display and reports the committed
// area (or nothing) once per selection. Long-lived: one per recorder; each
// selection makes a fresh window. Main thread only.
class RegionSelectOverlay {
 public:
  using Completion = std::function<void(std::optional<CaptureRegion>)>;

  RegionSelectOverlay();
  virtual ~RegionSelectOverlay();

  // Covers `screen` and starts a selection held to `aspect`; `initial` (top-left
  // origin, relative to the display) is the starting area. A selection already
  // open is dropped without its completion.
  virtual void begin(const Screen& screen, uint32_t displayID, AspectPreset aspect,
                     std::optional<QRectF> initial, const BarState& state, Completion completion);
  // A new bar state for an open selection; nothing when none is open.
  virtual void refresh(const BarState& state);
  // Closes an open selection without calling its completion.
  virtual void close();
  virtual bool isOpen() const;

  // The open selection's window, for tests and checks; null when none.
  RegionSelectView* window() const;

  std::function<void(AspectPreset)> onAspectChange;
  std::function<void(CaptureModeChoice)> onModeChange;
  std::function<void(int)> onFrameRatePicked;
  std::function<void()> onClicksToggled;
  std::function<void()> onClickColourRequested;

 private:
  void finish(std::optional<CaptureRegion> region);
  void dropWindow();
  // Without a compositor the window is shaped to what it draws and grabs the
  // pointer to take every press, except over the floating panels.
  void updateGrabAt(const QPoint& qtGlobal);
  // A compositor started or went away: the window dims or is shaped, and
  // grabs the pointer by the rules for that.
  void followCompositor(bool composited);

  QPointer<RegionSelectView> window_;
  PointerWatch pointerWatch_;
  Completion onFinish_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace trovix
