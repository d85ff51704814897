#pragma once

#include "Foundation/ModifierFlags.h"
#include "Foundation/TaskScheduler.h"
#include "Foundation/WheelKind.h"

#include <cstdint>
#include <map>
#include <optional>

namespace tovi {

// Turns samples of the held modifiers into chord reports: a chord is reported once,
// when it has been held unchanged for `settleDelay`, or at once when one of its keys
// is let go first (a quick tap).
struct ModifierChord
{
    Duration settleDelay = std::chrono::milliseconds(70);
    ModifierFlags chord = 0;
    ModifierFlags held = 0;
    std::optional<Instant> heldSince;
    std::optional<ModifierFlags> lastReported;

    std::optional<ModifierFlags> update(ModifierFlags flags, Instant now);
};

// The wheel whose trigger is exactly a chord.
struct TriggerMatcher
{
    std::map<WheelKind, ModifierFlags> triggers;

    std::optional<WheelKind> wheel(ModifierFlags chord) const;
};

} // namespace tovi
