/*
 * Builds an XLSX package from whole tables or from rows arriving one at a time, and publishes it
 * at the destination. Both entry points hand writeWorkbook a callback; it fixes the sheet names,
 * zips the surrounding parts, then opens one entry per sheet and lets the callback drive a
 * SheetXml whose pieces flow into the archive. The partial file is published after the archive has
 * finished. A sheet's one-based number ties its part name, relationship id and content type
 * together, so those must agree. The worksheet functions run the same row code without a zip.
 */
#include "Convert/XlsxWriter.h"

#include "Convert/DelimitedText.h"
#include "Convert/XlsxReader.h"
#include "Foundation/ConversionError.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"
#include "Foundation/ThreadBudget.h"
#include "Foundation/XmlEscape.h"
#include "Foundation/ZipWriter.h"

#include <QFileInfo>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tovi::XlsxWriter {

namespace {

using namespace Qt::StringLiterals;

// Kept apart from the worksheet XML, which worksheet() hands out without it; part() and
// writeWorkbook put it in front.
constexpr char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char mainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char relationshipsNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
// Serves twice: as the namespace behind r:id in the workbook part, and as the prefix of the
// relationship types, completed by "/worksheet", "/styles" or "/officeDocument".
constexpr char documentRelationships[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A threshold, not a cap: it is tested after a whole row, so a piece can run past it by the rest
// of that row.
constexpr qsizetype pieceBytes = 256 * 1024;

// Appends UTF-8 text escaped for XML: & < > " as entities, code points outside
// XML 1.0 Char dropped, invalid sequences as U+FFFD.
void appendEscaped(QByteArray &out, QByteArrayView text)
{
    // Read as unsigned, since lead bytes from 0xC2 up would be negative where char is signed and
    // fail the range tests below.
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype n = text.size();
    // Start of the bytes accepted but not yet copied. Clean stretches are appended in one go: for
    // "a&b" the "a" is flushed at index 1, the entity appended, run moves to 2, and the last flush
    // copies "b".
    qsizetype run = 0;
    const auto flush = [&](qsizetype upTo) {
        if (upTo > run)
            out.append(reinterpret_cast<const char *>(p + run), upTo - run);
    };
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // From 0x20 up only the four markup characters stop the run; below it only tab, line
            // feed and carriage return may pass.
            if (c >= 0x20 ? (c != '&' && c != '<' && c != '>' && c != '"') : (c == 0x9 || c == 0xA || c == 0xD)) {
                ++i;
                continue;
            }
            flush(i);
            switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            default:
                break; // a control character: dropped
            }
            run = ++i;
            continue;
        }
        // A multi-byte sequence, checked as strictly as a UTF-8 decoder does.
        int length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        // 0xC0, 0xC1 and bytes above 0xF4 cannot start a sequence, nor can a stray continuation
        // byte; for these length stays 0 and the byte counts as invalid.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
            minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
            minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
            minimum = 0x10000;
        }
        bool valid = length > 0 && i + length <= n;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 =
        // 0xE9.
        for (int k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (p[i + k] & 0x3F);
        }
        // The minimum rejects overlong forms, such as E0 80 80, which decodes to 0. Surrogates and
        // values past U+10FFFF are refused as well.
        valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (valid && code != 0xFFFE && code != 0xFFFF) {
            i += length;
            continue;
        }
        // Reached for invalid bytes, which are replaced, and for U+FFFE and U+FFFF, which are
        // valid UTF-8 but not allowed in XML and so leave nothing behind.
        flush(i);
        if (!valid)
            out.append("\xEF\xBF\xBD");
        // An invalid sequence gives up a single byte, so decoding resumes at the next one: E2 82
        // followed by "a" becomes two U+FFFD and then "a".
        i += valid ? length : 1;
        run = i;
    }
    flush(n);
}

QByteArray number(qint64 n)
{
    return QByteArray::number(n);
}

// The first `count` characters (grapheme clusters) of a text.
QString leftCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    // Cutting at grapheme boundaries keeps a surrogate pair or a combining mark with its base. A
    // text with fewer characters runs out of boundaries and is returned whole.
    for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary()) {
        if (++seen == count)
            return text.left(at);
    }
    return text;
}

QByteArray part(const QByteArray &body)
{
    return QByteArray(declaration) + body;
}

} // namespace

