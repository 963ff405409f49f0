#pragma once
#include <memory>
#include <string>

#include "Platform/capture/Platform.h"
#include "Platform/linux/v4l2/V4l2DeviceLayer.h"

namespace trovix {

// The "linux" backend: X11 for the screen, PulseAudio/PipeWire for audio,
// V4L2 for cameras. Nothing is made up: a service that finds no devices has
// none (cameras plugged in later appear, a sound server that starts later is
// connected to), and screen capture that cannot work here (no display, a
// Wayland session) is refused with the reason. `report` receives one line per
// part saying where it comes from, also logged.
class LinuxPlatform {
 public:
  // Which parts come from the real system; tests pick some and take the
  // others from the simulation. The cameras come from `cameraFolder` through
  // `cameraLayer` (the kernel's when unset; tests hand a fake driver).
  struct Parts {
    bool screen = true;
    bool audio = true;
    bool cameras = true;
    std::shared_ptr<V4l2DeviceLayer> cameraLayer = nullptr;
    std::string cameraFolder = "/dev";
  };
  static std::shared_ptr<PlatformBackends> make(std::string* report = nullptr);
  static std::shared_ptr<PlatformBackends> make(std::string* report, Parts real);
  // True when an X display named by DISPLAY accepts a connection.
  static bool displayReachable();
};

}  // namespace trovix
