#pragma once
#include <optional>
#include <qcoro/qcorotask.h>

#include "ScreenRecorder/audio_routing/SystemAudioRelay.h"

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
};

}  // namespace trovix
