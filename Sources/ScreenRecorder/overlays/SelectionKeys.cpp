#include "ScreenRecorder/overlays/SelectionKeys.h"

#include <QKeyEvent>

namespace trovix::SelectionKeys {

std::optional<Action> action(int key, bool keypad, uint32_t code) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return Action::commit;
  if (key == Qt::Key_Escape) return Action::cancel;
  int digit = 0;
  if (code != 0) {
    if (code >= kMainRowOne && code <= kMainRowFive) digit = int(code - kMainRowOne) + 1;
  } else if (!keypad && key >= Qt::Key_1 && key <= Qt::Key_5) {
    digit = key - Qt::Key_1 + 1;
  }
  if (digit == 0) return std::nullopt;
  if (digit == 5) return Action::consumed;
  return Action(int(Action::aspect1) + digit - 1);
}

std::optional<Action> action(const QKeyEvent& e) {
  return action(e.key(), e.modifiers().testFlag(Qt::KeypadModifier), e.nativeScanCode());
}

}  // namespace trovix::SelectionKeys
