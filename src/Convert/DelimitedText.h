#pragma once

#include "Convert/SheetGrid.h"
#include "Foundation/Work.h"

#include "Convert/TextDecoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace tovi {

// Comma- and tab-separated text (CSV, TSV). The quote is the double quote;
// records end at LF, CR LF or a lone CR.
namespace DelimitedText {

// The grid of UTF-8 text. `delimiter` is an ASCII character other than the
// quote, CR and LF. Never fails: an unterminated quoted cell runs to the end.
// Throws Cancelled only (checked every 65,536 rows).
SheetGrid parse(QByteArrayView utf8, char delimiter, const CancelToken &cancel = {});

// The parser of parse(), fed the text a piece at a time (pieces may split
// anything, a CR LF or a doubled quote included): each record is handed to
// `row` as soon as it ends, so that a file of any length is read in the memory
// of one record. Throws Cancelled only (checked every 65,536 rows), and what
// `row` throws.
class Parser
{
public:
    Parser(char delimiter, std::function<void(const SheetRow &)> row, const CancelToken &cancel = {});
    ~Parser();
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    void feed(QByteArrayView utf8);
    // Ends the last record when it has anything (parse()'s rule).
    void finish();
    qint64 rows() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A row as write() writes it, appended to `out`.
void appendRow(QByteArray &out, const SheetRow &row, char delimiter);

// What a CSV or TSV file holds, found by reading it through once: the encoding
// it is decoded with (TextDecoding::fileEncoding), its records and the cells
// of its longest record, counted on the raw bytes as recordCount() counts.
struct Survey
{
    TextDecoding::FileEncoding encoding;
    qint64 records = 0;
    qint64 columns = 0;
};

// Throws ConversionError::unreadable when the file cannot be read or decoded,
// Cancelled.
Survey survey(const QString &path, char delimiter, const CancelToken &cancel = {});

// Reads the file's records one at a time into `row`, decoded as the survey
// says. Same throws, and what `row` throws. Returns the count of rows.
qint64 readRows(const QString &path, char delimiter, TextDecoding::FileEncoding encoding,
                const std::function<void(const SheetRow &)> &row, const CancelToken &cancel = {});

// The delimiter of comma-separated text, found from its first records as
// spreadsheet programs do: of the comma, the semicolon and the tab (counted
// outside quotes in at most 20 records), the one that splits the most records
// into the same number of cells, more than one; the comma when none does.
// Works on the bytes of UTF-8, Latin text and UTF-16 alike.
char detectDelimiter(QByteArrayView head);
// The same for the first 64 KiB of a file; the comma when it cannot be read.
char fileDelimiter(const QString &path);

// The text of a grid: cells holding the delimiter, a quote, CR or LF quoted
// (quotes doubled), rows ended by LF, an empty grid a single LF. UTF-8.
QByteArray write(const SheetGrid &grid, char delimiter);

// Records of a file, counted on its raw bytes (16-bit units after a UTF-16
// byte-order mark) without decoding, one 1 MiB chunk at a time, split at
// `delimiter`. Throws ConversionError::unreadable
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
