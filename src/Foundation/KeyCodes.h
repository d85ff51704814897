#pragma once

// The stored shortcut keeps hardware-independent virtual key codes (49 is
// Space, 0 is A, 36 is Return). This table maps them to and from Qt's key
// values, so that a key press can be recorded and a stored code grabbed.

#include <QString>

#include <cstdint>
#include <optional>

namespace tovi::KeyCodes {

// The virtual key code of a Qt key (Qt::Key_A … ), or nothing for keys the
// encoding has no code for (modifiers alone, media keys …). Letters and the
// keypad are told apart by `keypad`.
std::optional<std::uint32_t> fromQtKey(int qtKey, bool keypad = false);
// The Qt key of a virtual key code, or nothing.
std::optional<int> toQtKey(std::uint32_t keyCode);
// Whether the code is one of the keypad's.
bool isKeypad(std::uint32_t keyCode);

} // namespace tovi::KeyCodes
