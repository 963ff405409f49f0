#pragma once
#include <optional>
#include <string>

namespace trovix {

// Trovix's window needs an X display (directly, or XWayland's on a Wayland
// desktop). Without one, Qt's display plug-in aborts the process; this says
// instead, in one sentence, what is missing and how to run Trovix.
struct DisplayCheck {
  // The sentence when the window system Trovix will use is X and no X display
  // answers; nothing when one does, or when another Qt platform was asked for
  // (QT_QPA_PLATFORM, or -platform among the arguments).
  static std::optional<std::string> missingDisplaySentence(int argc, char** argv);
};

}  // namespace trovix
