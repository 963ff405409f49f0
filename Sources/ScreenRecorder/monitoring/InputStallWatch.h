#pragma once
#include <cstdint>
#include <optional>

namespace trovix {

// What the watchdog sees of one always-running audio input at a tick.
struct InputReading {
  bool hasSession = false;  // a monitor session exists
  double stallSeconds = 0;  // since the last sign of life (a buffer, or a rebuild's restart)
  uint64_t buffers = 0;     // buffers the source has delivered so far (never goes back)
  bool recording = false;
};

// The health rule of one audio input (the microphone or the DAW track): a
// source silent for more than 4 s is rebuilt while idle, at most three times
// until it delivers again, and reported once while a take runs.
//
// A rebuild restarts the source's clock of life, so the readings right after
// it are short without a single buffer having come: that is a grace period,
// not recovery. The watch tells them apart by the buffer count: the attempts
// go back to 0 only when a buffer arrived after the last rebuild began.
class InputStallWatch {
 public:
  static constexpr double kStallSeconds = 4.0;
  static constexpr int kMaxRebuilds = 3;

  enum class Action { none, warnRecording, rebuild };
  struct Decision {
    Action action = Action::none;
    int attempt = 0;  // rebuild: its number, 1 to 3
  };

  Decision check(const InputReading& reading);

  // After a rebuild ended: true when it was the last allowed one and left no session.
  static bool givesUp(bool hasSessionNow, int attempt) { return !hasSessionNow && attempt >= kMaxRebuilds; }

  int attempts() const { return attempts_; }
  bool warnedWhileRecording() const { return warned_; }
  // Whether a reading of `seconds` counts as a stall (compared at microsecond resolution,
  // so that exactly 4 s reads as 4 s whatever the clock's rounding).
  static bool isStall(double seconds);

 private:
  int attempts_ = 0;
  bool warned_ = false;
  std::optional<uint64_t> buffersAtRebuild_;
};

}  // namespace trovix
