#pragma once

#include "Foundation/TaskScheduler.h"
#include "Wheel/WheelSlot.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tovi {

// Turns the sampled up/down state of one key into steps with auto-repeat.
struct KeyRepeat
{
    Duration initialDelay = std::chrono::milliseconds(350);
    Duration interval = std::chrono::milliseconds(120);
    std::optional<Instant> pressedAt;
    std::optional<Instant> lastFiredAt;

    // True when a step is due at this sample.
    bool update(bool isDown, Instant now);
};

enum class WheelStepDirection { clockwise, counterClockwise };

namespace WheelKeyboardNavigator {
// The next wedge that is not empty, wrapping; none when every slot is empty.
std::optional<int> step(std::optional<int> from, const QList<WheelSlot> &slots, WheelStepDirection direction);
} // namespace WheelKeyboardNavigator

namespace WheelBadges {
// "1", "2" … for the item wedges in order, "0" for More or Back, nothing for empty ones.
QMap<int, QString> keys(const QList<WheelSlot> &slots);
// The wedge whose badge is exactly `key`.
std::optional<int> slot(const QString &key, const QList<WheelSlot> &slots);
} // namespace WheelBadges

} // namespace tovi
