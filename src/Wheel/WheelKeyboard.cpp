/*
 * Supplies the keyboard-mode parts that need no panel: wheel names and hints, the cycling order,
 * and a tracker that turns modifier changes into taps.
 */
#include "Wheel/WheelKeyboard.h"

#include "Foundation/Localized.h"

namespace tovi {

QString wheelShortTitle(WheelKind kind)
{
    return kind == WheelKind::convert ? tr("Convert") : tr("Tools");
}

namespace WheelCycle {

QList<WheelKind> order()
{
    return {WheelKind::convert, WheelKind::tools};
}

std::optional<WheelKind> next(WheelKind kind, const QList<WheelKind> &list, bool backwards)
{
    if (list.size() < 2)
        return std::nullopt;
    const qsizetype index = list.indexOf(kind);
    if (index < 0)
        return std::nullopt;
    const qsizetype n = list.size();
    // Adding n - 1 steps back without a negative remainder: from index 0 of 2, (0 + 1) % 2 = 1.
    return list[(index + (backwards ? n - 1 : 1)) % n];
}

} // namespace WheelCycle

namespace KeyboardWheelHint {

QString options()
{
    static const QString text = tr("Alt+Return for options");
    return text;
}

QString opening(bool canSwitch, bool hasOptions)
{
    if (canSwitch && hasOptions)
        return tr("Return runs · %1 · Tab switches wheel", options());
    if (hasOptions)
        return tr("Arrows choose · Return runs · %1", options());
    if (canSwitch)
        return tr("Arrows choose · Return runs · Tab switches wheel");
    return tr("Arrows choose · Return runs");
}

} // namespace KeyboardWheelHint

// Reports a tap only when all chord modifiers are up, as the union of those pressed: pressing A,
// adding B, releasing A and then B yields A+B.
std::optional<ModifierFlags> ModifierTapTracker::flagsChanged(ModifierFlags flags)
{
    const ModifierFlags current = flags & ModifierBits::chordMask;
    const ModifierFlags held = heldOver & current;
    if (held != 0) {
        // A chord mixed with a modifier held since before the mode is spoiled until all are
        // released, even if that modifier goes up first.
        pressed |= current;
        interrupted = true;
        heldOver = held;
        return std::nullopt;
    }
    if (current != 0) {
        pressed |= current;
        heldOver = 0;
        return std::nullopt;
    }
    std::optional<ModifierFlags> tap;
    if (pressed != 0 && !interrupted)
        tap = pressed;
    pressed = 0;
    interrupted = false;
    heldOver = 0;
    return tap;
}

void ModifierTapTracker::keyPressed()
{
    if (pressed != 0)
        interrupted = true;
}

} // namespace tovi
