#pragma once
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>

#include "ScreenRecorder/overlays/PointerWatch.h"
#include <functional>
#include <memory>
#include <optional>

#include "Platform/screen/Screens.h"
#include "ScreenRecorder/overlays/BarState.h"
#include "ScreenRecorder/overlays/CaptureRegion.h"

namespace trovix {

class GuideView;

// The overlay that stays on the recorded display: frames the capture area,
// carries the control bar while the user sets up, and lets every click it does
// not need fall through to the windows below. Long-lived: one per recorder.
// Main thread only.
class RegionGuideOverlay {
 public:
  RegionGuideOverlay();
  virtual ~RegionGuideOverlay();

  // Shows or refreshes the guide around `region` (top-left origin, relative to
  // its display); nothing, or a display that is not connected, hides it. Redraws
  // only when something visible changed.
  virtual void update(const std::optional<CaptureRegion>& region, const QString& label, bool recording,
                      bool composing, std::optional<double> ratio, const BarState& state);
  // The bar alone on a display (full-screen mode while composing).
  virtual void showBarOnly(std::optional<uint32_t> displayID, const BarState& state);
  virtual void hide();

  // The guide's window, for tests and checks; null when hidden.
  GuideView* view() const;
  bool locked() const { return locked_; }
  // Decides, for the pointer at a Qt global position, whether the guide takes
  // the mouse. The pointer watch calls it as the pointer moves.
  void updateInteractivityAt(const QPoint& qtGlobal);

  std::function<void(const QRectF&)> onRegionChanged;
  std::function<void(AspectPreset)> onAspectPicked;
  std::function<void(CaptureModeChoice)> onModePicked;
  std::function<void()> onDone;
  std::function<void(int)> onFrameRatePicked;
  std::function<void()> onClicksToggled;
  std::function<void()> onClickColourRequested;

 private:
  void wire(GuideView& view);
  // A compositor started or went away: the guide dims or is shaped to what it
  // draws, and takes the mouse by the rules for that.
  void followCompositor(bool composited);
  void watchPointer(bool on);

  QPointer<GuideView> window_;
  // The guide's window while it is hidden: a display-sized window costs tens
  // of milliseconds to make and fill for the first time, and the guide comes
  // and goes with every take, so it is kept and shown again.
  QPointer<GuideView> spare_;
  std::optional<Screen> currentScreen_;
  bool locked_ = false;
  // Stands in for the mouse-moved monitors: while the guide may take the
  // mouse, the pointer's position is checked as it moves.
  PointerWatch pointerWatch_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace trovix
