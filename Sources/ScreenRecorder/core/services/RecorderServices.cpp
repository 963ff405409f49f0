#include "ScreenRecorder/core/services/RecorderServices.h"

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/core/services/CrashReports.h"

namespace trovix {

RecorderServices& RecorderServices::completed() {
  if (!overlays) overlays = std::make_shared<OverlayService>();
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