// Walks the text once and accepts it if the walk ends exactly at its end. "-0" and "12.50" pass;
// "007", "5.", "+1", "1e5" and the empty text do not and are stored as text, which keeps a code
// such as "007" intact.
bool isNumber(QByteArrayView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto digit = [&](qsizetype at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    if (i < n && text[i] == '-')
        ++i;
    // A leading zero must stand alone before the point: for "007" the walk stops at index 1 and
    // the final comparison fails.
    if (i < n && text[i] == '0') {
        ++i;
    } else if (digit(i) && text[i] != '0') {
        const qsizetype start = i;
        // Stops after 15 digits. A 16th is left over, is not a point, and makes the whole text
        // fail, so long identifiers stay strings instead of being rounded to a double.
        while (digit(i) && i - start < 15)
            ++i;
    } else {
        return false;
    }
    if (i < n && text[i] == '.') {
        const qsizetype start = ++i;
        while (digit(i) && i - start < 10)
            ++i;
        if (i == start)
            return false;
    }
    return i == n;
}

namespace {

// Worksheet XML made row by row and handed to a sink in pieces of about
// 256 KiB: cells that read as numbers as numbers, the rest as inline strings,
// empty cells left out.
class SheetXml
{
public:
    SheetXml(const std::function<void(QByteArrayView)> &sink, const CancelToken &cancel)
        : m_sink(sink)
        , m_cancel(cancel)
    {
        // The slack above the threshold lets an ordinary last row fit without growing the buffer.
        m_out.reserve(pieceBytes + 4096);
        m_out.append("<worksheet xmlns=\"");
        m_out.append(mainNamespace);
        m_out.append("\"><sheetData>");
    }

    template <typename Cell> void row(qsizetype cells, const Cell &cell)
    {
        // Rows are numbered from 1 and counted even when all their cells are empty, so later rows
        // keep their place.
        const QByteArray r = number(++m_rows);
        m_out.append("<row r=\"").append(r).append("\">");
        for (qsizetype column = 0; column < cells; ++column) {
            const QByteArrayView text = cell(column);
            if (text.isEmpty())
                continue;
            // Column letters, made once per column.
            while (qsizetype(m_columns.size()) <= column) {
                // Skipped empty cells can leave gaps, so the names are filled up to the column in
                // use: a first text in column 2 makes "A", "B" and "C", and in row 5 the reference
                // reads "C5".
                QByteArray name;
                XlsxReader::appendColumnName(name, qint64(m_columns.size()));
                m_columns.push_back(name);
            }
            m_out.append("<c r=\"").append(m_columns[size_t(column)]).append(r);
            if (isNumber(text)) {
                m_out.append("\"><v>").append(text).append("</v></c>");
            } else {
                m_out.append("\" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
                appendEscaped(m_out, text);
                m_out.append("</t></is></c>");
            }
        }
        m_out.append("</row>");
        // Cancellation is looked at here, once per piece rather than per row. The sink gets a view
        // into m_out, which is emptied and refilled next, so it must have used or copied the bytes
        // by the time it returns.
        if (m_out.size() >= pieceBytes) {
            throwIfCancelled(m_cancel);
            m_sink(m_out);
            m_out.truncate(0);
        }
    }

    // Call once, after the last row: it closes the elements and hands over whatever is still
    // buffered, so even a table without rows yields a complete worksheet.
    void finish()
    {
        m_out.append("</sheetData></worksheet>");
        m_sink(m_out);
        m_out = QByteArray();
    }

    qint64 rows() const { return m_rows; }

private:
    // Held by reference: the caller's std::function must outlive this object.
    const std::function<void(QByteArrayView)> &m_sink;
    CancelToken m_cancel;
    QByteArray m_out;
    std::vector<QByteArray> m_columns;
    qint64 m_rows = 0;
};

void writeGrid(SheetXml &xml, const SheetGrid &table)
{
    // Each row is asked for its own cell count.
    for (qsizetype row = 0; row < table.rowCount(); ++row)
        xml.row(table.cellCount(row), [&](qsizetype column) { return table.cell(row, column); });
}

// The parts around the sheets, named after them in order.
std::vector<ZipWriter::Entry> workbookParts(const QStringList &names)
{
    QByteArray sheetList, relationships, overrides;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // With two sheets, the first is sheet1.xml under rId1, the second sheet2.xml under rId2.
        // The same number goes into all three lists, and writeWorkbook must use it for the entry
        // name.
        const QByteArray n = number(qint64(i) + 1);
        sheetList.append("<sheet name=\"").append(xmlEscaped(names[i]).toUtf8()).append("\" sheetId=\"").append(n);
        sheetList.append("\" r:id=\"rId").append(n).append("\"/>");
        relationships.append("<Relationship Id=\"rId").append(n).append("\" Type=\"").append(documentRelationships);
        relationships.append("/worksheet\" Target=\"worksheets/sheet").append(n).append(".xml\"/>");
        overrides.append("<Override PartName=\"/xl/worksheets/sheet").append(n);
        overrides.append(".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+"
                         "xml\"/>");
    }
    // The styles relationship takes the first id after the sheets, so it cannot clash: rId3 for
    // two sheets.
    const QByteArray styles = number(qint64(names.size()) + 1);
    // In the order of a package's names, as zip lists a folder.
    std::vector<ZipWriter::Entry> entries;
    entries.push_back(
        {u"[Content_Types].xml"_s,
         part(QByteArray("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                         "<Default Extension=\"rels\" "
                         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                         "<Override PartName=\"/xl/workbook.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                         "<Override PartName=\"/xl/styles.xml\" "
                         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>")
              + overrides + "</Types>")});
    entries.push_back({u"_rels/.rels"_s, part(QByteArray("<Relationships xmlns=\"") + relationshipsNamespace
                                              + "\"><Relationship Id=\"rId1\" Type=\"" + documentRelationships
                                              + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")});
    entries.push_back({u"xl/_rels/workbook.xml.rels"_s,
                       part(QByteArray("<Relationships xmlns=\"") + relationshipsNamespace + "\">" + relationships
                            + "<Relationship Id=\"rId" + styles + "\" Type=\"" + documentRelationships
                            + "/styles\" Target=\"styles.xml\"/></Relationships>")});
    // Cells are written without a style index and so fall back to the single cellXfs entry, number
    // format 0.
    entries.push_back(
        {u"xl/styles.xml"_s,
         part(QByteArray("<styleSheet xmlns=\"") + mainNamespace
              + "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/><bottom/>"
                "<diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" "
                "fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" "
                "fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle "
                "name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles></styleSheet>")});
    entries.push_back(
        {u"xl/workbook.xml"_s, part(QByteArray("<workbook xmlns=\"") + mainNamespace + "\" xmlns:r=\""
                                    + documentRelationships + "\"><sheets>" + sheetList + "</sheets></workbook>")});
    return entries;
}

// Writes a workbook of sheets named (unique) after `wanted`, each filled by
// fill(index, xml), straight into a partial file, and publishes it.
QString writeWorkbook(const QStringList &wanted, const std::function<void(qsizetype, SheetXml &)> &fill,
                      const QString &destination, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    // A doomed write is refused before the sheets are made.
    SaveError::checkWritable(destination);
    QSet<QString> used;
    QStringList names;
    for (const QString &name : wanted)
        names.append(uniqueSheetName(name, used));
    // Sheets go in the order of their part names ("sheet10" before "sheet2").
    std::vector<qsizetype> order(size_t(names.size()));
    // Holds original indexes, so fill still receives the sheet its name belongs to, whatever the
    // writing order. With ten sheets the order is 0, 9, 1, 2 and so on, since "10" sorts before
    // "2".
    for (qsizetype i = 0; i < names.size(); ++i)
        order[size_t(i)] = i;
    std::sort(order.begin(), order.end(),
              [](qsizetype a, qsizetype b) { return QByteArray::number(a + 1) < QByteArray::number(b + 1); });

    OutputFile::Partial partial(destination, QFileInfo(destination).suffix());
    // The lease lasts until the function returns; at least one thread is used even if the lease
    // grants none.
    const ThreadBudget::Lease lease = ThreadBudget::acquire(ThreadBudget::size());
    ZipWriter::Options options;
    options.threads = std::max(1, lease.count());
    try {
        // Scoped to the try block, so the archive is gone before the file is published.
        ZipWriter::FileArchive zip(partial.fd(), cancel, options);
        zip.add(workbookParts(names));
        for (const qsizetype i : order) {
            zip.begin(u"xl/worksheets/sheet"_s + QString::number(i + 1) + u".xml"_s, ZipWriter::Method::Deflated);
            zip.append(declaration);
            // A named std::function, because SheetXml keeps a reference to it; a lambda passed
            // straight in would become a temporary that dies before fill runs.
            const std::function<void(QByteArrayView)> sink = [&](QByteArrayView piece) { zip.append(piece); };
            SheetXml xml(sink, cancel);
            fill(i, xml);
            xml.finish();
            zip.end();
        }
        zip.finish();
    } catch (const ZipWriter::Refused &) {
        // Only the archive's refusal is translated; limit errors thrown while fill runs have their
        // own texts and must reach the caller unchanged.
        throw EditableImageError::unwritable(destination);
    }
    // Last chance to cancel before the finished file takes its place at the destination.
    throwIfCancelled(cancel);
    return partial.publish(cancel);
}

} // namespace

void checkColumns(qint64 columns)
{
    // Cells past the last column would have references no reader accepts.
    if (columns <= XlsxReader::maximumColumns)
        return;
    QLocale locale;
    // Forces digit grouping, so the message shows 16,384 rather than 16384 in an English locale
    // even if grouping is switched off by default.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    throw ConversionError::failed(tr("Excel holds up to %1 columns; this has %2. Save as CSV instead.",
                                     locale.toString(XlsxReader::maximumColumns), locale.toString(columns)));
}

void worksheet(const SheetGrid &table, const std::function<void(QByteArrayView)> &sink, const CancelToken &cancel)
{
    SheetXml xml(sink, cancel);
    writeGrid(xml, table);
    xml.finish();
}

QByteArray worksheet(const SheetGrid &table)
{
    QByteArray out;
    worksheet(table, [&](QByteArrayView piece) { out.append(piece); });
    return out;
}

QString uniqueSheetName(const QString &wanted, QSet<QString> &used)
{
    QString name = wanted;
    name.removeIf([](QChar c) {
        return c == u'[' || c == u']' || c == u':' || c == u'*' || c == u'?' || c == u'/' || c == u'\\';
    });
    name = leftCharacters(name, 31);
    // Comes before the duplicate test, so two names that lose all their characters become "Sheet"
    // and "Sheet 2".
    if (name.isEmpty())
        name = u"Sheet"_s;
    if (used.contains(name.toLower())) {
        for (qint64 n = 2;; ++n) {
            const QString tail = u' ' + QString::number(n);
            // The name is shortened to make room for the number: " 2" leaves 29 characters, " 10"
            // leaves 28, and the total stays within 31.
            const QString candidate = leftCharacters(name, 31 - tail.size()) + tail;
            if (!used.contains(candidate.toLower())) {
                name = candidate;
                break;
            }
        }
    }
    // Stored in lower case because sheet names that differ only in case clash in Excel.
    used.insert(name.toLower());
    return name;
}

QString write(const std::vector<Sheet> &sheets, const QString &destination, qint64 rowLimit, const CancelToken &cancel)
{
    // All tables are checked before any file is touched, so one oversized sheet stops the whole
    // workbook early.
    for (const Sheet &sheet : sheets) {
        ExcelLimit::check(sheet.table->rowCount(), rowLimit);
        checkColumns(sheet.table->columnCount());
    }
    // A workbook needs at least one sheet. The empty grid is referred to by pointer and must live
    // until writeWorkbook returns.
    const SheetGrid empty;
    std::vector<Sheet> all = sheets;
    if (all.empty())
        all.push_back({u"Sheet1"_s, &empty});
    QStringList names;
    for (const Sheet &sheet : all)
        names.append(sheet.name);
    return writeWorkbook(
        names, [&](qsizetype i, SheetXml &xml) { writeGrid(xml, *all[size_t(i)].table); }, destination, cancel);
}

QString writeRows(const QString &name, const std::function<void(const std::function<void(const SheetRow &)> &)> &rows,
                  const QString &destination, qint64 rowLimit, const CancelToken &cancel)
{
    return writeWorkbook(
        {name},
        [&](qsizetype, SheetXml &xml) {
            rows([&](const SheetRow &row) {
                // The total is unknown in advance, so the limit is met mid-write. rows() counts
                // those already written: with a limit of 3, the fourth row finds 3 and is reported
                // as 4.
                if (xml.rows() >= rowLimit)
                    ExcelLimit::check(xml.rows() + 1, rowLimit);
                checkColumns(row.cellCount());
                xml.row(row.cellCount(), [&](qsizetype column) { return row.cell(column); });
            });
        },
        destination, cancel);
}

} // namespace tovi::XlsxWriter
