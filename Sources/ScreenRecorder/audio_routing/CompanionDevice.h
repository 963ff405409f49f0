#pragma once
#include <optional>
#include <string>

#include "Platform/audio_hw/AudioHardware.h"

namespace trovix {

// The companion virtual audio device "Trovix Audio": what is played to it comes
// back out of its input. Found only by its UID; finding it is what "driver
// installed" means.
struct CompanionDevice {
  static constexpr const char* kUID = "TrovixAudioDevice";
  static constexpr const char* kName = "Trovix Audio";

  // The device's id, when the hardware lists it.
  static std::optional<AudioObjectID> find(AudioHardware& hardware);
  static bool isInstalled(AudioHardware& hardware) { return find(hardware).has_value(); }
  // Installs the device for the user where the system allows it (on the sound
  // server: loaded now and kept for the next login). Nothing when this system
  // has no way to install it; false with a readable reason when installing
  // failed. Blocks while the sound server answers: not on the main thread.
  static std::optional<bool> install(AudioHardware& hardware, std::string* error);
};

}  // namespace trovix
