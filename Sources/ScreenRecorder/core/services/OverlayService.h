#pragma once
#include <optional>

#include "Platform/screen/Geometry.h"
#include "ScreenRecorder/overlays/CaptureModeChoice.h"
#include "ScreenRecorder/overlays/CaptureRegion.h"

namespace trovix {

class ScreenRecorderManager;

// What the recorder asks of the capture-area overlays, the control bar and
// click highlighting. The recorder's own settings work (storing the choices)
// happens in the recorder; the overlays bring the screen in line. The default
// does nothing; the overlays' implementation replaces it.
class OverlayService {
 public:
  virtual ~OverlayService() = default;
  // Brings the region guide, window picker and region selection in line with
  // the recorder's state. Never fails.
  virtual void syncRegionGuide(ScreenRecorderManager&) {}
  // Shows or removes the click highlight window and click monitor.
  virtual void syncClickHighlight(ScreenRecorderManager&) {}
  // The aspect reaction's overlay part: in region mode with a region, shows the
  // guide and reshapes the region to the new aspect.
  virtual void aspectPresetChanged(ScreenRecorderManager&) {}
  // The click-highlight reaction's permission part: turned on without the
  // permission it hides the guide and asks for it.
  virtual void showMouseClicksChanged(ScreenRecorderManager&) {}
  // Screen capture set-up with click highlighting on: shows the click
  // highlight window over `screenFrame` (making it when there is none) and
  // returns its window number, so the capture can keep it in the picture.
  // Nothing when there is no such window (the default).
  virtual std::optional<uint32_t> showClickHighlightWindow(ScreenRecorderManager&, const Rect& /*screenFrame*/) {
    return std::nullopt;
  }
  // Installs the global click monitor unless it is installed already.
  virtual void installClickMonitorIfNeeded(ScreenRecorderManager&) {}
  // The picked window's current area, or nothing when it cannot be found.
  virtual std::optional<CaptureRegion> selectedWindowRegion(ScreenRecorderManager&) { return std::nullopt; }
  // What a mode button of the control bar does.
  virtual void chooseCaptureMode(ScreenRecorderManager&, CaptureModeChoice) {}
  // Opens the region selection on the effective display.
  virtual void beginRegionSelection(ScreenRecorderManager&) {}
  // Opens the window picker on the effective display.
  virtual void beginWindowSelection(ScreenRecorderManager&) {}
};

}  // namespace trovix
