#include "ScreenRecorder/core/services/RecorderServices.h"

#include <QApplication>

#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/core/services/CrashReports.h"

namespace trovix {

RecorderServices& RecorderServices::completed() {
  // The capture-area overlays are windows: only a widget application gets
  // them; elsewhere (command-line runs, tests) the overlays do nothing.
  if (!overlays) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      overlays = std::make_shared<CaptureAreaControl>();
    } else {
      overlays = std::make_shared<OverlayService>();
    }
  }
  // The real monitor sessions (audio and cameras) unless a caller brings its own.
  if (!monitoring) monitoring = std::make_shared<CameraMonitoringService>();
  if (!routing) routing = std::make_shared<RoutingService>();
  if (!shell) shell = std::make_shared<ShellService>();
  return *this;
}

void MonitoringService::handleSystemOutputClockChanged(ScreenRecorderManager& recorder) {
  recorder.refreshSystemOutputStatus();
}

std::optional<QString> ShellService::latestCrashReport(int maxCharacters) {
  return CrashReports::latestCrashReport(maxCharacters);
}

}  // namespace trovix
