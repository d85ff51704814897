#pragma once

#include <cstdint>
#include <optional>

namespace tovi {

// Key codes in the stored encoding (the virtual key codes of the stored shortcut and
// of the drag monitor's wheel keys: 49 is Space, 36 Return, 123 the left arrow …),
// mapped to X keysyms and Qt keys. Codes name keys by their US-layout position.
namespace VirtualKeys {

inline constexpr std::uint32_t returnKey = 36;
inline constexpr std::uint32_t tab = 48;
inline constexpr std::uint32_t space = 49;
inline constexpr std::uint32_t escape = 53;
inline constexpr std::uint32_t keypadEnter = 76;
inline constexpr std::uint32_t leftArrow = 123;
inline constexpr std::uint32_t rightArrow = 124;
inline constexpr std::uint32_t downArrow = 125;
inline constexpr std::uint32_t upArrow = 126;
inline constexpr std::uint32_t c = 8;

// The X keysym of a code (lower-case letters); nothing for codes without one.
std::optional<std::uint32_t> keysym(std::uint32_t code);
// The code of a keysym (either case for letters); nothing for keys without one.
std::optional<std::uint32_t> fromKeysym(std::uint32_t keysym);
// The code of a Qt::Key; nothing for keys without one.
std::optional<std::uint32_t> fromQtKey(int qtKey);
// The Qt::Key of a code; nothing for codes without one.
std::optional<int> qtKey(std::uint32_t code);

} // namespace VirtualKeys
} // namespace tovi
