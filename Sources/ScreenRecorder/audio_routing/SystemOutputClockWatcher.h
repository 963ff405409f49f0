#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/audio_hw/AudioHardware.h"

namespace trovix {

// The default system output (the alert-sound device) and its nominal rate.
struct SystemOutputClock {
  std::string deviceUID;
  double sampleRate = 0;
  friend bool operator==(const SystemOutputClock&, const SystemOutputClock&) = default;
};

// Calls back on the main thread whenever the default system output device
// changes or the nominal rate of the current one changes. Not the default
// output that the router switches.
class SystemOutputClockWatcher {
 public:
  explicit SystemOutputClockWatcher(std::shared_ptr<AudioHardware> hardware);
  SystemOutputClockWatcher();  // on the platform's audio hardware
  ~SystemOutputClockWatcher();
  SystemOutputClockWatcher(const SystemOutputClockWatcher&) = delete;
  SystemOutputClockWatcher& operator=(const SystemOutputClockWatcher&) = delete;

  // Only the first call has an effect.
  void start(std::function<void()> onChange);
  // Removes both listeners and forgets the callback.
  void stop();
  std::optional<AudioObjectID> watchedDeviceID() const;

  // The default system output's UID and nominal rate; nothing when either
  // cannot be read or the rate is not above 0.
  static std::optional<SystemOutputClock> current(AudioHardware& hw);
  static std::optional<SystemOutputClock> current();
  static std::optional<std::string> currentOutputDeviceName(AudioHardware& hw);
  // What a take says when the default system output's clock at `now` differs
  // from the one at the take's start: the device changed (same rate), or its
  // rate did. Nothing when both are the same.
  static std::optional<std::string> changeSentence(const SystemOutputClock& atStart, const SystemOutputClock& now);
  // A rate in kilohertz: "48 kHz", "44.1 kHz".
  static QString format(double rate);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace trovix
