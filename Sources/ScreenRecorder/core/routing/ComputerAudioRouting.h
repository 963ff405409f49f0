#pragma once
#include <QString>
#include <memory>
#include <optional>

#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"
#include "ScreenRecorder/core/services/RoutingService.h"

namespace trovix {

// Computer-audio routing in the recorder: while "Computer audio" is ticked the
// default output points at the companion device and a relay plays what arrives
// there on the device the user listens on; unticking, quitting or removal puts
// the output back. Main thread only. The relay lives across takes.
class ComputerAudioRouting final : public RoutingService {
 public:
  ~ComputerAudioRouting() override;
  static constexpr const char* kMismatchAdvice =
      " Trovix couldn't match the two, so computer audio is unavailable \u2014 set both to the same rate in your "
      "sound settings.";
  static constexpr const char* kRouteFailed =
      "Couldn't route computer audio to your output device, so it won't be recorded.";
  // How long the companion may take to follow the listening device's rate.
  static constexpr double kRateTimeoutSeconds = 2.0;
  // The default output left the companion and could not be put back; during a
  // take `others` (what it says of the other tracks once one of them stopped
  // too) stands in for "The other tracks are still recording".
  static QString outputLostDuringTakeSentence(const std::optional<QString>& others = std::nullopt);
  static constexpr const char* kOutputLost =
      "The default output moved away from Trovix Audio and couldn't be moved back, so computer audio won't be "
      "recorded. Untick Computer audio and tick it again.";
  static constexpr const char* kInstallFailed = "Couldn't install Trovix Audio, so computer audio can't be recorded: ";

  QCoro::Task<> startSystemAudioRelayIfNeeded(ScreenRecorderManager& recorder) override;
  void stopSystemAudioRelay(ScreenRecorderManager& recorder) override;
  QCoro::Task<> installCompanionIfMissing(ScreenRecorderManager& recorder) override;
  bool outputLeftCompanion(const ScreenRecorderManager&) const override { return outputLeftCompanion_; }
  bool isRelayRunning(const ScreenRecorderManager&) const override { return relay_ != nullptr; }
  const SystemAudioRelay* systemAudioRelay(const ScreenRecorderManager&) const override { return relay_.get(); }
  std::optional<SystemAudioRelay::Telemetry> lastRelayTelemetry(const ScreenRecorderManager&) const override {
    return lastRelayTelemetry_;
  }
  std::optional<AudioObjectID> outputDeviceBeforeRecording(const ScreenRecorderManager&) const override {
    return outputDeviceBeforeRecording_;
  }

 private:
  void fail(ScreenRecorderManager& recorder, const QString& message);
  // The sentence telling that computer audio stopped being recorded during
  // the take, which notes it stopped.
  static QString outputLostDuringTake(ScreenRecorderManager& recorder);
  // While a relay runs, a default output that leaves the companion is put
  // back, and the device it went to becomes the listening device.
  void watchDefaultOutput(ScreenRecorderManager& recorder);
  void unwatchDefaultOutput();
  void defaultOutputChanged(ScreenRecorderManager& recorder);
  void moveRelayTo(ScreenRecorderManager& recorder, AudioObjectID listening);

  std::unique_ptr<SystemAudioRelay> relay_;
  std::shared_ptr<AudioHardware> watchedHardware_;
  std::optional<AudioHardware::ListenerToken> outputListener_;
  bool outputLeftCompanion_ = false;
  std::optional<SystemAudioRelay::Telemetry> lastRelayTelemetry_;
  std::optional<AudioObjectID> outputDeviceBeforeRecording_;
};

}  // namespace trovix
