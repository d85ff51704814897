#include "Convert/XlsxWriter.h"

#include "Convert/DelimitedText.h"
#include "Convert/PackageZip.h"
#include "Convert/XlsxReader.h"
#include "Convert/ZipWriter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/SaveError.h"
#include "Foundation/ThreadBudget.h"
#include "Foundation/XmlEscape.h"

#include <QLocale>
#include <QTextBoundaryFinder>

namespace tovi::XlsxWriter {

namespace {

using namespace Qt::StringLiterals;

constexpr char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char mainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char relationshipsNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char documentRelationships[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

constexpr qsizetype pieceBytes = 256 * 1024;

// Appends UTF-8 text escaped for XML: & < > " as entities, code points outside
// XML 1.0 Char dropped, invalid sequences as U+FFFD.
void appendEscaped(QByteArray &out, QByteArrayView text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype n = text.size();
    qsizetype run = 0;
    const auto flush = [&](qsizetype upTo) {
        if (upTo > run)
            out.append(reinterpret_cast<const char *>(p + run), upTo - run);
    };
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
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
        for (int k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (p[i + k] & 0x3F);
        }
        valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (valid && code != 0xFFFE && code != 0xFFFF) {
            i += length;
            continue;
        }
        flush(i);
        if (!valid)
            out.append("\xEF\xBF\xBD");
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

bool isNumber(QByteArrayView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto digit = [&](qsizetype at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    if (i < n && text[i] == '-')
        ++i;
    if (i < n && text[i] == '0') {
        ++i;
    } else if (digit(i) && text[i] != '0') {
        const qsizetype start = i;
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

void worksheet(const SheetGrid &table, const std::function<void(QByteArrayView)> &sink, const CancelToken &cancel)
{
    QByteArray out;
    out.reserve(pieceBytes + 4096);
    out.append("<worksheet xmlns=\"");
    out.append(mainNamespace);
    out.append("\"><sheetData>");
    // Column letters, made once per column.
    std::vector<QByteArray> columns;
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        const QByteArray r = number(row + 1);
        out.append("<row r=\"").append(r).append("\">");
        const qsizetype cells = table.cellCount(row);
        for (qsizetype column = 0; column < cells; ++column) {
            const QByteArrayView text = table.cell(row, column);
            if (text.isEmpty())
                continue;
            while (qsizetype(columns.size()) <= column) {
                QByteArray name;
                XlsxReader::appendColumnName(name, qint64(columns.size()));
                columns.push_back(name);
            }
            out.append("<c r=\"").append(columns[size_t(column)]).append(r);
            if (isNumber(text)) {
                out.append("\"><v>").append(text).append("</v></c>");
            } else {
                out.append("\" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
                appendEscaped(out, text);
                out.append("</t></is></c>");
            }
        }
        out.append("</row>");
        if (out.size() >= pieceBytes) {
            throwIfCancelled(cancel);
            sink(out);
            out.clear();
        }
    }
    out.append("</sheetData></worksheet>");
    sink(out);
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
    if (name.isEmpty())
        name = u"Sheet"_s;
    if (used.contains(name.toLower())) {
        for (qint64 n = 2;; ++n) {
            const QString tail = u' ' + QString::number(n);
            const QString candidate = leftCharacters(name, 31 - tail.size()) + tail;
            if (!used.contains(candidate.toLower())) {
                name = candidate;
                break;
            }
        }
    }
    used.insert(name.toLower());
    return name;
}

QString write(const std::vector<Sheet> &sheets, const QString &destination, qint64 rowLimit, const CancelToken &cancel)
{
    for (const Sheet &sheet : sheets) {
        ExcelLimit::check(sheet.table->rowCount(), rowLimit);
        // Cells past the last column would have references no reader accepts.
        const qsizetype columns = sheet.table->columnCount();
        if (columns > XlsxReader::maximumColumns) {
            QLocale locale;
            locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
            throw ConversionError::failed(tr("Excel holds up to %1 columns; this has %2. Save as CSV instead.",
                                             locale.toString(XlsxReader::maximumColumns), locale.toString(columns)));
        }
    }
    throwIfCancelled(cancel);
    // A doomed write is refused before the sheets are made.
    SaveError::checkWritable(destination);

    const SheetGrid empty;
    std::vector<Sheet> all = sheets;
    if (all.empty())
        all.push_back({u"Sheet1"_s, &empty});

    std::vector<PackageZip::Entry> entries;
    QSet<QString> used;
    QByteArray sheetList, relationships, overrides;
    const ThreadBudget::Lease lease = ThreadBudget::acquire(ThreadBudget::size());
    ZipWriter::Options options;
    options.threads = std::max(1, lease.count());
    for (size_t i = 0; i < all.size(); ++i) {
        const QByteArray n = number(qint64(i) + 1);
        const QString name = uniqueSheetName(all[i].name, used);
        ZipWriter::DeflateStream stream(cancel, options);
        stream.append(declaration);
        worksheet(
            *all[i].table, [&](QByteArrayView piece) { stream.append(piece); }, cancel);
        entries.push_back({u"xl/worksheets/sheet"_s + QString::fromLatin1(n) + u".xml"_s, {}, stream.finish()});

        sheetList.append("<sheet name=\"").append(xmlEscaped(name).toUtf8()).append("\" sheetId=\"").append(n);
        sheetList.append("\" r:id=\"rId").append(n).append("\"/>");
        relationships.append("<Relationship Id=\"rId").append(n).append("\" Type=\"").append(documentRelationships);
        relationships.append("/worksheet\" Target=\"worksheets/sheet").append(n).append(".xml\"/>");
        overrides.append("<Override PartName=\"/xl/worksheets/sheet").append(n);
        overrides.append(".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+"
                         "xml\"/>");
    }
    const QByteArray styles = number(qint64(all.size()) + 1);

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
    entries.push_back(
        {u"xl/workbook.xml"_s, part(QByteArray("<workbook xmlns=\"") + mainNamespace + "\" xmlns:r=\""
                                    + documentRelationships + "\"><sheets>" + sheetList + "</sheets></workbook>")});
    entries.push_back({u"xl/_rels/workbook.xml.rels"_s,
                       part(QByteArray("<Relationships xmlns=\"") + relationshipsNamespace + "\">" + relationships
                            + "<Relationship Id=\"rId" + styles + "\" Type=\"" + documentRelationships
                            + "/styles\" Target=\"styles.xml\"/></Relationships>")});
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
    throwIfCancelled(cancel);
    return PackageZip::zip(entries, destination, {}, cancel);
}

} // namespace tovi::XlsxWriter
