#pragma once
#include <QUuid>
#include <memory>
#include <optional>

#include "Platform/capture/CaptureSession.h"
#include "Platform/screen/Geometry.h"

namespace trovix {

class ScreenRecorderManager;

// One extra camera's floating preview window, as the camera rigs see it.
class CameraWindow {
 public:
  virtual ~CameraWindow() = default;
  // Shows the rig's preview content in the window.
  virtual void setPreviewContent(const std::shared_ptr<CaptureSession>&) {}
  virtual void orderFront() { visible_ = true; }
  virtual void orderOut() { visible_ = false; }
  // Opaque and clickable again after the user hid it, and in front.
  virtual void reveal() { orderFront(); }
  bool isVisible() const { return visible_; }

 private:
  bool visible_ = false;
};

// What the camera monitor sessions ask of the floating preview windows. Every
// member runs on the main thread. The default has no windows behind it: it
// only keeps the published visibility right; the main window's implementation
// replaces it.
class CameraWindows {
 public:
  virtual ~CameraWindows() = default;
  // Shows the main webcam's session in its floating window and sets
  // webcamPreviewVisible.
  virtual void showFloatingPreviewWindow(ScreenRecorderManager& recorder, const std::shared_ptr<CaptureSession>& session);
  // Orders the main webcam's floating window out (the window stays).
  virtual void orderOutFloatingPreviewWindow(ScreenRecorderManager&) {}
  // A new extra camera window, placed by the number of rigs that exist before
  // it (`rigsBefore`) or by the camera's saved frame.
  virtual std::shared_ptr<CameraWindow> makeExtraCameraWindow(ScreenRecorderManager&, const QString& /*deviceID*/,
                                                              int /*rigsBefore*/) {
    return std::make_shared<CameraWindow>();
  }
  // Rebuild the windows' content from the recorder's current state.
  virtual void refreshFloatingPreviewContent(ScreenRecorderManager&) {}
  virtual void refreshExtraCameraWindows(ScreenRecorderManager&) {}
  // The main camera's floating window frame (bottom-up points), when it exists;
  // setting it animates there.
  virtual std::optional<Rect> floatingPreviewWindowFrame(ScreenRecorderManager&) { return std::nullopt; }
  virtual void setFloatingPreviewWindowFrame(ScreenRecorderManager&, const Rect&) {}
  // Makes the main camera's floating window opaque and clickable again.
  virtual void revealFloatingPreviewWindow(ScreenRecorderManager&) {}
};

}  // namespace trovix
