/*
 * Reduces a format id or a format code to a kind, then writes a stored number as text of that
 * kind. Dates and times come from one serial number, whose whole part counts days and whose
 * fraction is the part of the day gone by. Number formats and values out of range yield no text,
 * which leaves the wording to the caller.
 */
#include "Convert/SheetNumberFormats.h"

#include <QDate>
#include <QString>

#include <algorithm>
#include <cmath>

namespace tovi::SheetNumberFormats {

namespace {

using Kind = Format::Kind;

// The serial of 9999-12-31 in the 1900 system, the last date spreadsheets show.
constexpr double lastSerial = 2958465;

QByteArray twoDigits(qint64 n)
{
    return QByteArray::number(n).rightJustified(2, '0');
}

// Whole seconds of a day's fraction, rounded as a spreadsheet shows them; the
// day moves on when they reach 24 hours.
void split(double value, qint64 &days, qint64 &seconds)
{
    days = qint64(std::floor(value));
    seconds = qint64(std::llround((value - double(days)) * 86400.0));
    // 0.999999 of a day rounds to 86400 seconds, which becomes second 0 of the next day instead of
    // 24:00:00.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
}

std::optional<QByteArray> dateText(qint64 days, bool date1904)
{
    // QDate has no such day, so this serial is answered before any calendar arithmetic.
    if (!date1904 && days == 60)
        return QByteArray("1900-02-29");
    QDate date;
    // Serials below 60 count from 1899-12-31, so 59 is 1900-02-28. Those above 60 have the extra
    // leap day behind them and count from a day earlier, so 61 is 1900-03-01.
    if (date1904)
        date = QDate(1904, 1, 1).addDays(days);
    else
        date = QDate(1899, 12, days < 60 ? 31 : 30).addDays(days);
    // The 1904 base lies 1462 days later, so a serial that passes the range check in text() can
    // still land after the year 9999.
    if (!date.isValid() || date.year() > 9999)
        return std::nullopt;
    return date.toString(Qt::ISODate).toLatin1();
}

// Hours are passed separately because elapsed time goes past 24. Justifying only pads, so 100
// hours keep their three digits.
QByteArray timeText(qint64 hours, qint64 seconds)
{
    return twoDigits(hours) + ':' + twoDigits(seconds / 60 % 60) + ':' + twoDigits(seconds % 60);
}

} // namespace

Format builtIn(qint64 id)
{
    if (id == 9)
        return {Kind::percent, 0};
    if (id == 10)
        return {Kind::percent, 2};
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
        return {Kind::date, 0};
    // 32 and 33 sit between two runs of date ids but show a time.
    if ((id >= 18 && id <= 21) || id == 32 || id == 33 || id == 45 || id == 47)
        return {Kind::time, 0};
    if (id == 46)
        return {Kind::elapsedTime, 0};
    if (id == 22)
        return {Kind::dateTime, 0};
    return {};
}

Format classify(QStringView code)
{
    const QStringView trimmed = code.trimmed();
    if (trimmed.compare(u"General", Qt::CaseInsensitive) == 0 || trimmed.compare(u"Standard", Qt::CaseInsensitive) == 0)
        return {};
    bool date = false;
    bool time = false;
    bool month = false;
    bool elapsed = false;
    bool percent = false;
    bool afterPoint = false;
    int decimals = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const char16_t c = QChar::toLower(code[i].unicode());
        if (c == u';')
            break;
        // An unclosed quote or bracket ends the scan, and what was found before it still decides
        // the kind.
        if (c == u'"') {
            const qsizetype end = code.indexOf(u'"', i + 1);
            if (end < 0)
                break;
            i = end;
            continue;
        }
        // Each of these takes the next character with it, so the d in \d is not read as a day.
        if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
            continue;
        }
        if (c == u'[') {
            const qsizetype end = code.indexOf(u']', i + 1);
            if (end < 0)
                break;
            // One letter repeated, as in [h] or [mm], means elapsed time. [Red] and [$-409] fail
            // the test and are skipped.
            const QString inside = code.sliced(i + 1, end - i - 1).toString().toLower();
            if (!inside.isEmpty() && (inside.count(inside[0]) == inside.size())
                && (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's')) {
                elapsed = true;
                time = true;
            }
            i = end;
            continue;
        }
        // Skipped as a whole, since its m would otherwise count as a month or minute. The index
        // stops on the last letter and the loop steps past it.
        if (code.sliced(i).startsWith(u"am/pm", Qt::CaseInsensitive)) {
            i += 4;
            continue;
        }
        if (code.sliced(i).startsWith(u"a/p", Qt::CaseInsensitive)) {
            i += 2;
            continue;
        }
        switch (c) {
        case u'y':
        case u'd':
            date = true;
            break;
        case u'h':
        case u's':
            time = true;
            break;
        case u'm':
            month = true;
            break;
        case u'%':
            percent = true;
            break;
        case u'.':
            afterPoint = true;
            break;
        case u'0':
        case u'#':
        case u'?':
            if (afterPoint)
                ++decimals;
            break;
        default:
            break;
        }
    }
    // m is minutes beside h or s, and a month otherwise.
    if (month && !time)
        date = true;
    if (date && time)
        return {Kind::dateTime, 0};
    if (date)
        return {Kind::date, 0};
    if (time)
        return {elapsed ? Kind::elapsedTime : Kind::time, 0};
    // A percent sign counts only when no date or time letter was found: 0.00% gives 2 decimals, 0%
    // none.
    if (percent)
        return {Kind::percent, decimals};
    return {};
}

std::optional<QByteArray> text(double value, const Format &format, bool date1904)
{
    if (format.kind == Kind::number || !std::isfinite(value))
        return std::nullopt;
    if (format.kind == Kind::percent) {
        if (std::fabs(value) > 1e15)
            return std::nullopt;
        // Halves round away from zero, as spreadsheets show them.
        const double scale = std::pow(10.0, std::clamp(format.decimals, 0, 15));
        // 0.125 without decimals becomes 12.5, then 13.
        const double shown = std::round(value * 100 * scale) / scale;
        // -0.001 without decimals rounds to a negative zero, which is replaced so that it reads 0%
        // with no minus sign.
        return QByteArray::number(shown == 0 ? 0.0 : shown, 'f', std::clamp(format.decimals, 0, 15)) + '%';
    }
    // Applies to times as well as dates, and keeps the conversions to qint64 in split() within
    // range.
    if (value < 0 || value > lastSerial)
        return std::nullopt;
    qint64 days = 0;
    qint64 seconds = 0;
    // Rounding may carry the day: 1.999999 reads 48:00:00 as elapsed time, while the date case
    // takes the floor itself and stays on day 1.
    split(value, days, seconds);
    switch (format.kind) {
    case Kind::date:
        // A date shows the day the serial falls in, whatever its time.
        return dateText(qint64(std::floor(value)), date1904);
    // Whole days are dropped here, so 1.5 reads 12:00:00, and 36:00:00 as elapsed time.
    case Kind::time:
        return timeText(seconds / 3600, seconds);
    case Kind::elapsedTime:
        return timeText(days * 24 + seconds / 3600, seconds);
    case Kind::dateTime: {
        const auto date = dateText(days, date1904);
        if (!date)
            return std::nullopt;
        return *date + ' ' + timeText(seconds / 3600, seconds);
    }
    default:
        return std::nullopt;
    }
}

} // namespace tovi::SheetNumberFormats
