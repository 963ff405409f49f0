// The floating camera previews behind the camera monitor sessions.
#include "ScreenRecorder/core/monitoring/CameraPreviewWindows.h"

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorState.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/previews/PreviewGeometry.h"

namespace trovix {

namespace {

std::shared_ptr<ExtraCameraRig> rigFor(ScreenRecorderManager& r, const QUuid& configID) {
  for (const auto& rig : r.take().cameras.extraCameraRigs) {
    if (rig->configID == configID) return rig;
  }
  return nullptr;
}

CameraPreviewWindow* windowOf(const ExtraCameraRig& rig) {
  auto* w = dynamic_cast<ExtraCameraPreviewWindow*>(rig.window.get());
  return w ? &w->window() : nullptr;
}

}  // namespace

// ---- extra camera windows ---------------------------------------------------------

ExtraCameraPreviewWindow::ExtraCameraPreviewWindow(ScreenRecorderManager& recorder,
                                                   std::unique_ptr<CameraPreviewWindow> window)
    : recorder_(&recorder), window_(std::move(window)) {}

ExtraCameraPreviewWindow::~ExtraCameraPreviewWindow() { window_->saveFrameNow(); }

void ExtraCameraPreviewWindow::setPreviewContent(const std::shared_ptr<CaptureSession>& session) {
  if (!recorder_) return;
  for (const auto& rig : recorder_->take().cameras.extraCameraRigs) {
    if (rig->session == session && rig->window.get() == this) {
      window_->view().setContent(CameraPreviewWindows::extraCameraPreviewRoot(*recorder_, *rig));
      return;
    }
  }
}

void ExtraCameraPreviewWindow::orderFront() {
  CameraWindow::orderFront();
  window_->orderFront();
}

void ExtraCameraPreviewWindow::orderOut() {
  CameraWindow::orderOut();
  window_->orderOut();
}

void ExtraCameraPreviewWindow::reveal() {
  window_->setClickThroughHidden(false);
  orderFront();
}

// ---- the recorder's windows ----------------------------------------------------------

CameraPreviewWindows::~CameraPreviewWindows() = default;

WebcamPreviewView CameraPreviewWindows::previewRootView(ScreenRecorderManager& r) const {
  WebcamPreviewView v;
  if (r.webcamPreviewSession()) v.session = r.take().webcamPreviewFeed;
  v.currentSize = PreviewGeometry::nearestPreviewSize(floating_ ? floating_->frame().width : 240);
  v.isRecording = r.isRecording();
  QPointer<ScreenRecorderManager> weak(&r);
  v.onPick = [weak](WebcamPreviewSize size) {
    if (weak) weak->setWebcamPreviewSize(size);
  };
  v.onClose = [weak] {
    if (!weak) return;
    weak->setWebcamPreviewVisible(false);
    auto* windows = dynamic_cast<CameraPreviewWindows*>(weak->take().cameras.windows.get());
    if (windows && windows->floating_) windows->floating_->setClickThroughHidden(true);
  };
  return v;
}

void CameraPreviewWindows::showFloatingPreviewWindow(ScreenRecorderManager& r,
                                                     const std::shared_ptr<CaptureSession>&) {
  if (!floating_) {
    floating_ = std::make_unique<CameraPreviewWindow>();
    // Named last, so a frame saved in an earlier run replaces the first one.
    floating_->setFrameAutosaveName(PreviewAutosaveNames::floatingPreview());
  }
  floating_->view().setContent(previewRootView(r));
  if (floating_->frame().width < 1) {
    floating_->setFrame(PreviewGeometry::resizedKeepingTop(floating_->frame(), r.webcamPreviewSize()), true);
    refreshFloatingPreviewContent(r);
  }
  // A preview hidden with its close button comes back with the new camera:
  // the published visibility says it shows, so it does.
  floating_->setClickThroughHidden(false);
  r.setWebcamPreviewVisible(true);
  floating_->orderFront();
}

void CameraPreviewWindows::orderOutFloatingPreviewWindow(ScreenRecorderManager&) {
  if (floating_) floating_->orderOut();
}

void CameraPreviewWindows::refreshFloatingPreviewContent(ScreenRecorderManager& r) {
  if (!floating_ || !r.webcamPreviewVisible()) return;
  floating_->view().setContent(previewRootView(r));
}

std::optional<Rect> CameraPreviewWindows::floatingPreviewWindowFrame(ScreenRecorderManager&) {
  if (!floating_) return std::nullopt;
  return floating_->frame();
}

void CameraPreviewWindows::setFloatingPreviewWindowFrame(ScreenRecorderManager&, const Rect& frame) {
  if (floating_) floating_->setFrame(frame, true);
}

void CameraPreviewWindows::revealFloatingPreviewWindow(ScreenRecorderManager&) {
  if (floating_) floating_->setClickThroughHidden(false);
}

std::shared_ptr<CameraWindow> CameraPreviewWindows::makeExtraCameraWindow(ScreenRecorderManager& r,
                                                                          const QString& deviceID, int rigsBefore) {
  auto window = std::make_unique<CameraPreviewWindow>();
  const QString name = PreviewAutosaveNames::extraCamera(deviceID);
  if (!window->setFrameUsingAutosaveName(name)) {
    const Point origin = PreviewGeometry::extraCameraStackOrigin(CameraPreviewWindow::mainScreenVisibleFrame(), rigsBefore);
    window->setFrame(Rect{origin.x, origin.y, 240, 135}, false);
  }
  window->setFrameAutosaveName(name);
  return std::make_shared<ExtraCameraPreviewWindow>(r, std::move(window));
}

WebcamPreviewView CameraPreviewWindows::extraCameraPreviewRoot(ScreenRecorderManager& r, const ExtraCameraRig& rig) {
  WebcamPreviewView v;
  v.session = rig.tap->preview;
  const auto* window = windowOf(rig);
  v.currentSize = PreviewGeometry::nearestPreviewSize(window ? window->frame().width : 240);
  v.isRecording = r.isRecording();
  QPointer<ScreenRecorderManager> weak(&r);
  const QUuid id = rig.configID;
  v.onPick = [weak, id](WebcamPreviewSize size) {
    if (weak) resizeExtraCameraWindow(*weak, id, size);
  };
  v.onClose = [weak, id] {
    if (weak) hideExtraCameraPreview(*weak, id);
  };
  return v;
}

void CameraPreviewWindows::refreshExtraCameraWindows(ScreenRecorderManager& r) {
  for (const auto& rig : r.take().cameras.extraCameraRigs) {
    if (auto* window = windowOf(*rig)) window->view().setContent(extraCameraPreviewRoot(r, *rig));
  }
}

void CameraPreviewWindows::resizeExtraCameraWindow(ScreenRecorderManager& r, const QUuid& configID,
                                                   WebcamPreviewSize size) {
  auto rig = rigFor(r, configID);
  if (!rig) return;
  if (auto* window = windowOf(*rig)) window->setFrame(PreviewGeometry::resizedKeepingTop(window->frame(), size), true);
  r.take().cameras.windows->refreshExtraCameraWindows(r);
}

void CameraPreviewWindows::hideExtraCameraPreview(ScreenRecorderManager& r, const QUuid& configID) {
  auto rig = rigFor(r, configID);
  if (!rig) return;
  UuidSet hidden = r.hiddenExtraCameraPreviews();
  hidden.insert(configID);
  r.setHiddenExtraCameraPreviews(hidden);
  if (auto* window = windowOf(*rig)) window->setClickThroughHidden(true);
}

CameraPreviewWindow* CameraPreviewWindows::extraCameraWindow(ScreenRecorderManager& r, const QUuid& configID) {
  auto rig = rigFor(r, configID);
  return rig ? windowOf(*rig) : nullptr;
}

}  // namespace trovix
