#pragma once

#include <QStringView>

#include <optional>

namespace tovi {

// A decimal integer as the platform reads one: an optional sign, then ASCII
// digits only, within 64 bits; none otherwise.
std::optional<qint64> decimalInteger(QStringView text);

} // namespace tovi
