// The main webcam's always-running session.
#include <QPointer>

#include "Platform/dispatch/Continuation.h"
#include "ScreenRecorder/core/capture/RecordingError.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraFormatHold.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/take/SessionControl.h"

namespace trovix {

QCoro::Task<> CameraMonitorSessions::configureWebcamPreview(ScreenRecorderManager& r) {
  // Chained, so a run that is suspended (stopping the old session, asking for
  // permission) never overlaps a newer one: only the latest choice's session
  // stays running and stored.
  Continuation<void> done;
  QPointer<ScreenRecorderManager> self(&r);
  r.take().cameras.webcamConfigure.enqueue([self, done]() -> QCoro::Task<> {
    if (self) co_await runWebcamConfigure(*self);
    done.resume();
  });
  co_await done;
}

QCoro::Task<> CameraMonitorSessions::runWebcamConfigure(ScreenRecorderManager& r) {
  auto& take = r.take();
  auto& c = take.cameras;
  c.webcamCapWatcher.reset();
  r.webcamFrameSize().reset();
  if (c.webcamSession) {
    auto stopped = SessionControl::stopSession(r, c.webcamSession);
    co_await stopped;
  }
  take.webcamDataOutput.clear();
  if (c.webcamDataOutput) c.webcamDataOutput->setSampleBufferDelegate({}, nullptr);
  c.webcamSession.reset();
  c.webcamDataOutput.reset();
  c.webcamDevice.reset();
  r.setWebcamPreviewSession(nullptr);
  r.setWebcamPreviewVisible(false);
  c.windows->orderOutFloatingPreviewWindow(r);
  take.webcamPreviewFeed->clear();

  const auto selected = r.selectedCameraDeviceID();
  if (!selected) co_return;
  std::shared_ptr<CaptureDevice> camera;
  for (const auto& d : r.availableCameraDevices()) {
    if (d && QString::fromStdString(d->uniqueID()) == *selected) {
      camera = d;
      break;
    }
  }
  if (!camera) co_return;
  if (!co_await r.requestCameraPermissionIfNeeded()) {
    r.setLastError(RecordingError::cameraAccessDenied().localizedDescription());
    co_return;
  }

  auto& capture = *r.platform()->capture;
  auto session = capture.makeSession();
  PlatformError error;
  auto input = capture.makeDeviceInput(camera, &error);
  if (!input) {
    r.setLastError(QString::fromStdString(error.description));
    co_return;
  }
  const std::string name = camera->localizedName();
  if (!session->canAddInput(*input)) {
    r.setLastError(
        RecordingError::cannotConfigureWriter("the webcam " + name + ": it couldn't be added to a capture session")
            .localizedDescription());
    co_return;
  }
  session->addInput(input);
  auto output = capture.makeVideoDataOutput();
  output->setSampleBufferDelegate(take.delegate(), r.webcamOutputQueue());
  if (!session->canAddOutput(*output)) {
    output->setSampleBufferDelegate({}, nullptr);
    r.setLastError(
        RecordingError::cannotConfigureWriter("the webcam " + name + "'s video output").localizedDescription());
    co_return;
  }
  session->addOutput(output);

  c.webcamSession = session;
  c.webcamDataOutput = output;
  c.webcamDevice = camera;
  take.webcamDataOutput.put(output);
  c.webcamCapWatcher = holdCameraFormat(r, session, camera, true);
  r.setWebcamPreviewSession(session);
  c.windows->showFloatingPreviewWindow(r, session);
}

void CameraMonitorSessions::reholdCameraFormats(ScreenRecorderManager& r, const QString& deviceID) {
  auto& c = r.take().cameras;
  const std::string uid = deviceID.toStdString();
  // Each old guard goes before the new format is held: a check of the old
  // one queued after the new hold would put the old format back.
  if (c.webcamDevice && c.webcamSession && c.webcamDevice->uniqueID() == uid) {
    c.webcamCapWatcher.reset();
    c.webcamCapWatcher = holdCameraFormat(r, c.webcamSession, c.webcamDevice, false);
  }
  for (const auto& rig : c.extraCameraRigs) {
    if (rig->device->uniqueID() != uid) continue;
    rig->capWatcher.reset();
    rig->capWatcher = holdCameraFormat(r, rig->session, rig->device, false);
  }
}

QCoro::Task<> CameraMonitorSessions::settled(ScreenRecorderManager& r) {
  auto& c = r.take().cameras;
  // A run of one chain may queue work on the other: wait until both are still.
  while (c.webcamConfigure.pending() || c.extraCameraReconcile.pending()) {
    auto webcam = c.webcamConfigure.idle();
    co_await webcam;
    auto extra = c.extraCameraReconcile.idle();
    co_await extra;
  }
}

void CameraWindows::showFloatingPreviewWindow(ScreenRecorderManager& r, const std::shared_ptr<CaptureSession>&) {
  r.setWebcamPreviewVisible(true);
}

QCoro::Task<> CameraMonitoringService::configureWebcamPreview(ScreenRecorderManager& r) {
  co_await CameraMonitorSessions::configureWebcamPreview(r);
}

void CameraMonitoringService::showFloatingPreviewWindow(ScreenRecorderManager& r) {
  auto& c = r.take().cameras;
  if (c.webcamSession) c.windows->showFloatingPreviewWindow(r, c.webcamSession);
}

void CameraMonitoringService::revealExtraCameraWindow(ScreenRecorderManager& r, const QUuid& id) {
  for (const auto& rig : r.take().cameras.extraCameraRigs) {
    if (rig->configID == id && rig->window) rig->window->reveal();
  }
}

void CameraMonitoringService::refreshFloatingPreviewContent(ScreenRecorderManager& r) {
  r.take().cameras.windows->refreshFloatingPreviewContent(r);
}

void CameraMonitoringService::refreshExtraCameraWindows(ScreenRecorderManager& r) {
  r.take().cameras.windows->refreshExtraCameraWindows(r);
}

std::optional<Rect> CameraMonitoringService::floatingPreviewWindowFrame(ScreenRecorderManager& r) {
  return r.take().cameras.windows->floatingPreviewWindowFrame(r);
}

void CameraMonitoringService::setFloatingPreviewWindowFrame(ScreenRecorderManager& r, const Rect& frame) {
  r.take().cameras.windows->setFloatingPreviewWindowFrame(r, frame);
}

void CameraMonitoringService::revealFloatingPreviewWindow(ScreenRecorderManager& r) {
  r.take().cameras.windows->revealFloatingPreviewWindow(r);
}

}  // namespace trovix
