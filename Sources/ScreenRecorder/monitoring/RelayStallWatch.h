#pragma once
#include <cstdint>
#include <optional>

namespace trovix {

// The computer-audio relay's I/O-cycle counters (source device, output
// device), read together under the relay's lock, and whether the two devices
// run at different nominal rates.
struct RelayIOCounters {
  int64_t source = 0;
  int64_t output = 0;
  bool rateMismatch = false;
};

// The health rule of the computer-audio relay: both counters must move
// between two ticks and the rates must agree. Two bad comparisons in a row
// are acted on: a restart while idle (at most three until it is healthy
// again), one sentence while a take runs. The first tick after a start or a
// restart only takes a sample.
class RelayStallWatch {
 public:
  static constexpr int kMaxRestarts = 3;

  enum class Action { none, warnRecording, restart };
  struct Decision {
    Action action = Action::none;
    int attempt = 0;        // restart: its number, 1 to 3
    bool stalled = false;   // a second bad comparison (logged, whatever the action)
    bool mismatch = false;
    bool sourceAdvanced = false;
    bool outputAdvanced = false;
  };

  // `counters` is nothing when no relay runs.
  Decision check(const std::optional<RelayIOCounters>& counters, bool recording);
  // A restart ended: the next tick takes a fresh sample.
  void restarted() { sample_.reset(); }
  static bool givesUp(bool relayNow, int attempt) { return !relayNow && attempt >= kMaxRestarts; }

  int attempts() const { return attempts_; }
  int stalledChecks() const { return stalledChecks_; }
  bool warnedWhileRecording() const { return warned_; }
  bool hasSample() const { return sample_.has_value(); }

 private:
  struct Sample {
    int64_t source;
    int64_t output;
  };
  std::optional<Sample> sample_;
  int stalledChecks_ = 0;
  int attempts_ = 0;
  bool warned_ = false;
};

}  // namespace trovix
