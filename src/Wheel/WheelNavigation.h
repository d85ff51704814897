#pragma once

#include "DragDetection/KeyRepeat.h"
#include "Foundation/TaskScheduler.h"
#include "Wheel/WheelSlot.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tovi {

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
