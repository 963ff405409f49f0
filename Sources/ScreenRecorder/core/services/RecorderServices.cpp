#include "ScreenRecorder/core/services/RecorderServices.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/HealthMonitoringService.h"
#include "ScreenRecorder/core/services/CrashReports.h"

namespace trovix {

RecorderServices& RecorderServices::completed() {
  if (!overlays) overlays = std::make_shared<OverlayService>();
  // The real monitor sessions, device events, health watchdog and diagnostics
  // unless a caller brings its own.
  if (!monitoring) monitoring = std::make_shared<HealthMonitoringService>();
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

ShellService::AppIdentity ShellService::appIdentity() {
  AppIdentity id;
  const QString version = QCoreApplication::applicationVersion();
  id.appVersion = version.isEmpty() ? QStringLiteral("?") : version;
  id.buildVersion = QStringLiteral("?");
  id.osName = QSysInfo::prettyProductName();
  id.osVersion = QStringLiteral("kernel ") + QSysInfo::kernelVersion();
  QFile product(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
  QString model;
  if (product.open(QIODevice::ReadOnly)) model = QString::fromUtf8(product.readAll()).trimmed();
  id.hardwareModel = model.isEmpty() ? QStringLiteral("unknown") : model;
  return id;
}

}  // namespace trovix
