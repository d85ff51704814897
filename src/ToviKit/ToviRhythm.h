#pragma once

#include "ToviKit/ToviTheme.h"

#include <QString>

#include <array>
#include <optional>

namespace tovi {

// The motion character of an application of the family.
enum class ToviRhythm { elastic, decisive, serene, crisp };

namespace ToviRhythms {
inline constexpr std::array<ToviRhythm, 4> all{ToviRhythm::elastic, ToviRhythm::decisive, ToviRhythm::serene,
                                               ToviRhythm::crisp};

QString rawValue(ToviRhythm rhythm);
std::optional<ToviRhythm> fromRawValue(const QString &raw);

// The rhythm's (response, damping).
Spring spring(ToviRhythm rhythm);
// Enters with the rhythm's spring; exits with its response and damping 1.
Spring enter(ToviRhythm rhythm);
Spring exit(ToviRhythm rhythm);

// The rhythm of this application's row in the family table, crisp when the
// application's identifier is unknown or absent. Recomputed on every call.
ToviRhythm current();
// The same for a given identifier.
ToviRhythm forBundleID(const std::optional<QString> &bundleID);
} // namespace ToviRhythms

} // namespace tovi
