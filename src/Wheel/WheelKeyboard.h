#pragma once

#include "DragDetection/ModifierChord.h"
#include "Wheel/WheelItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovi {

// The short wheel name of keyboard mode: "Convert", "Tools".
QString wheelShortTitle(WheelKind kind);

namespace WheelCycle {
// Convert first, then Tools.
QList<WheelKind> order();
// The entry after (or before) the first occurrence of `kind`, wrapping; none when the
// list has fewer than two entries or lacks `kind`.
std::optional<WheelKind> next(WheelKind kind, const QList<WheelKind> &list, bool backwards);
} // namespace WheelCycle

namespace KeyboardWheelHint {
QString options();
QString opening(bool canSwitch, bool hasOptions);
} // namespace KeyboardWheelHint

// Taps of modifier keys while keyboard mode is on.
struct ModifierTapTracker
{
    ModifierFlags pressed = 0;
    bool interrupted = false;
    ModifierFlags heldOver = 0;

    // A change of held modifiers; returns the chord of a completed tap.
    std::optional<ModifierFlags> flagsChanged(ModifierFlags flags);
    // A key typed: a tap under way no longer counts.
    void keyPressed();
};

// A key event for the wheel, independent of the toolkit.
struct WheelKeyEvent
{
    enum class Type { keyPress, modifiersChanged };
    Type type = Type::keyPress;
    int key = 0;        // Qt::Key
    QString characters; // the text the key types without modifiers ("2" for Super+2)
    ModifierFlags flags = 0;
};

} // namespace tovi
