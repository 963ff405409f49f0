#include "ScreenRecorder/core/routing/ComputerAudioRouting.h"

#include <QPointer>

#include "Platform/dispatch/QueueTasks.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/audio_routing/CompanionDevice.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"
#include "ScreenRecorder/core/manager/LaunchOutputRepair.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"
#include "ScreenRecorder/core/monitoring/TakeTracks.h"
#include "ScreenRecorder/core/take/RecorderTake.h"

namespace trovix {

QCoro::Task<> ComputerAudioRouting::startSystemAudioRelayIfNeeded(ScreenRecorderManager& recorder) {
  if (relay_ || !recorder.captureSystemAudioForDaw()) co_return;
  QPointer<ScreenRecorderManager> self(&recorder);
  // A default output the launch finds on the companion is a leftover, put
  // right before anything is routed; once this run has routed, it is its own.
  auto repaired = LaunchOutputRepair::done(recorder);
  co_await repaired;
  if (!self || relay_ || !recorder.captureSystemAudioForDaw()) co_return;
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
  // Made before it is awaited: GCC 12 destroys the temporaries of a co_await
  // expression twice (here the hardware's copy, one reference too few).
  auto setting = SystemAudioRelay::setSampleRate(hardware, rate, *companion, kRateTimeoutSeconds);
  co_await std::move(setting);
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
    watchDefaultOutput(recorder);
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

QString ComputerAudioRouting::outputLostDuringTakeSentence(const std::optional<QString>& others) {
  QString rest = others.value_or(QStringLiteral("the other tracks are still recording"));
  rest[0] = rest[0].toUpper();
  return "The default output moved away from Trovix Audio mid-recording and couldn't be moved back, so computer audio "
         "stopped being recorded. " +
         rest + ".";
}

QString ComputerAudioRouting::outputLostDuringTake(ScreenRecorderManager& recorder) {
  return outputLostDuringTakeSentence(
      TakeTracks::stopped(recorder, {TakeTracks::daw(recorder)}, StoppedTracks::Voice::stillRecording));
}

void ComputerAudioRouting::stopSystemAudioRelay(ScreenRecorderManager& recorder) {
  unwatchDefaultOutput();
  outputLeftCompanion_ = false;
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

ComputerAudioRouting::~ComputerAudioRouting() { unwatchDefaultOutput(); }

QCoro::Task<> ComputerAudioRouting::installCompanionIfMissing(ScreenRecorderManager& recorder) {
  const auto hardware = recorder.platform()->audio;
  if (CompanionDevice::isInstalled(*hardware)) co_return;
  QPointer<ScreenRecorderManager> self(&recorder);
  struct Outcome {
    std::optional<bool> installed;
    std::string error;
  };
  // Writing the configuration and waiting for the server: off the main
  // thread. The task is made before it is awaited: GCC 12 destroys the
  // captures of a lambda inside a co_await expression twice (the hardware's
  // reference would be given back once too often).
  auto installing = runDetachedTask([hardware] {
    Outcome o;
    o.installed = CompanionDevice::install(*hardware, &o.error);
    return o;
  });
  const Outcome outcome = co_await installing;
  // A system with no way to install it: the window says the driver is missing.
  if (!self || !outcome.installed) co_return;
  if (!*outcome.installed) {
    fail(recorder, QString::fromUtf8(kInstallFailed) + QString::fromStdString(outcome.error));
    co_return;
  }
  ScreenRecorderManager::healthLog().info("Installed Trovix Audio for this user");
  // Listed at once, so the relay and the computer-audio session find it now.
  recorder.refreshAudioDevices();
  recorder.setSystemAudioDriverInstalled(CompanionDevice::isInstalled(*hardware));
}

void ComputerAudioRouting::watchDefaultOutput(ScreenRecorderManager& recorder) {
  unwatchDefaultOutput();
  watchedHardware_ = recorder.platform()->audio;
  QPointer<ScreenRecorderManager> self(&recorder);
  outputListener_ = watchedHardware_->addPropertyListener(
      AudioHardware::kSystemObject, AudioHardware::Property::DefaultOutputDevice, [this, self] {
        if (self) defaultOutputChanged(*self);
      });
}

void ComputerAudioRouting::unwatchDefaultOutput() {
  if (outputListener_ && watchedHardware_) watchedHardware_->removePropertyListener(*outputListener_);
  outputListener_.reset();
  watchedHardware_.reset();
}

void ComputerAudioRouting::defaultOutputChanged(ScreenRecorderManager& recorder) {
  if (!relay_ || !watchedHardware_) return;
  auto& hw = *watchedHardware_;
  const AudioObjectID companion = relay_->sourceDevice();
  const auto now = hw.defaultOutputDevice();
  if (now == companion) return;
  // What is played now goes past the companion, so computer audio would record
  // silence: the default goes back to the companion.
  if (!hw.setDefaultOutputDevice(companion)) {
    if (outputLeftCompanion_) return;
    outputLeftCompanion_ = true;
    ScreenRecorderManager::healthLog().error("The default output left Trovix Audio and could not be moved back");
    recorder.setLastError(recorder.isRecording() ? outputLostDuringTake(recorder) : QString::fromUtf8(kOutputLost));
    return;
  }
  outputLeftCompanion_ = false;
  const bool elsewhere = now && *now != AudioHardware::kUnknownObject && *now != relay_->outputDevice();
  ScreenRecorderManager::healthLog().info(
      "The default output moved to %s; moved back to Trovix Audio",
      now ? SystemOutputRouter::name(hw, *now).value_or("an unnamed device").c_str() : "no device");
  // The device the user (or the system) moved to is where they want to hear
  // it, unless they chose a listening device of their own.
  if (elsewhere && !recorder.systemAudioMonitorUID()) moveRelayTo(recorder, *now);
}

void ComputerAudioRouting::moveRelayTo(ScreenRecorderManager& recorder, AudioObjectID listening) {
  auto& hw = *watchedHardware_;
  const AudioObjectID companion = relay_->sourceDevice();
  const AudioObjectID before = relay_->outputDevice();
  // One relay serves one run: a new one plays on the new device. The old one
  // stops first, so the companion's buffer size it changed is put back before
  // the new one reads it.
  lastRelayTelemetry_ = relay_->telemetry();
  relay_->stop();
  relay_.reset();
  for (const AudioObjectID target : {listening, before}) {
    auto relay = std::make_unique<SystemAudioRelay>(watchedHardware_, companion, target,
                                                    recorder.lowLatencyMonitoring());
    if (!relay->start()) continue;
    relay_ = std::move(relay);
    if (target == listening) {
      outputDeviceBeforeRecording_ = listening;
      SystemOutputRouter::noteRestoreTarget(hw, listening);
    }
    ScreenRecorderManager::healthLog().info("Computer audio relay now plays on %s: %s",
                                            SystemOutputRouter::name(hw, target).value_or("an unnamed device").c_str(),
                                            relay_->telemetry().summary().c_str());
    return;
  }
  // Nothing can play what reaches the companion: routing ends.
  const bool recording = recorder.isRecording();
  stopSystemAudioRelay(recorder);
  fail(recorder, recording ? outputLostDuringTake(recorder) : QString::fromUtf8(kRouteFailed));
}

QCoro::Task<> ScreenRecorderManager::rebuildDawPreview() {
  // Not while a take starts or stops either: the rebuild stops the session
  // first, and one that found the take running by the time that stop came
  // back built no new one, leaving the take without computer audio.
  if (isRecording_ || isBusy_) co_return;
  take().monitors.dawPreviewDeviceID.reset();
  co_await services_.monitoring->configureDawPreview(*this);
}

}  // namespace trovix
