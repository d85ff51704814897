/*
 * Samples of a held key fire at once, then after 350 ms, then every 120 ms by default; an up
 * sample starts over.
 */
#include "DragDetection/KeyRepeat.h"

namespace tovi {

bool KeyRepeat::update(bool isDown, Instant now)
{
    if (!isDown) {
        pressedAt.reset();
        lastFiredAt.reset();
        return false;
    }
    if (!pressedAt || !lastFiredAt) {
        pressedAt = now;
        lastFiredAt = now;
        return true;
    }
    // Equal times mean that only the press itself has fired.
    const Duration wait = *lastFiredAt == *pressedAt ? initialDelay : interval;
    if (now - *lastFiredAt < wait)
        return false;
    lastFiredAt = now;
    return true;
}

} // namespace tovi
