#pragma once

#include "Convert/SheetGrid.h"
#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tovi {

// Comma- and tab-separated text (CSV, TSV). The quote is the double quote;
// records end at LF, CR LF or a lone CR.
namespace DelimitedText {

// The grid of UTF-8 text. `delimiter` is an ASCII character other than the
// quote, CR and LF. Never fails: an unterminated quoted cell runs to the end.
// Throws Cancelled only (checked every 65,536 rows).
SheetGrid parse(QByteArrayView utf8, char delimiter, const CancelToken &cancel = {});

// The text of a grid: cells holding the delimiter, a quote, CR or LF quoted
// (quotes doubled), rows ended by LF, an empty grid a single LF. UTF-8.
QByteArray write(const SheetGrid &grid, char delimiter);

// Records of a file, counted on its raw bytes (16-bit units after a UTF-16
// byte-order mark) without decoding, one 1 MiB chunk at a time. The tab when
// `delimiter` is a tab, else the comma. Throws ConversionError::unreadable
// when the file cannot be opened or read, Cancelled between chunks.
qint64 recordCount(const QString &path, char delimiter, const CancelToken &cancel = {});

} // namespace DelimitedText

// The row limit of an XLSX worksheet.
namespace ExcelLimit {

inline constexpr qint64 rows = 1048576;

// ConversionError::failed "Excel holds up to <limit> rows; this has <rows>.
// Save as CSV instead." when rows > limit.
void check(qint64 rows, qint64 limit);

} // namespace ExcelLimit
} // namespace tovi
