#include "ScreenRecorder/audio_routing/CompanionDevice.h"

#include "ScreenRecorder/audio_routing/SystemOutputRouter.h"

namespace trovix {

std::optional<AudioObjectID> CompanionDevice::find(AudioHardware& hardware) {
  return SystemOutputRouter::deviceID(hardware, kUID);
}

}  // namespace trovix
