#include "Platform/linux/LinuxParts.h"
#include "Platform/linux/pulse/PulseAudioHardware.h"
#include "Platform/linux/pulse/PulseCaptureBackend.h"
#include "Platform/linux/pulse/PulseConnection.h"

namespace trovix {

PulseParts makePulseBackend(std::shared_ptr<DeviceNotifications> notifications, std::string* why, bool lasting) {
  auto connection = lasting ? PulseConnection::lasting(why) : PulseConnection::connect(why);
  if (!connection) return {};
  PulseParts parts;
  parts.capture = std::make_shared<PulseCaptureBackend>(connection, std::move(notifications));
  parts.hardware = std::make_shared<PulseAudioHardware>(connection);
  return parts;
}

}  // namespace trovix
