#pragma once

#include "Foundation/WheelKind.h"
#include "Wheel/WheelItem.h"

#include <QStringList>

namespace tovi {

// What the user did, as the application reports it to the guided tour.
struct TourEvent
{
    enum class Kind {
        wheelOpened,          // a wheel opened during a drag: `wheel`, `paths`
        commandRun,           // a wheel command ran: `command`, `paths`, `optionHeld`
        selectionWheelOpened, // the keyboard wheel opened for a selection: `paths`
    };
    Kind kind = Kind::wheelOpened;
    WheelKind wheel = WheelKind::convert;
    WheelCommand command;
    QStringList paths;
    bool optionHeld = false;

    bool operator==(const TourEvent &) const = default;
};

} // namespace tovi
