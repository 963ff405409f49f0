#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Platform/audio_hw/AudioHardware.h"

namespace trovix {

// Moves the computer's default output onto the companion device while computer
// audio is recorded, puts it back afterwards, remembers where to put it back
// across a crash ("systemOutputPendingRestoreUID"), and repairs at launch an
// output left on the companion device. Two device settings are involved and
// never confused: the default output (ordinary sound), which is switched and
// restored, and the default system output (alert sounds), which is only moved
// away from the companion device by the launch repair.
//
// Stateless; every operation is synchronous and callable from any thread.
// Failed hardware reads count as absent; nothing throws or logs. Each
// operation has a form on a given hardware layer and one on the platform's.
struct SystemOutputRouter {
  struct DeadEndRepair {
    std::string deviceName;  // the device the output was moved to
    bool wasOurs = false;    // this program had switched it and not put it back
    friend bool operator==(const DeadEndRepair&, const DeadEndRepair&) = default;
  };
  struct OutputChoice {
    std::string uid;
    std::string name;
    friend bool operator==(const OutputChoice&, const OutputChoice&) = default;
  };

  static constexpr const char* kPendingRestoreKey = "systemOutputPendingRestoreUID";
  static constexpr const char* kUnnamedDevice = "your output device";

  static std::optional<std::string> name(AudioHardware& hw, AudioObjectID device);
  static std::vector<AudioObjectID> allDevices(AudioHardware& hw);
  // Devices the user can listen on: output channels, a readable UID that is not
  // the companion's, a readable name; in the system's order.
  static std::vector<OutputChoice> availableOutputs(AudioHardware& hw);
  static std::optional<AudioObjectID> deviceID(AudioHardware& hw, const std::string& uid);
  static std::optional<std::string> uid(AudioHardware& hw, AudioObjectID device);
  // What switchToVirtualDevice did. `alreadyOnCompanion` (the output was on
  // the companion before) and `failed` (no companion, the output or its UID
  // unreadable, or the hardware refused) both leave the output where it was;
  // only a failure means sound will not reach the companion.
  struct Switch {
    enum class Outcome { switched, alreadyOnCompanion, failed };
    Outcome outcome = Outcome::failed;
    std::optional<AudioObjectID> previous;  // set when switched
    friend bool operator==(const Switch&, const Switch&) = default;
  };
  // Switches the default output to the companion device, remembering the old
  // one's UID first.
  static Switch switchToVirtualDevice(AudioHardware& hw);
  static void noteRestoreTarget(AudioHardware& hw, AudioObjectID device);
  // Puts the default output back on `device` (or, without one, on the
  // remembered device when it is attached) and forgets the remembered UID.
  // When `device` refuses (it went away) and the output is still on the
  // companion, the output moves to the launch repair's candidates instead;
  // the result then names where it went.
  static std::optional<DeadEndRepair> restore(AudioHardware& hw, std::optional<AudioObjectID> device);
  // At launch: the default output found on the companion device is moved to
  // the remembered device, else the alert-sound device, else the first built-in
  // output, else the first device with output channels. Always forgets the
  // remembered UID.
  static std::optional<DeadEndRepair> repairDeadEndOutput(AudioHardware& hw);

  static std::optional<DeadEndRepair> repairDeadEndOutput();
  static std::vector<OutputChoice> availableOutputs();

 private:
  static bool hasOutputChannels(AudioHardware& hw, AudioObjectID device);
  static void repairAlertOutput(AudioHardware& hw, AudioObjectID device);
  static std::optional<AudioObjectID> builtInOutput(AudioHardware& hw);
  // Moves the default output to the alert-sound device, else the first
  // built-in output, else the first device with output channels (never the
  // companion); nothing when every candidate refuses.
  static std::optional<DeadEndRepair> moveToFallbackOutput(AudioHardware& hw);
};

}  // namespace trovix
