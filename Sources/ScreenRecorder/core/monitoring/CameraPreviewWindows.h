#pragma once
#include <QPointer>
#include <QUuid>
#include <memory>

#include "ScreenRecorder/core/manager/RecorderValueTypes.h"
#include "ScreenRecorder/core/services/CameraWindows.h"
#include "ScreenRecorder/previews/CameraPreviewWindow.h"

namespace trovix {

struct ExtraCameraRig;

// One extra camera's floating preview: a CameraPreviewWindow that shows the
// rig serving its row. Released with its rig.
class ExtraCameraPreviewWindow : public CameraWindow {
 public:
  ExtraCameraPreviewWindow(ScreenRecorderManager& recorder, std::unique_ptr<CameraPreviewWindow> window);
  ~ExtraCameraPreviewWindow() override;

  void setPreviewContent(const std::shared_ptr<CaptureSession>& session) override;
  void orderFront() override;
  void orderOut() override;
  void reveal() override;

  CameraPreviewWindow& window() { return *window_; }

 private:
  QPointer<ScreenRecorderManager> recorder_;
  std::unique_ptr<CameraPreviewWindow> window_;
};

// The real floating camera previews: the main webcam's window (made on first
// show, kept for the recorder's life, remembered under
// "WebcamFloatingPreviewWindow") and one window per extra camera (remembered
// under "CameraPreviewWindow-" plus the camera's unique id, else stacked down
// the right side of the main screen). Main thread only.
class CameraPreviewWindows : public CameraWindows {
 public:
  ~CameraPreviewWindows() override;

  void showFloatingPreviewWindow(ScreenRecorderManager& r, const std::shared_ptr<CaptureSession>& session) override;
  void orderOutFloatingPreviewWindow(ScreenRecorderManager& r) override;
  std::shared_ptr<CameraWindow> makeExtraCameraWindow(ScreenRecorderManager& r, const QString& deviceID,
                                                      int rigsBefore) override;
  void refreshFloatingPreviewContent(ScreenRecorderManager& r) override;
  void refreshExtraCameraWindows(ScreenRecorderManager& r) override;
  std::optional<Rect> floatingPreviewWindowFrame(ScreenRecorderManager& r) override;
  void setFloatingPreviewWindowFrame(ScreenRecorderManager& r, const Rect& frame) override;
  void revealFloatingPreviewWindow(ScreenRecorderManager& r) override;

  // The size buttons and close button of an extra camera's preview act on the
  // rig that holds the row's id when they fire; an id without a rig changes
  // nothing.
  static void resizeExtraCameraWindow(ScreenRecorderManager& r, const QUuid& configID, WebcamPreviewSize size);
  static void hideExtraCameraPreview(ScreenRecorderManager& r, const QUuid& configID);

  // The content of the main webcam's window and of a rig's window.
  WebcamPreviewView previewRootView(ScreenRecorderManager& r) const;
  static WebcamPreviewView extraCameraPreviewRoot(ScreenRecorderManager& r, const ExtraCameraRig& rig);

  // The main webcam's window; none before its first show.
  CameraPreviewWindow* floatingPreviewWindow() const { return floating_.get(); }
  // The preview window of the rig serving that row; none without one.
  static CameraPreviewWindow* extraCameraWindow(ScreenRecorderManager& r, const QUuid& configID);

 private:
  std::unique_ptr<CameraPreviewWindow> floating_;
};

}  // namespace trovix
