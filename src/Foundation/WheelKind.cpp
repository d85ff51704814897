/*
 * Gives the wheels in a fixed order and their titles; a kind other than convert gets the tools
 * title.
 */
#include "Foundation/WheelKind.h"

#include "Foundation/Localized.h"

namespace tovi::WheelKinds {

const std::array<WheelKind, 2> &all()
{
    static const std::array<WheelKind, 2> kinds = {WheelKind::convert, WheelKind::tools};
    return kinds;
}

QString title(WheelKind kind)
{
    return kind == WheelKind::convert ? tr("Convert wheel") : tr("Tools wheel");
}

} // namespace tovi::WheelKinds
