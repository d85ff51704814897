/*
 * Compares each sample of modifiers with the previous one to find the chord the user meant, then
 * looks up the wheel with that trigger. The chord collects keys until all are released.
 */
#include "DragDetection/ModifierChord.h"

namespace tovi {

std::optional<ModifierFlags> ModifierChord::update(ModifierFlags flags, Instant now)
{
    const ModifierFlags d = flags & ModifierBits::chordMask;
    if (d != held) {
        const ModifierFlags previous = held;
        const ModifierFlags old = chord;
        held = d;
        heldSince = now;
        std::optional<ModifierFlags> report;
        if ((previous & d) == previous) {
            chord = old | d;
        } else if (old == 0) {
            chord = d;
        } else {
            chord = old | d;
            // With Shift and Option tapped, letting go of Option reports both here; letting go of
            // Shift then reports nothing more.
            if (!lastReported || *lastReported != old) {
                report = old;
                lastReported = old;
            }
        }
        if (d == 0) {
            chord = 0;
            lastReported.reset();
        }
        return report;
    }
    if (d == 0) {
        chord = 0;
        lastReported.reset();
        return std::nullopt;
    }
    // After a partial release the chord still includes the released key, so the remaining keys
    // cannot settle as a shorter chord.
    if (d != chord)
        return std::nullopt;
    if (lastReported && *lastReported == d)
        return std::nullopt;
    if (heldSince && now - *heldSince >= settleDelay) {
        lastReported = d;
        return d;
    }
    return std::nullopt;
}

std::optional<WheelKind> TriggerMatcher::wheel(ModifierFlags chord) const
{
    const ModifierFlags masked = chord & ModifierBits::chordMask;
    // Without this, a wheel with an empty trigger would match no keys at all.
    if (masked == 0)
        return std::nullopt;
    for (const auto &[kind, trigger] : triggers) {
        if ((trigger & ModifierBits::chordMask) == masked)
            return kind;
    }
    return std::nullopt;
}

} // namespace tovi
