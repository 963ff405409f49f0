#include "ScreenRecorder/core/services/RecorderServices.h"

#include <QApplication>
#include <QSysInfo>
#include <QVariant>

#include "Platform/capture/Platform.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraPreviewWindows.h"
#include "ScreenRecorder/core/monitoring/HealthMonitoringService.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/core/routing/ComputerAudioRouting.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/services/CrashReports.h"
#include "ScreenRecorder/shell/BuildFacts.h"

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
  // The real monitor sessions, device events, health watchdog and diagnostics
  // unless a caller brings its own.
  if (!monitoring) monitoring = std::make_shared<HealthMonitoringService>();
  // The real computer-audio routing unless a caller brings its own.
  if (!routing) routing = std::make_shared<ComputerAudioRouting>();
  if (!shell) shell = std::make_shared<ShellService>();
  // The cameras' preview windows, in a widget application.
  if (!cameraWindows && qobject_cast<QApplication*>(QCoreApplication::instance()))
    cameraWindows = std::make_shared<CameraPreviewWindows>();
  return *this;
}

void MonitoringService::handleSystemOutputClockChanged(ScreenRecorderManager& recorder) {
  recorder.refreshSystemOutputStatus();
  if (!recorder.isRecording()) return;
  const auto& atStart = recorder.take().outputClockAtRecordingStart;
  if (!atStart) return;
  // The routing said computer audio stopped, or another track of the take
  // stopped: the recording is affected, and the window keeps saying which.
  if (recorder.services().routing->outputLeftCompanion(recorder)) return;
  if (!recorder.take().health.stoppedTracks.empty()) return;
  const auto now = SystemOutputClockWatcher::current(*recorder.platform()->audio);
  if (!now) return;
  // Always against the clock at the start: a later change that still differs
  // says it again.
  if (auto sentence = SystemOutputClockWatcher::changeSentence(*atStart, *now)) {
    recorder.setLastError(QString::fromStdString(*sentence));
  }
}

std::optional<RelayIOCounters> RoutingService::relayIOCounters(const ScreenRecorderManager& r) const {
  const SystemAudioRelay* relay = systemAudioRelay(r);
  if (!relay) return std::nullopt;
  const auto counts = relay->ioCounts();
  return RelayIOCounters{counts.source, counts.output, relay->rateMismatch().has_value()};
}

std::optional<QString> RoutingService::relayTelemetrySummary(const ScreenRecorderManager& r) const {
  const SystemAudioRelay* relay = systemAudioRelay(r);
  if (!relay) return std::nullopt;
  return QString::fromStdString(relay->telemetry().summary());
}

std::optional<QString> RoutingService::lastRelayTelemetrySummary(const ScreenRecorderManager& r) const {
  if (auto last = lastRelayTelemetry(r)) return QString::fromStdString(last->summary());
  return std::nullopt;
}

std::optional<QString> RoutingService::relayOutputDeviceName(const ScreenRecorderManager& r) const {
  const SystemAudioRelay* relay = systemAudioRelay(r);
  if (!relay) return std::nullopt;
  if (auto name = Platform::audio().deviceName(relay->outputDevice())) return QString::fromStdString(*name);
  return std::nullopt;
}

std::vector<std::pair<QString, QString>> RoutingService::availableOutputs() const {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& o : SystemOutputRouter::availableOutputs())
    out.emplace_back(QString::fromStdString(o.uid), QString::fromStdString(o.name));
  return out;
}

QString ShellService::appVersion() const { return BuildFacts::current().appVersion; }

QString ShellService::buildVersion() const { return BuildFacts::current().buildVersion; }

std::optional<QString> ShellService::reportURL(ReportRoute route) {
  const auto r = route == ReportRoute::button  ? BetaFeedback::Route::button
                 : route == ReportRoute::crash ? BetaFeedback::Route::crash
                                               : BetaFeedback::Route::afterTake;
  if (auto url = BetaFeedback::reportURL(r)) return url->toString(QUrl::FullyEncoded);
  return std::nullopt;
}

bool ShellService::showsBetaBadge() const { return BetaFeedback::showsBetaBadge(); }

std::optional<QString> ShellService::latestCrashReport(int maxCharacters) {
  return CrashReports::latestCrashReport(maxCharacters);
}

ShellService::AppIdentity ShellService::appIdentity() {
  const auto& facts = BuildFacts::current();
  AppIdentity id;
  id.appVersion = facts.appVersion;
  id.buildVersion = facts.buildVersion;
  id.osName = QSysInfo::prettyProductName();
  id.osVersion = QStringLiteral("kernel ") + QSysInfo::kernelVersion();
  id.hardwareModel = facts.hardwareModel;
  return id;
}

}  // namespace trovix
