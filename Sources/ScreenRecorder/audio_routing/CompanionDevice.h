#pragma once
#include <optional>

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
};

}  // namespace trovix
