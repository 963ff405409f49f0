#pragma once
#include <qcoro/qcorotask.h>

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
};

}  // namespace trovix
