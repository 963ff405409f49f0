#pragma once
#include <QString>
#include <QUuid>
#include <optional>
#include <qcoro/qcorotask.h>

#include "Platform/capture/DeviceNotifications.h"
#include "Platform/screen/Geometry.h"

namespace trovix {

class ScreenRecorderManager;

// What the recorder asks of the previews, monitor sessions and health checks.
// Every member runs on the main thread. The defaults do nothing (no sessions,
// no windows); the monitoring implementation replaces them.
class MonitoringService {
 public:
  virtual ~MonitoringService() = default;

  // Monitor sessions: keep each on its chosen device.
  virtual QCoro::Task<> configureMicPreview(ScreenRecorderManager&) { co_return; }
  virtual QCoro::Task<> configureDawPreview(ScreenRecorderManager&) { co_return; }
  virtual QCoro::Task<> configureExtraPreviews(ScreenRecorderManager&) { co_return; }
  virtual QCoro::Task<> configureWebcamPreview(ScreenRecorderManager&) { co_return; }
  // Publishes a new routing snapshot to the audio callback; never blocks.
  virtual void syncRoutingCache(ScreenRecorderManager&) {}
  // Queues one reconcile of the running extra cameras behind the previous one.
  virtual void scheduleExtraCameraReconcile(ScreenRecorderManager&) {}

  // Floating previews.
  virtual void refreshFloatingPreviewContent(ScreenRecorderManager&) {}
  virtual void refreshExtraCameraWindows(ScreenRecorderManager&) {}
  // The main camera's floating window frame (bottom-up points), when it exists.
  virtual std::optional<Rect> floatingPreviewWindowFrame(ScreenRecorderManager&) { return std::nullopt; }
  virtual void setFloatingPreviewWindowFrame(ScreenRecorderManager&, const Rect&) {}
  // Makes the main camera's floating window opaque and clickable again.
  virtual void revealFloatingPreviewWindow(ScreenRecorderManager&) {}
  // Creates the window once if needed, shows the session's preview in it,
  // orders it front and sets webcamPreviewVisible.
  virtual void showFloatingPreviewWindow(ScreenRecorderManager&) {}
  // The running extra camera of that row: whether there is one, and bringing its
  // window back (opaque, clickable, in front without becoming key).
  virtual bool hasExtraCameraRig(ScreenRecorderManager&, const QUuid&) { return false; }
  virtual void revealExtraCameraWindow(ScreenRecorderManager&, const QUuid&) {}
  // Re-applies the best format of every open camera on that device after its
  // resolution choice changed (main camera first, then extra cameras).
  virtual void reholdCameraFormats(ScreenRecorderManager&, const QString& /*deviceID*/) {}

  // Device, session and clock events.
  // The rest of a real inventory change after the lists were refreshed:
  // clearing choices whose device went, reconciling extra cameras.
  virtual void deviceInventoryChanged(ScreenRecorderManager&) {}
  virtual void handleDeviceDisconnected(ScreenRecorderManager&, const DeviceNotification&) {}
  virtual void handleCaptureSessionRuntimeError(ScreenRecorderManager&, const DeviceNotification&) {}
  virtual void handleSystemOutputClockChanged(ScreenRecorderManager&);

  // Health and diagnostics.
  virtual void startAudioHealthWatchdog(ScreenRecorderManager&) {}
  virtual QString diagnosticsReport(const ScreenRecorderManager&) { return {}; }
};

}  // namespace trovix
