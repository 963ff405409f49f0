#include "Platform/linux/LinuxParts.h"

namespace trovix {

PulseParts makePulseBackend(std::shared_ptr<DeviceNotifications>, std::string* why) {
  if (why) *why = "PulseAudio capture is not built";
  return {};
}

}  // namespace trovix
