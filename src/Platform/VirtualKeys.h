#pragma once

#include <cstdint>
#include <optional>

namespace tovi {

// Key codes in the stored encoding (Foundation/KeyCodes.h: 49 is Space, 36 Return,
// 123 the left arrow …) as the keys a desktop backend sees: X keysyms.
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

// The X keysym of a code (the unshifted symbol: lower-case letters, digits, the
// keypad's own keysyms); nothing for codes without one.
std::optional<std::uint32_t> keysym(std::uint32_t code);
// The code of a keysym (either case for letters, shifted punctuation too); nothing
// for keys the encoding has no code for.
std::optional<std::uint32_t> fromKeysym(std::uint32_t keysym);

} // namespace VirtualKeys
} // namespace tovi
