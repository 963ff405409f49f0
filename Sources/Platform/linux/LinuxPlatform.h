#pragma once
#include <memory>
#include <string>

#include "Platform/capture/Platform.h"

namespace trovix {

// The "linux" backend: X11 for the screen, PulseAudio/PipeWire for audio,
// V4L2 for cameras. A part whose system service cannot be reached falls back
// to the simulated part (logged with the reason), so the recorder always has
// all three services. `report` receives one line per part saying where it
// comes from.
class LinuxPlatform {
 public:
  // Which parts may come from the real system (tests pick some).
  struct Parts {
    bool screen = true;
    bool audio = true;
    bool cameras = true;
  };
  static std::shared_ptr<PlatformBackends> make(std::string* report = nullptr);
  static std::shared_ptr<PlatformBackends> make(std::string* report, Parts real);
  // True when an X display named by DISPLAY accepts a connection.
  static bool displayReachable();
};

}  // namespace trovix
