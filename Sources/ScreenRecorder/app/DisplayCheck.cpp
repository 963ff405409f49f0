#include "ScreenRecorder/app/DisplayCheck.h"

#include <cstdlib>
#include <string_view>

#include "Platform/linux/LinuxPlatform.h"

namespace trovix {

std::optional<std::string> DisplayCheck::missingDisplaySentence(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") return std::nullopt;
  }
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa && std::string_view(qpa).substr(0, 3) != "xcb") return std::nullopt;
  if (LinuxPlatform::displayReachable()) return std::nullopt;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    return "Trovix needs an X display, and DISPLAY is not set: start it from an X11 desktop session (or, on a "
           "Wayland desktop, with XWayland running).";
  }
  return "Trovix needs an X display, and the display \"" + std::string(display) +
         "\" named by DISPLAY does not answer: start it from a running X11 desktop session, with DISPLAY naming "
         "that session's display.";
}

}  // namespace trovix
