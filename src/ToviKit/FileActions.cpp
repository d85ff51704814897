#include "ToviKit/FileActions.h"

#include "Foundation/Localized.h"

#include <QFile>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace tovi {

std::optional<qint64> FileActions::totalFileSize(const QStringList &paths)
{
    qint64 total = 0;
    for (const QString &path : paths) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            return std::nullopt;
        const qint64 size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
        // Saturate rather than wrap.
        total = size > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max() : total + size;
    }
    return total;
}

QString FileActions::formatFileSize(qint64 bytes, const QLocale &locale)
{
    if (bytes == 0)
        return tr("Zero KB");
    const bool negative = bytes < 0;
    const double magnitude = negative ? -double(bytes) : double(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000) {
        const qint64 n = qint64(magnitude);
        return sign + (n == 1 ? tr("1 byte") : tr("%1 bytes", locale.toString(n)));
    }
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = magnitude / 1000;
    int unit = 0;
    auto decimalsOf = [](int u) { return u == 0 ? 0 : u == 1 ? 1 : 2; };
    auto rounded = [&](double v, int u) {
        const double f = std::pow(10.0, decimalsOf(u));
        return std::round(v * f) / f;
    };
    while (unit < 5 && rounded(value, unit) >= 1000) {
        value /= 1000;
        ++unit;
    }
    QString number = locale.toString(rounded(value, unit), 'f', decimalsOf(unit));
    // Drop trailing zeros of the fraction.
    const QString point = locale.decimalPoint();
    if (decimalsOf(unit) > 0) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return sign + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace tovi
