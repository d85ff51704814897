#pragma once

#include "Convert/SheetGrid.h"
#include "Foundation/Work.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

namespace tovi {

// Minimal XLSX workbooks: one worksheet per table, cells that read as plain
// decimal numbers stored as numbers and every other cell as an inline string,
// one default style; zipped in process straight into the output file.
namespace XlsxWriter {

struct Sheet
{
    QString name;
    const SheetGrid *table;
};

// Writes the workbook to a hidden partial file and publishes it at
// `destination` (numbered when taken). Returns the published path. Throws
// ConversionError::failed (the row-limit text) before anything is written when
// a table has more rows than rowLimit or more columns than a sheet holds
// (16,384), SaveError when the folder cannot take
// the file, EditableImageError::unwritable(destination) when the package cannot
// be made, Cancelled. A failure leaves nothing behind.
QString write(const std::vector<Sheet> &sheets, const QString &destination, qint64 rowLimit,
              const CancelToken &cancel = {});

// The same for a workbook of one sheet whose rows come one at a time: `rows`
// calls the function it is given once per row, in order (a file read as it is
// parsed). The sheet is deflated into the partial file as it is made, so no
// more than a row and the chunks in flight are held. A row past rowLimit or
// past the last column fails the write with write()'s texts.
QString writeRows(const QString &name, const std::function<void(const std::function<void(const SheetRow &)> &)> &rows,
                  const QString &destination, qint64 rowLimit, const CancelToken &cancel = {});

// ConversionError::failed "Excel holds up to 16,384 columns; this has
// <columns>. Save as CSV instead." past the last column.
void checkColumns(qint64 columns);

// The worksheet part of a table, without the XML declaration, handed out in
// pieces of about 256 KiB.
void worksheet(const SheetGrid &table, const std::function<void(QByteArrayView)> &sink, const CancelToken &cancel = {});
QByteArray worksheet(const SheetGrid &table);

// Whether a cell is written as a number: -?(0|[1-9]\d{0,14})(\.\d{1,10})? with
// ASCII digits, the whole text.
bool isNumber(QByteArrayView text);

// The name for a sheet: without []:*?/\, at most 31 characters, "Sheet" when
// nothing is left, numbered " 2", " 3"… when its lower-cased form is in
// `used`, to which the result is added lower-cased.
QString uniqueSheetName(const QString &wanted, QSet<QString> &used);

} // namespace XlsxWriter
} // namespace tovi
