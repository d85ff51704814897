#pragma once

#include "Convert/SheetGrid.h"
#include "Convert/SheetNumberFormats.h"
#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace tovi {

// The first worksheet of an XLSX workbook as a rectangular grid of the texts
// its cells store, numbers in date, time and percentage formats written as
// they read (no other styles or number formats, no formulas or merges). Entries are
// read through libzip by exact name and parsed as they are inflated, each
// within a size cap; the grid is capped before it is laid out.
namespace XlsxReader {

// Inflated sizes past which a part is refused as too large.
inline constexpr qint64 maximumSheetBytes = 1LL << 30;
inline constexpr qint64 maximumSharedStringsBytes = 256LL << 20;
inline constexpr qint64 maximumWorkbookBytes = 16LL << 20;
// The format's own bounds, and the most cells (rows × columns) a grid may span.
inline constexpr qint64 maximumRows = 1048576;
inline constexpr qint64 maximumColumns = 16384;
inline constexpr qint64 maximumCells = 1LL << 25;

// The shared string table: every string's UTF-8 text in one buffer.
class SharedStrings
{
public:
    qsizetype size() const { return qsizetype(m_ends.size()); }
    QByteArrayView at(qsizetype index) const;
    void append(QByteArrayView utf8);

private:
    QByteArray m_text;
    std::vector<qsizetype> m_ends;
};

// A sheet spanning more than the caps above.
class TooLarge : public Error
{
public:
    TooLarge(qint64 rows, qint64 columns)
        : m_rows(rows)
        , m_columns(columns)
    {}
    qint64 rows() const { return m_rows; }
    qint64 columns() const { return m_columns; }
    QString description() const override;

private:
    qint64 m_rows;
    qint64 m_columns;
};

// A sheet part that is not well-formed XML, ends in the middle or carries a
// document type.
class Damaged : public Error
{
public:
    QString description() const override;
};

// Inflated sizes past which firstSheet refuses a part.
struct Limits
{
    qint64 sheetBytes = maximumSheetBytes;
    qint64 sharedStringsBytes = maximumSharedStringsBytes;
    qint64 workbookBytes = maximumWorkbookBytes;
};

// Reads the workbook at `path`. Throws ConversionError::unreadable(path) when
// the workbook or the sheet part is missing or damaged, ConversionError::failed
// naming the file when a part or the grid is too large, Cancelled between
// chunks.
SheetGrid firstSheet(const QString &path, const CancelToken &cancel = {}, const Limits &limits = {});

// "xl/…" path of the first sheet's part, from the workbook and its
// relationships; nullopt when they do not name one.
std::optional<QString> firstSheetPath(QByteArrayView workbook, std::optional<QByteArrayView> relationships);

// The texts of every `si`, each its `t` elements joined.
SharedStrings sharedStrings(QByteArrayView part);

// The number formats of the cell styles (cellXfs, by index) and the date
// system, which decide how a number is written.
struct NumberFormats
{
    std::vector<SheetNumberFormats::Format> styles;
    bool date1904 = false;
};

// The styles part's cell formats: each xf's numFmtId, a custom numFmt's code
// or a built-in id. Throws Damaged.
std::vector<SheetNumberFormats::Format> cellFormats(QByteArrayView styles);
// Whether the workbook counts dates from 1904 (workbookPr date1904).
bool usesDate1904(QByteArrayView workbook);

// The grid of a sheet part. Throws TooLarge, Damaged.
SheetGrid cells(QByteArrayView sheet, const SharedStrings &strings, const NumberFormats &formats = {});

// Reads a sheet part fed in pieces, as it is inflated.
class SheetReader
{
public:
    explicit SheetReader(const SharedStrings &strings, const NumberFormats &formats = {});
    ~SheetReader();
    SheetReader(const SheetReader &) = delete;
    SheetReader &operator=(const SheetReader &) = delete;

    // Throws TooLarge as soon as a stored cell lies past the caps (naming the
    // sheet's declared extent when that is larger).
    void feed(QByteArrayView bytes);
    // Throws Damaged.
    SheetGrid finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Zero-based column of a reference such as "B12" (its leading capitals read
// in base 26); 0 without one; saturates far past the format's last column.
qint64 columnIndex(QStringView reference);
// Letters of a zero-based column: 0 "A", 25 "Z", 26 "AA".
QString columnName(qint64 index);
// The same, appended as Latin-1 bytes.
void appendColumnName(QByteArray &out, qint64 index);

} // namespace XlsxReader
} // namespace tovi
