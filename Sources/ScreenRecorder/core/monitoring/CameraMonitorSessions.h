#pragma once
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "ScreenRecorder/core/monitoring/AudioMonitorSessions.h"

namespace trovix {

class ScreenRecorderManager;

// The always-running cameras: the main webcam's session and the extra camera
// rigs. Every operation runs on the main thread; sessions start and stop and
// formats are held on the session-control queue.
struct CameraMonitorSessions {
  // Rebuilds the main webcam's session for `selectedCameraDeviceID`. Runs are
  // chained: this one starts after every earlier run has finished, and the
  // call resumes when it has finished. Failures end in lastError.
  static QCoro::Task<> configureWebcamPreview(ScreenRecorderManager& recorder);

  // Queues one reconcile run of the extra cameras behind every earlier one.
  static void scheduleExtraCameraReconcile(ScreenRecorderManager& recorder);
  // One run: tears down rigs that no longer fit their row or device, builds
  // the missing ones, puts the rigs in row order. Does nothing while a take
  // runs or a starting take has read the cameras. Called only from the chain.
  static QCoro::Task<> reconcileExtraCameras(ScreenRecorderManager& recorder);

  // Resumed once no webcam set-up and no reconcile run is queued or running
  // (the take start waits for this before it reads the cameras).
  static QCoro::Task<> settled(ScreenRecorderManager& recorder);

  // Holds the format again on every open camera of that device (main webcam
  // first) without restarting its session.
  static void reholdCameraFormats(ScreenRecorderManager& recorder, const QString& deviceID);
  static bool hasExtraCameraRig(ScreenRecorderManager& recorder, const QUuid& configID);

  // The queue label of an extra camera.
  static std::string extraCameraQueueLabel(const std::string& uniqueID) {
    return "com.screenrecorder.extraCamera." + uniqueID;
  }

 private:
  static QCoro::Task<> runWebcamConfigure(ScreenRecorderManager& recorder);
};

// The monitoring service with the real audio and camera monitor sessions;
// window calls go to the cameras' CameraWindows.
class CameraMonitoringService : public AudioMonitoringService {
 public:
  QCoro::Task<> configureWebcamPreview(ScreenRecorderManager& r) override;
  void scheduleExtraCameraReconcile(ScreenRecorderManager& r) override {
    CameraMonitorSessions::scheduleExtraCameraReconcile(r);
  }
  void showFloatingPreviewWindow(ScreenRecorderManager& r) override;
  bool hasExtraCameraRig(ScreenRecorderManager& r, const QUuid& id) override {
    return CameraMonitorSessions::hasExtraCameraRig(r, id);
  }
  void revealExtraCameraWindow(ScreenRecorderManager& r, const QUuid& id) override;
  void refreshFloatingPreviewContent(ScreenRecorderManager& r) override;
  void refreshExtraCameraWindows(ScreenRecorderManager& r) override;
  std::optional<Rect> floatingPreviewWindowFrame(ScreenRecorderManager& r) override;
  void setFloatingPreviewWindowFrame(ScreenRecorderManager& r, const Rect& frame) override;
  void revealFloatingPreviewWindow(ScreenRecorderManager& r) override;
  void reholdCameraFormats(ScreenRecorderManager& r, const QString& deviceID) override {
    CameraMonitorSessions::reholdCameraFormats(r, deviceID);
  }
};

}  // namespace trovix
