#pragma once

#include <QString>

#include <optional>

namespace tovi::MediaTime {

// "m:ss.t": minutes not wrapped into hours, tenths rounded halves away from
// zero; anything at or below zero (or not finite) reads 0:00.0.
QString format(double seconds);

// Seconds from "s", "m:s" or "h:m:s" (each piece a C-locale number, fractions
// and signs allowed, empty pieces dropped, spaces and tabs trimmed at both
// ends). Nothing for other text, and for results that are not finite.
std::optional<double> parse(const QString &text);

} // namespace tovi::MediaTime
