#pragma once

#include <Qt>

#include <cstdint>

namespace tovi {

// Modifier sets in the stored encoding: only these four bits are ever kept,
// compared or handed on.
using ModifierFlags = std::uint32_t;

namespace ModifierBits {
inline constexpr ModifierFlags shift = 0x20000;
inline constexpr ModifierFlags control = 0x40000;
inline constexpr ModifierFlags option = 0x80000;   // Alt
inline constexpr ModifierFlags command = 0x100000; // Super
inline constexpr ModifierFlags chordMask = 0x1E0000;

// Qt's Shift, Control, Alt and Meta (Super) as stored bits.
ModifierFlags fromQt(Qt::KeyboardModifiers modifiers);
} // namespace ModifierBits

} // namespace tovi
