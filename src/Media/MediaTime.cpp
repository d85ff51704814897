/*
 * Turns seconds into clock text and typed clock text back into seconds. Writing works on one whole
 * count of tenths, split by integer division; reading trims the text, splits it at colons,
 * converts each piece by itself and weights it by its place. One bad piece rejects the whole text.
 */
#include "Media/MediaTime.h"

#include "Media/MediaMath.h"

#include <QStringList>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace tovi::MediaTime {

QString format(double seconds)
{
    // Negated so that NaN, for which the comparison is false, also becomes 0.
    if (!(seconds > 0))
        seconds = 0;
    // Beyond this the tenths no longer fit an integer; such times are not media.
    const double tenthsValue = std::min(std::round(seconds * 10), 9.0e15);
    const qint64 tenths = MediaMath::truncatedInt64(tenthsValue);
    // The split comes after the rounding, so 59.96 s is 600 tenths and reads 1:00.0, not 0:60.0.
    const qint64 minutes = tenths / 600;
    const qint64 secondsPart = (tenths / 10) % 60;
    const qint64 tenth = tenths % 10;
    return QStringLiteral("%1:%2.%3").arg(minutes).arg(secondsPart, 2, 10, QLatin1Char('0')).arg(tenth);
}

namespace {

// A whole piece read as a number by strtod in the C locale.
std::optional<double> number(const QString &piece)
{
    // strtod skips leading space by itself, which would let "1: 5" through.
    if (piece.isEmpty() || piece.front().isSpace())
        return std::nullopt;
    const QByteArray bytes = piece.toUtf8();
    // strtod follows LC_NUMERIC; a locale with a decimal comma would read "1,5".
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    if (!c)
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, c);
    freelocale(c);
    if (end != bytes.constData() + bytes.size() || end == bytes.constData())
        return std::nullopt;
    // strtod also takes "inf" and "nan", and gives infinity on overflow.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parse(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    // With empty pieces dropped, ":30" is a single piece and means 30 s.
    const QStringList pieces = text.mid(from, to - from).split(u':', Qt::SkipEmptyParts);
    QList<double> values;
    for (const QString &piece : pieces) {
        const std::optional<double> value = number(piece);
        if (!value)
            return std::nullopt;
        values.append(*value);
    }
    double total = 0;
    switch (values.size()) {
    case 1:
        total = values[0];
        break;
    case 2:
        total = values[0] * 60 + values[1];
        break;
    case 3:
        total = values[0] * 3600 + values[1] * 60 + values[2];
        break;
    default:
        return std::nullopt;
    }
    // Finite pieces can still overflow in the sum, as 1e308 minutes does.
    if (!std::isfinite(total))
        return std::nullopt;
    return total;
}

} // namespace tovi::MediaTime
