#include "ScreenRecorder/audio_routing/CompanionDevice.h"

#include "Platform/linux/pulse/PulseAudioHardware.h"
#include "Platform/linux/pulse/PulseCompanion.h"
#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"

namespace trovix {

std::optional<AudioObjectID> CompanionDevice::find(AudioHardware& hardware) {
  return SystemOutputRouter::deviceID(hardware, kUID);
}

std::optional<bool> CompanionDevice::install(AudioHardware& hardware, std::string* error) {
  auto* pulse = dynamic_cast<PulseAudioHardware*>(&hardware);
  if (!pulse) return std::nullopt;
  PulseCompanion companion(pulse->connection());
  return companion.install(error);
}

}  // namespace trovix
