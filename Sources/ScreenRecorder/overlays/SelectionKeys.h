#pragma once
#include <cstdint>
#include <optional>

class QKeyEvent;

namespace trovix {

// What a key does in the region selection, by the key's place on the keyboard
// rather than the character the layout gives it: on AZERTY the key of "1"
// types "&", and it still picks the first aspect.
namespace SelectionKeys {

enum class Action { aspect1, aspect2, aspect3, aspect4, consumed, commit, cancel };

// X and Wayland report XKB key codes: the kernel's key code plus 8. The main
// row's 1 to 5 are 10 to 14.
inline constexpr uint32_t kMainRowOne = 10;
inline constexpr uint32_t kMainRowFive = 14;

// The action of a key. `nativeScanCode` 0 (events made by the program itself,
// or a platform without key codes) falls back to the key's symbol.
std::optional<Action> action(int key, bool keypad, uint32_t nativeScanCode);
std::optional<Action> action(const QKeyEvent& event);

}  // namespace SelectionKeys

}  // namespace trovix
