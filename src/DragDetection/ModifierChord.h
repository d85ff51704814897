#pragma once

#include "Support/TaskScheduler.h"
#include "Wheel/WheelItem.h"

#include <Qt>

#include <cstdint>
#include <map>
#include <optional>

namespace tovi {

// Modifier sets in the stored encoding: only these four bits are ever kept,
// compared or handed on.
using ModifierFlags = std::uint32_t;

namespace ModifierBits {
inline constexpr ModifierFlags shift = 0x20000;
inline constexpr ModifierFlags control = 0x40000;
inline constexpr ModifierFlags option = 0x80000;  // Alt
inline constexpr ModifierFlags command = 0x100000; // Super
inline constexpr ModifierFlags chordMask = 0x1E0000;

// Qt's Shift, Control, Alt and Meta (Super) as stored bits.
ModifierFlags fromQt(Qt::KeyboardModifiers modifiers);
} // namespace ModifierBits

// Turns samples of the held modifiers into chord reports: a chord is reported once,
// when it has been held unchanged for `settleDelay`, or at once when one of its keys
// is let go first (a quick tap).
struct ModifierChord {
    Duration settleDelay = std::chrono::milliseconds(70);
    ModifierFlags chord = 0;
    ModifierFlags held = 0;
    std::optional<Instant> heldSince;
    std::optional<ModifierFlags> lastReported;

    std::optional<ModifierFlags> update(ModifierFlags flags, Instant now);
};

// The wheel whose trigger is exactly a chord.
struct TriggerMatcher {
    std::map<WheelKind, ModifierFlags> triggers;

    std::optional<WheelKind> wheel(ModifierFlags chord) const;
};

} // namespace tovi
