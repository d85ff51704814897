/*
 * Formats a size by scaling it down in steps of 1000, rounding to the unit's decimals and trimming
 * the zeros left at the end, with digits and separators from the locale.
 */
#include "Foundation/ByteCount.h"

#include "Foundation/Localized.h"

#include <cmath>

namespace tovi {

QString formattedByteCount(qint64 bytes, const QLocale &locale)
{
    if (bytes == 0)
        return tr("Zero KB");
    const bool negative = bytes < 0;
    // Converted before negating, because the lowest qint64 has no positive counterpart.
    const double magnitude = negative ? -double(bytes) : double(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000) {
        const qint64 n = qint64(magnitude);
        return sign + (n == 1 ? tr("1 byte") : tr("%1 bytes", locale.toString(n)));
    }
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const auto decimalsOf = [](int unit) { return unit == 0 ? 0 : unit == 1 ? 1 : 2; };
    const auto rounded = [&](double value, int unit) {
        const double scale = std::pow(10.0, decimalsOf(unit));
        return std::round(value * scale) / scale;
    };
    double value = magnitude / 1000;
    int unit = 0;
    // The next unit once the rounded figure would read 1000.
    while (unit < 5 && rounded(value, unit) >= 1000) {
        // For 999,500 bytes, 999.5 rounds to 1000 KB, so the value becomes 0.9995 and reads "1
        // MB".
        value /= 1000;
        ++unit;
    }
    QString number = locale.toString(rounded(value, unit), 'f', decimalsOf(unit));
    // KB figures have no fraction, and trimming them would turn 100 into 1. With two decimals,
    // "1.20" becomes "1.2" and "2.00" becomes "2".
    if (decimalsOf(unit) > 0) {
        const QString zero = locale.zeroDigit();
        while (number.endsWith(zero))
            number.chop(zero.size());
        if (number.endsWith(locale.decimalPoint()))
            number.chop(locale.decimalPoint().size());
    }
    return sign + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace tovi
