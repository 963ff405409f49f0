#pragma once
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/core/monitoring/DeviceEvents.h"
#include "ScreenRecorder/core/monitoring/DiagnosticsReport.h"
#include "ScreenRecorder/core/monitoring/HealthWatchdog.h"

namespace trovix {

// The whole monitoring: the audio and camera monitor sessions, the device,
// session and clock events, the health watchdog and the diagnostics text.
class HealthMonitoringService : public CameraMonitoringService {
 public:
  void deviceInventoryChanged(ScreenRecorderManager& r) override { DeviceEvents::deviceInventoryChanged(r); }
  void handleDeviceDisconnected(ScreenRecorderManager& r, const DeviceNotification& n) override {
    DeviceEvents::handleDeviceDisconnected(r, n);
  }
  void handleCaptureSessionRuntimeError(ScreenRecorderManager& r, const DeviceNotification& n) override {
    DeviceEvents::handleCaptureSessionRuntimeError(r, n);
  }
  void startAudioHealthWatchdog(ScreenRecorderManager& r) override { HealthWatchdog::start(r); }
  QString diagnosticsReport(const ScreenRecorderManager& r) override {
    return DiagnosticsReport::text(DiagnosticsReport::gather(r));
  }
};

}  // namespace trovix
