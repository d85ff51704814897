/*
 * Chooses a route from the source's extension and the target. Comma and tab separated text goes
 * record by record from the reader to the writer, so a long file is not gathered in a grid, while
 * a workbook's first sheet is loaded whole and then written. Streaming reads the source more than
 * once, because the encoding and the counts have to be known before the first record is passed on.
 * The same cancel token goes down every route.
 */
#include "Convert/SpreadsheetConversion.h"

#include "Convert/DelimitedText.h"
#include "Convert/TablePDF.h"
#include "Convert/TextDecoding.h"
#include "Convert/XlsxReader.h"
#include "Convert/XlsxWriter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/SaveError.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace tovi::SpreadsheetConversion {

namespace {

using namespace Qt::StringLiterals;

// Rewritten text goes to the partial file in pieces of about 1 MiB, which keeps memory level
// however long the source is.
constexpr qsizetype pieceBytes = 1 << 20;

// A TSV's is the tab; a CSV's is found from its first records (a comma, or the
// semicolon that European locales write, or a tab).
char delimiterOf(const QString &source, const QString &extension)
{
    return extension == u"tsv"_s ? '\t' : DelimitedText::fileDelimiter(source);
}

// CSV or TSV to CSV or TSV, a record at a time, into a partial file.
QString rewriteDelimited(const QString &source, char from, const TextDecoding::FileEncoding &encoding,
                         const QString &destination, const QString &extension, char to, const CancelToken &cancel)
{
    // Comes before the source is read, so a refusal here costs no conversion work.
    SaveError::checkWritable(destination);
    OutputFile::Partial partial(destination, extension);
    QByteArray out;
    // The extra room is for the row that crosses the limit, since the size is tested after the row
    // is appended. A longer row makes the buffer grow.
    out.reserve(pieceBytes + 4096);
    const qint64 rows = DelimitedText::readRows(
        source, from, encoding,
        [&](const SheetRow &row) {
            DelimitedText::appendRow(out, row, to);
            if (out.size() >= pieceBytes) {
                partial.write(out);
                // Empties the buffer but keeps its memory for the next piece.
                out.truncate(0);
            }
        },
        cancel);
    // A source without records still gives one line break rather than an empty file.
    if (rows == 0)
        out = QByteArray(1, '\n');
    partial.write(out);
    // A stop that comes after the last record is still heard here, before the file is published.
    throwIfCancelled(cancel);
    return partial.publish(cancel);
}

} // namespace

SheetGrid read(const QString &source, const CancelToken &cancel)
{
    const QString extension = FileKinds::pathExtension(source).toLower();
    if (extension == u"csv"_s || extension == u"tsv"_s) {
        const char delimiter = delimiterOf(source, extension);
        const std::optional<TextDecoding::FileEncoding> encoding = TextDecoding::fileEncoding(source, cancel);
        if (!encoding)
            throw ConversionError::unreadable(source);
        SheetGrid grid;
        DelimitedText::readRows(
            source, delimiter, *encoding,
            [&](const SheetRow &row) {
                // addCell() copies the bytes, so the grid does not depend on the row once the
                // callback returns. No width is set, so short records stay short.
                for (qsizetype column = 0; column < row.cellCount(); ++column)
                    grid.addCell(row.cell(column));
                grid.endRow();
            },
            cancel);
        return grid;
    }
    if (extension == u"xlsx"_s)
        return XlsxReader::firstSheet(source, cancel);
    throw ConversionError::unsupported(tr("reading %1", extension.toUpper()));
}

QStringList convert(const QString &source, OutputFormat target, qint64 rowLimit, const CancelToken &cancel)
{
    const QString extension = FileKinds::pathExtension(source).toLower();
    const bool delimited = extension == u"csv"_s || extension == u"tsv"_s;
    if (!delimited && extension != u"xlsx"_s)
        throw ConversionError::unsupported(
            ConversionError::unsupportedPair(extension.toUpper(), Formats::label(target)));
    // Refused before a file extension is asked for. Other targets that have no writer are refused
    // in the last switch, after the source has been read.
    if (target == OutputFormat::extract)
        throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("spreadsheet"), Formats::label(target)));
    const QString fileExtension = Formats::fileExtension(target);
    const QString destination = OutputNaming::destination(source, {}, fileExtension);

    // Delimited text streams to every target: a record at a time, after one
    // reading that settles the encoding and counts records.
    if (delimited
        && (target == OutputFormat::xlsx || target == OutputFormat::csv || target == OutputFormat::tsv
            || target == OutputFormat::pdf)) {
        const char delimiter = delimiterOf(source, extension);
        const DelimitedText::Survey survey = DelimitedText::survey(source, delimiter, cancel);
        if (target == OutputFormat::pdf) {
            // The writer gets a function that reads the source, not the rows themselves. Each call
            // starts a new reading from the first record with the encoding already settled, so
            // nothing is kept between calls.
            return {TablePDF::write(
                [&](const std::function<void(const SheetRow &)> &row) {
                    DelimitedText::readRows(source, delimiter, survey.encoding, row, cancel);
                },
                destination, cancel)};
        }
        // Only CSV and TSV are left here. Source and target may be the same kind: a CSV with
        // semicolons is rewritten with commas.
        if (target != OutputFormat::xlsx) {
            return {rewriteDelimited(source, delimiter, survey.encoding, destination, fileExtension,
                                     target == OutputFormat::tsv ? '\t' : ',', cancel)};
        }
        // Both limits are tested on the survey's counts, so a sheet too long or too wide is
        // refused before the workbook is begun.
        ExcelLimit::check(survey.records, rowLimit);
        XlsxWriter::checkColumns(survey.columns);
        // The sheet is named after the file without its last extension, so a.b.csv gives a.b.
        return {XlsxWriter::writeRows(
            QFileInfo(source).completeBaseName(),
            [&](const std::function<void(const SheetRow &)> &row) {
                DelimitedText::readRows(source, delimiter, survey.encoding, row, cancel);
            },
            destination, rowLimit, cancel)};
    }

    // Workbooks come this way. A delimited source gets here only with a target that the switch
    // below refuses.
    const SheetGrid grid = read(source, cancel);
    switch (target) {
    case OutputFormat::pdf:
        return {TablePDF::write(grid, destination, cancel)};
    case OutputFormat::xlsx:
        // The writer is handed a pointer to the local grid, which outlives the call.
        return {XlsxWriter::write({{QFileInfo(source).completeBaseName(), &grid}}, destination, rowLimit, cancel)};
    case OutputFormat::csv:
    case OutputFormat::tsv: {
        const QByteArray text = DelimitedText::write(grid, target == OutputFormat::tsv ? '\t' : ',');
        // The whole text is ready but no file exists yet, so a stop here leaves nothing behind.
        throwIfCancelled(cancel);
        return {OutputFile::writeNew(destination, fileExtension, text)};
    }
    default:
        throw ConversionError::unsupported(ConversionError::unsupportedPair(tr("spreadsheet"), Formats::label(target)));
    }
}

} // namespace tovi::SpreadsheetConversion
