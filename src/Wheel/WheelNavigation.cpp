/*
 * Finds wedges for keyboard use, either by stepping around the ring or by matching a badge's text,
 * working only from the slots passed in.
 */
#include "Wheel/WheelNavigation.h"

namespace tovi {

namespace WheelKeyboardNavigator {

std::optional<int> step(std::optional<int> from, const QList<WheelSlot> &slots, WheelStepDirection direction)
{
    const int n = int(slots.size());
    const bool clockwise = direction == WheelStepDirection::clockwise;
    // Without a valid start the walk begins just outside the list, so the first step lands on 0
    // clockwise or n - 1 the other way.
    int index = (from && *from >= 0 && *from < n) ? *from : (clockwise ? -1 : n);
    for (int tries = 0; tries < n; ++tries) {
        // Adding n keeps the remainder from going negative: with 8 slots, 0 - 1 gives -1, then 7.
        index = ((index + (clockwise ? 1 : -1)) % n + n) % n;
        if (!slots[index].isEmpty())
            return index;
    }
    return std::nullopt;
}

} // namespace WheelKeyboardNavigator

namespace WheelBadges {

QMap<int, QString> keys(const QList<WheelSlot> &slots)
{
    QMap<int, QString> badges;
    int counter = 1;
    for (int i = 0; i < slots.size(); ++i) {
        if (slots[i].isItem())
            badges.insert(i, QString::number(counter++));
        else if (slots[i].isPageTurn())
            badges.insert(i, QStringLiteral("0"));
    }
    return badges;
}

std::optional<int> slot(const QString &key, const QList<WheelSlot> &slots)
{
    const QMap<int, QString> badges = keys(slots);
    for (auto it = badges.cbegin(); it != badges.cend(); ++it) {
        if (it.value() == key)
            return it.key();
    }
    return std::nullopt;
}

} // namespace WheelBadges
} // namespace tovi
