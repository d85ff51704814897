#pragma once

#include <QString>

#include <array>

namespace tovi {

// Which of the two wheels is meant.
enum class WheelKind { convert, tools };

namespace WheelKinds {
// [convert, tools].
const std::array<WheelKind, 2> &all();
// "Convert wheel" / "Tools wheel", localized at each call.
QString title(WheelKind kind);
} // namespace WheelKinds

} // namespace tovi
