#include "ScreenRecorder/core/routing/ComputerAudioRouting.h"

#include <QPointer>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/CompanionDevice.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

QCoro::Task<> ComputerAudioRouting::startSystemAudioRelayIfNeeded(ScreenRecorderManager& recorder) {
  if (relay_ || !recorder.captureSystemAudioForDaw()) co_return;
  QPointer<ScreenRecorderManager> self(&recorder);
  const auto hardware = recorder.platform()->audio;
  auto& hw = *hardware;

  const auto companion = SystemOutputRouter::deviceID(hw, CompanionDevice::kUID);
  if (!companion) co_return;
  std::optional<AudioObjectID> listening;
  if (const auto& uid = recorder.systemAudioMonitorUID()) {
    // The chosen device or nothing: no fall-back to the default output.
    listening = SystemOutputRouter::deviceID(hw, uid->toStdString());
  } else {
    listening = hw.defaultOutputDevice();
  }
  if (!listening || *listening == AudioHardware::kUnknownObject || *listening == *companion) co_return;

  // The outcome is judged by the relay's own rate check below.
  const double rate = hw.nominalSampleRate(*listening).value_or(0);
  co_await SystemAudioRelay::setSampleRate(hardware, rate, *companion, kRateTimeoutSeconds);
  // Meanwhile the box may have been unticked, or another start may have won.
  if (!self || relay_ || !recorder.captureSystemAudioForDaw()) co_return;

  const auto switched = SystemOutputRouter::switchToVirtualDevice(hw);
  AudioObjectID previous = *listening;
  switch (switched.outcome) {
    case SystemOutputRouter::Switch::Outcome::switched:
      previous = *switched.previous;
      break;
    case SystemOutputRouter::Switch::Outcome::alreadyOnCompanion:
      SystemOutputRouter::noteRestoreTarget(hw, *listening);
      break;
    case SystemOutputRouter::Switch::Outcome::failed:
      // Sound would keep playing past the companion: nothing to record.
      Defaults::standard().remove(QString::fromLatin1(SystemOutputRouter::kPendingRestoreKey));
      fail(recorder, QString::fromUtf8(kRouteFailed));
      co_return;
  }
  outputDeviceBeforeRecording_ = previous;

  auto relay = std::make_unique<SystemAudioRelay>(hardware, *companion, *listening, recorder.lowLatencyMonitoring());
  const auto mismatch = relay->rateMismatch();
  if (relay->start()) {
    relay_ = std::move(relay);
    recorder.setIsHoldingAudioRouting(true);
    ScreenRecorderManager::healthLog().info("Computer audio relay started: %s",
                                            relay_->telemetry().summary().c_str());
    co_return;
  }
  hw.setDefaultOutputDevice(previous);
  Defaults::standard().remove(QString::fromLatin1(SystemOutputRouter::kPendingRestoreKey));
  outputDeviceBeforeRecording_.reset();
  relay.reset();  // removes whatever the failed start registered, here on the main thread
  fail(recorder, mismatch ? QString::fromStdString(*mismatch) + QString::fromUtf8(kMismatchAdvice)
                          : QString::fromUtf8(kRouteFailed));
}

void ComputerAudioRouting::fail(ScreenRecorderManager& recorder, const QString& message) {
  ScreenRecorderManager::healthLog().error("Computer audio relay did not start: %s", message.toUtf8().constData());
  recorder.setLastError(message);
}

void ComputerAudioRouting::stopSystemAudioRelay(ScreenRecorderManager& recorder) {
  lastRelayTelemetry_ = relay_ ? std::optional(relay_->telemetry()) : std::nullopt;
  if (relay_) {
    // The procs are stopped and removed here, before the relay is freed.
    relay_->stop();
    ScreenRecorderManager::healthLog().info("Computer audio relay stopped: %s", lastRelayTelemetry_->summary().c_str());
    relay_.reset();
  }
  recorder.setIsHoldingAudioRouting(false);
  if (auto moved = SystemOutputRouter::restore(*recorder.platform()->audio, outputDeviceBeforeRecording_)) {
    ScreenRecorderManager::healthLog().info("The output device to return to is gone; output moved to %s",
                                            moved->deviceName.c_str());
  }
  outputDeviceBeforeRecording_.reset();
}

QCoro::Task<> ScreenRecorderManager::rebuildDawPreview() {
  if (isRecording_) co_return;
  take().monitors.dawPreviewDeviceID.reset();
  co_await services_.monitoring->configureDawPreview(*this);
}

}  // namespace trovix
