#pragma once
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/screen/ShareableContent.h"
#include "Platform/system/ClickSource.h"
#include "ScreenRecorder/core/capture_area/ClickHighlightControl.h"
#include "ScreenRecorder/core/services/OverlayService.h"
#include "ScreenRecorder/overlays/BarState.h"
#include "ScreenRecorder/overlays/RegionGuideOverlay.h"
#include "ScreenRecorder/overlays/RegionSelectOverlay.h"
#include "ScreenRecorder/overlays/WindowSelectOverlay.h"

class QColorDialog;

namespace trovix {

class QueueTimer;

// The recorder's capture-area control: keeps the region guide, the region
// selection and the window picker in line with the recorder's published state,
// turns their callbacks into assignments of the recorder's properties, and
// follows a picked window while window mode frames it. Serves one recorder,
// on the main thread.
class CaptureAreaControl : public OverlayService {
 public:
  struct Overlays {
    std::shared_ptr<RegionSelectOverlay> regionOverlay;
    std::shared_ptr<RegionGuideOverlay> regionGuide;
    std::shared_ptr<WindowSelectOverlay> windowPicker;
  };

  // Overlays left empty are the real ones (windows need a widget application);
  // no click source means the window system's.
  explicit CaptureAreaControl(Overlays overlays = {}, std::shared_ptr<ClickSource> clicks = nullptr);
  ~CaptureAreaControl() override;

  void syncRegionGuide(ScreenRecorderManager& r) override;
  void aspectPresetChanged(ScreenRecorderManager& r) override;
  std::optional<CaptureRegion> selectedWindowRegion(ScreenRecorderManager& r) override;
  void chooseCaptureMode(ScreenRecorderManager& r, CaptureModeChoice mode) override;
  void beginRegionSelection(ScreenRecorderManager& r) override;
  void beginWindowSelection(ScreenRecorderManager& r) override;
  void syncClickHighlight(ScreenRecorderManager& r) override { clicks_.syncClickHighlight(r); }
  void showMouseClicksChanged(ScreenRecorderManager& r) override { clicks_.showMouseClicksChanged(r); }
  std::optional<uint32_t> showClickHighlightWindow(ScreenRecorderManager&, const Rect& screenFrame) override {
    return clicks_.showClickHighlightWindow(screenFrame);
  }
  void installClickMonitorIfNeeded(ScreenRecorderManager& r) override { clicks_.installClickMonitorIfNeeded(r); }

  // What the control bar shows for the recorder's state.
  static BarState currentBarState(const ScreenRecorderManager& r);
  // The guide's label of the recorder's area ("1920 × 1080  ·  16:9").
  static QString regionLabel(const ScreenRecorderManager& r);
  // Fits the recorder's area to its aspect preset, keeping its size and centre.
  static void reshapeRegionToAspect(ScreenRecorderManager& r);

  // The window-frame timer exists (window mode frames a window).
  bool isTrackingWindow() const { return windowFrameTimer_ != nullptr; }
  const Overlays& overlays() const { return overlays_; }
  const ClickHighlightControl& clickHighlight() const { return clicks_; }
  // The windows last read from the screen-capture service (top-left frames).
  const std::vector<ShareableWindow>& knownWindows() const { return knownWindows_; }
  // The click-ripple colour panel, once it has been opened.
  QColorDialog* colourPanel() const;

 protected:
  // The colour panel for the click ripples; floats above the overlays.
  virtual void presentClickColourPanel(ScreenRecorderManager& r);

 private:
  void wireRegionGuideCallbacks(ScreenRecorderManager& r);
  void startWindowFrameTracking(ScreenRecorderManager& r);
  void stopWindowFrameTracking();
  // Reads the window list, then syncs again.
  void refreshWindows(ScreenRecorderManager& r);

  Overlays overlays_;
  std::shared_ptr<QueueTimer> windowFrameTimer_;
  std::vector<ShareableWindow> knownWindows_;
  // The window the list was last read for, so an unknown window is looked up
  // once, not on every sync.
  std::optional<std::optional<uint32_t>> windowListFor_;
  bool readingWindows_ = false;
  QPointer<QColorDialog> colourPanel_;
  ClickHighlightControl clicks_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

}  // namespace trovix
