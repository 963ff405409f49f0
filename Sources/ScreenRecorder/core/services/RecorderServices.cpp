#include "ScreenRecorder/core/services/RecorderServices.h"

#include <QCoreApplication>
#include <QVariant>

#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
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

std::vector<std::pair<QString, QString>> RoutingService::availableOutputs() const {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& o : SystemOutputRouter::availableOutputs())
    out.emplace_back(QString::fromStdString(o.uid), QString::fromStdString(o.name));
  return out;
}

QString ShellService::appVersion() const {
  const QString v = QCoreApplication::applicationVersion();
  return v.isEmpty() ? QStringLiteral("?") : v;
}

QString ShellService::buildVersion() const {
  const QString v = qApp ? qApp->property("buildVersion").toString() : QString();
  return v.isEmpty() ? QStringLiteral("?") : v;
}

std::optional<QString> ShellService::latestCrashReport(int maxCharacters) {
  return CrashReports::latestCrashReport(maxCharacters);
}

}  // namespace trovix
