#include "ScreenRecorder/core/services/RecorderServices.h"

#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/CameraMonitorSessions.h"
#include "ScreenRecorder/audio_routing/SystemOutputClockWatcher.h"
#include "ScreenRecorder/core/routing/ComputerAudioRouting.h"
#include "ScreenRecorder/core/take/RecorderTake.h"
#include "ScreenRecorder/core/services/CrashReports.h"

namespace trovix {

RecorderServices& RecorderServices::completed() {
  if (!overlays) overlays = std::make_shared<OverlayService>();
  // The real monitor sessions (audio and cameras) unless a caller brings its own.
  if (!monitoring) monitoring = std::make_shared<CameraMonitoringService>();
  // The real computer-audio routing unless a caller brings its own.
  if (!routing) routing = std::make_shared<ComputerAudioRouting>();
  if (!shell) shell = std::make_shared<ShellService>();
  return *this;
}

void MonitoringService::handleSystemOutputClockChanged(ScreenRecorderManager& recorder) {
  recorder.refreshSystemOutputStatus();
  if (!recorder.isRecording()) return;
  const auto& atStart = recorder.take().outputClockAtRecordingStart;
  if (!atStart) return;
  const auto now = SystemOutputClockWatcher::current(*recorder.platform()->audio);
  if (!now) return;
  // Always against the clock at the start: a later change that still differs
  // says it again.
  if (auto sentence = SystemOutputClockWatcher::changeSentence(*atStart, *now)) {
    recorder.setLastError(QString::fromStdString(*sentence));
  }
}

std::optional<QString> ShellService::latestCrashReport(int maxCharacters) {
  return CrashReports::latestCrashReport(maxCharacters);
}

}  // namespace trovix
