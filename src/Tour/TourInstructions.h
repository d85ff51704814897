#pragma once

#include "Foundation/WheelKind.h"
#include "Tour/TourStep.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tovi {

class Preferences;

// One numbered instruction of a practice step: its text (`**` pairs mark bold)
// and the keycaps it shows.
struct TourInstruction
{
    QString text;
    QStringList keys;

    bool operator==(const TourInstruction &) const = default;
};

namespace TourInstructions {

// The keycap labels of a chord: Ctrl, Alt, Shift, Super, in that order.
QStringList keys(std::uint32_t chord);
// The keycaps of the chord the user set for the wheel.
QStringList keys(const Preferences &preferences, WheelKind wheel);
// Three for each practice step, none for welcome and finish.
QList<TourInstruction> steps(const Preferences &preferences, TourStep step);
std::optional<QString> tip(TourStep step);
// Where each practice step asks the user to drop: "PNG", "Crop".
QString dropTarget(TourStep step);

} // namespace TourInstructions
} // namespace tovi
