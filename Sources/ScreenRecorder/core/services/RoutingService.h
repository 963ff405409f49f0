#pragma once
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"
#include "ScreenRecorder/monitoring/RelayStallWatch.h"

namespace trovix {

class ScreenRecorderManager;

// What the recorder asks of the computer-audio routing (the relay from the
// companion device to the listening device). The default never routes: no
// relay ever runs. The routing implementation replaces it.
class RoutingService {
 public:
  virtual ~RoutingService() = default;
  // Starts the relay when "Computer audio" is ticked, none runs and the
  // companion device exists. Afterwards a relay is running exactly when routing
  // works. Never fails.
  virtual QCoro::Task<> startSystemAudioRelayIfNeeded(ScreenRecorderManager&) { co_return; }
  // Stops the relay (restoring the default output). Nothing when none runs.
  virtual void stopSystemAudioRelay(ScreenRecorderManager&) {}
  // When the companion device is missing, installs it where the system allows
  // (loaded now and kept for the next login); a failure is said in lastError.
  virtual QCoro::Task<> installCompanionIfMissing(ScreenRecorderManager&) { co_return; }
  // The default output moved away from the companion during routing and could
  // not be put back: what is played no longer reaches computer audio.
  virtual bool outputLeftCompanion(const ScreenRecorderManager&) const { return false; }
  // Whether a relay runs (the recorder's `systemAudioRelay` is set).
  virtual bool isRelayRunning(const ScreenRecorderManager&) const { return false; }

  // The running relay (for its counters), none while not routing.
  virtual const SystemAudioRelay* systemAudioRelay(const ScreenRecorderManager&) const { return nullptr; }
  // The snapshot taken when a relay was last stopped.
  virtual std::optional<SystemAudioRelay::Telemetry> lastRelayTelemetry(const ScreenRecorderManager&) const {
    return std::nullopt;
  }
  // The default output to put back when routing ends.
  virtual std::optional<AudioObjectID> outputDeviceBeforeRecording(const ScreenRecorderManager&) const {
    return std::nullopt;
  }

  // What the health watchdog, the diagnostics and the window read of the
  // relay, from the two above.
  // The running relay's two I/O-cycle counters and its rate agreement; nothing
  // when no relay runs.
  virtual std::optional<RelayIOCounters> relayIOCounters(const ScreenRecorderManager& r) const;
  // The running relay's telemetry summary; nothing when no relay runs.
  virtual std::optional<QString> relayTelemetrySummary(const ScreenRecorderManager& r) const;
  // The summary kept from the last relay that ran; nothing when none ran.
  virtual std::optional<QString> lastRelayTelemetrySummary(const ScreenRecorderManager& r) const;
  // The name of the device the running relay plays to; nothing when no relay
  // runs or the name cannot be read.
  virtual std::optional<QString> relayOutputDeviceName(const ScreenRecorderManager& r) const;
  // The devices the user can listen on: (uid, name) in the system's order.
  virtual std::vector<std::pair<QString, QString>> availableOutputs() const;
};

}  // namespace trovix
