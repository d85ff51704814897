#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace tovi {

// How a spreadsheet shows a number through its number format, for writing the
// number as it reads: dates, times and percentages; every other format writes
// the stored number.
namespace SheetNumberFormats {

struct Format
{
    // elapsedTime: hours past 24 ("[h]:mm:ss").
    enum class Kind { number, percent, date, time, elapsedTime, dateTime };
    Kind kind = Kind::number;
    int decimals = 0; // percent: digits after the point

    bool operator==(const Format &) const = default;
};

// A built-in format by its id: 9 and 10 percentages, 14–17, 27–36 and 50–58
// dates, 18–21 and 45–47 times, 22 a date and time; any other id is a number.
Format builtIn(qint64 id);

// A format code's kind, from its first section with quoted text, escaped
// characters and bracketed colours and locales left out: y, d (or m without h
// and s) for a date, h or s (m then reads as minutes) for a time, both for a
// date and time; % for a percentage with the 0, # or ? after its point.
Format classify(QStringView code);

// The text of `value` shown in `format`: ISO 8601 dates (YYYY-MM-DD), times
// HH:MM:SS, date-times "YYYY-MM-DD HH:MM:SS", percentages with the format's
// decimals and "%". nullopt for a number format, and for a value that is not
// a date (negative, past 9999-12-31, not finite). `date1904`: serial 0 is
// 1904-01-01 instead of 1899-12-31 (where serial 60 is the 29 February 1900
// the 1900 system counts).
std::optional<QByteArray> text(double value, const Format &format, bool date1904);

} // namespace SheetNumberFormats
} // namespace tovi
