// The XLSX part parsers on hostile XML: the sheet, the shared strings, the
// workbook, its relationships and the styles' number formats. The input is
// cut at its first two blank lines into a sheet, a string table and
// relationships; a grid never spans past the caps.
#include "Convert/XlsxReader.h"
#include "Convert/XlsxWriter.h"

#include <QByteArray>

#include <algorithm>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype first = input.indexOf("\n\n");
    const qsizetype second = first < 0 ? -1 : input.indexOf("\n\n", first + 2);
    const QByteArray sheet = first < 0 ? input : input.left(first);
    const QByteArray strings = first < 0 ? QByteArray() : input.mid(first + 2, second < 0 ? -1 : second - first - 2);
    const QByteArray relationships = second < 0 ? QByteArray() : input.mid(second + 2);

    const tovi::XlsxReader::SharedStrings table = tovi::XlsxReader::sharedStrings(strings);
    // The third piece is also read as a styles part, the second as a workbook.
    tovi::XlsxReader::NumberFormats formats;
    try {
        formats.styles = tovi::XlsxReader::cellFormats(relationships);
    } catch (const tovi::XlsxReader::Damaged &) {
    }
    formats.date1904 = tovi::XlsxReader::usesDate1904(strings);
    try {
        const tovi::SheetGrid grid = tovi::XlsxReader::cells(sheet, table, formats);
        if (grid.rowCount() * std::max<qsizetype>(1, grid.columnCount()) > tovi::XlsxReader::maximumCells)
            __builtin_trap();
        // What was read can be written again.
        if (grid.rowCount() < 1000)
            tovi::XlsxWriter::worksheet(grid);
    } catch (const tovi::XlsxReader::TooLarge &) {
    } catch (const tovi::XlsxReader::Damaged &) {
    }
    tovi::XlsxReader::firstSheetPath(sheet, relationships);
    tovi::XlsxReader::columnIndex(QString::fromUtf8(strings));
    return 0;
}
