#include "Platform/linux/LinuxParts.h"

namespace trovix {

std::shared_ptr<ScreenCaptureService> makeX11ScreenCapture(std::shared_ptr<DeviceNotifications>, std::string* why) {
  if (why) *why = "X11 screen capture is not built";
  return nullptr;
}

}  // namespace trovix
