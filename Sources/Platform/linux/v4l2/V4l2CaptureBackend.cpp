#include "Platform/linux/LinuxParts.h"

namespace trovix {

std::shared_ptr<CaptureBackend> makeV4l2CaptureBackend(std::shared_ptr<DeviceNotifications>, std::string* why) {
  if (why) *why = "V4L2 cameras are not built";
  return nullptr;
}

}  // namespace trovix
