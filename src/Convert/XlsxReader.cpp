/*
 * Turns the first sheet of an XLSX workbook into a SheetGrid of UTF-8 text without building an XML
 * tree. firstSheet finds the sheet through the workbook and its relationships, then loads shared
 * strings and number formats before streaming the sheet, because cells refer to both by index.
 * Package inflates pieces, XmlPieces turns them into tokens, and SheetReader::State gathers cell
 * text in one buffer until finish() lays it out as rows. Limits are checked while data arrives, so
 * an oversized sheet stops early. firstSheet turns Damaged and TooLarge into ConversionErrors that
 * name the file.
 */
#include "Convert/XlsxReader.h"

#include "Convert/ArchiveLibraries.h"
#include "Foundation/ConversionError.h"
#include "Foundation/DecimalInteger.h"
#include "Foundation/Localized.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include <sys/stat.h>

namespace tovi::XlsxReader {

namespace {

using namespace Qt::StringLiterals;

// Cell styles past this many are read as plain numbers (a workbook holds at
// most 64,000).
constexpr qint64 maximumStyles = 65536;
// A styles part past this size is left unread: its numbers are written plain.
constexpr qint64 maximumStylesBytes = 64LL << 20;

// Reads entries of a ZIP file through libzip, by exact name, in pieces.
class Package
{
public:
    // Missing and tooLarge are kept apart from damaged because firstSheet treats them differently:
    // a book may lack shared strings or styles, but damage in either part makes it unreadable.
    enum class Read { ok, missing, tooLarge, damaged };

    // Leaves m_zip null when the path is no regular file or libzip cannot open it, so isOpen() has
    // to be checked before contains() or read() uses the handle.
    explicit Package(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        // Only regular files: a FIFO or a device would block or never end.
        struct stat st;
        if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        ArchiveLibraries::openLibzip();
        int error = 0;
        m_zip = zip_open(name.constData(), ZIP_RDONLY, &error);
    }
    ~Package()
    {
        // Nothing was changed, so the archive is discarded rather than closed: zip_discard frees
        // the handle without writing anything back.
        if (m_zip)
            zip_discard(m_zip);
    }
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    bool isOpen() const { return m_zip != nullptr; }

    bool contains(const QString &entry) const { return zip_name_locate(m_zip, entry.toUtf8().constData(), 0) >= 0; }

    // Hands the inflated bytes of `entry` to `sink` piece by piece.
    Read read(const QString &entry, qint64 maxBytes, const CancelToken &cancel,
              const std::function<void(QByteArrayView)> &sink) const
    {
        const zip_int64_t index = zip_name_locate(m_zip, entry.toUtf8().constData(), 0);
        if (index < 0)
            return Read::missing;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) != 0)
            return Read::damaged;
        // Turns an oversized entry away before anything is inflated. The size comes from the
        // archive's own header and may be absent, so the running total below still has to be kept.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(maxBytes))
            return Read::tooLarge;
        zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
        if (!file)
            return Read::damaged;
        // Closes the entry on every way out, including a cancellation and an exception thrown by
        // the sink, such as TooLarge from SheetReader::feed.
        struct Closer
        {
            zip_file_t *file;
            ~Closer() { zip_fclose(file); }
        } closer{file};
        QByteArray buffer(256 * 1024, Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
            throwIfCancelled(cancel);
            const zip_int64_t got = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            if (got < 0)
                return Read::damaged; // damaged data or checksum mismatch
            if (got == 0)
                return Read::ok;
            // Counted before the sink is called, so the sink never gets more than maxBytes in all.
            // Earlier pieces have already been delivered when the result is tooLarge or damaged;
            // what a sink has built counts only after ok.
            total += got;
            if (total > maxBytes)
                return Read::tooLarge; // the header understated the size
            // The view points into the buffer that the next round overwrites, so a sink has to
            // copy what it keeps, as XmlPieces::feed and readAll do.
            sink(QByteArrayView(buffer.constData(), qsizetype(got)));
        }
    }

    // The whole entry, or why not.
    Read readAll(const QString &entry, qint64 maxBytes, const CancelToken &cancel, QByteArray &out) const
    {
        out.clear();
        return read(entry, maxBytes, cancel, [&](QByteArrayView piece) { out.append(piece); });
    }

private:
    zip_t *m_zip = nullptr;
};

// Feeds pieces to a QXmlStreamReader and hands each token to `handle` until
// the document ends or turns out malformed. A part of a workbook never has a
// document type: one (entities that expand a billion times, or name files and
// URLs) counts as damage.
class XmlPieces
{
public:
    // Without namespace processing a prefix stays part of the name, which is why firstSheetPath
    // looks up the literal attribute "r:id".
    XmlPieces() { m_xml.setNamespaceProcessing(false); }

    // Malformed, cut short or with a document type: known once finished.
    bool damaged() const { return m_damaged; }

    // Pieces go in by order, followed by one finish(); only then is damaged() conclusive. A piece
    // may end anywhere, even inside a tag, because the reader keeps the unfinished rest. Once the
    // document has ended or failed, further pieces are ignored.
    template <typename Handle> void feed(QByteArrayView bytes, Handle &&handle)
    {
        if (m_stopped)
            return;
        m_xml.addData(bytes.toByteArray());
        drain(handle);
    }
    template <typename Handle> void finish(Handle &&handle)
    {
        if (!m_stopped) {
            drain(handle);
            // Still waiting for more: the part ended in the middle.
            if (!m_stopped)
                m_damaged = true;
        }
        m_stopped = true;
    }

private:
    template <typename Handle> void drain(Handle &handle)
    {
        while (!m_stopped) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::Invalid) {
                // Running out of input is no damage yet: readNext() carries on after the next
                // addData(). Any other error is final.
                if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
                    m_stopped = true;
                    m_damaged = true;
                }
                return;
            }
            if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
                m_stopped = true;
                m_damaged = true;
                return;
            }
            if (token == QXmlStreamReader::EndDocument) {
                m_stopped = true;
                return;
            }
            handle(m_xml, token);
        }
    }

    QXmlStreamReader m_xml;
    bool m_stopped = false;
    bool m_damaged = false;
};

// The attributes of every element named one of `names`, in document order.
std::vector<QXmlStreamAttributes> collect(QByteArrayView bytes, QStringView name)
{
    std::vector<QXmlStreamAttributes> found;
    XmlPieces pieces;
    const auto handle = [&](QXmlStreamReader &xml, QXmlStreamReader::TokenType token) {
        if (token == QXmlStreamReader::StartElement && xml.qualifiedName() == name)
            found.push_back(xml.attributes());
    };
    // Damage is not reported from here: elements met before it are still returned, so callers have
    // to cope with a list that is short or empty.
    pieces.feed(bytes, handle);
    pieces.finish(handle);
    return found;
}

// Builds the shared string table from pieces of its part.
class SharedStringsParser
{
public:
    // Joins the text of all t elements inside one si, so a string split into the runs "Ab" and "c"
    // becomes the single entry "Abc". Text outside t, such as white space between elements, is
    // dropped.
    void operator()(QXmlStreamReader &xml, QXmlStreamReader::TokenType token)
    {
        switch (token) {
        case QXmlStreamReader::StartElement:
            if (xml.qualifiedName() == u"si"_s) {
                m_current.clear();
                m_inItem = true;
            } else if (xml.qualifiedName() == u"t"_s) {
                m_inText = true;
            }
            break;
        case QXmlStreamReader::Characters:
            if (m_inText && m_inItem)
                m_current.append(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            if (xml.qualifiedName() == u"t"_s) {
                m_inText = false;
            } else if (xml.qualifiedName() == u"si"_s) {
                // Each closing si adds an entry, even an empty one: cells name strings by
                // position, and leaving one out would shift all that follow.
                strings.append(m_inItem ? m_current.toUtf8() : QByteArray());
                m_current.clear();
                m_inItem = false;
            }
            break;
        default:
            break;
        }
    }

    SharedStrings strings;

private:
    QString m_current;
    bool m_inItem = false;
    bool m_inText = false;
};

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString grouped(qint64 number)
{
    // Clears the flag that omits separators, so that large counts are grouped in the user's
    // locale, as in 1,048,576 for English.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(number);
}

[[noreturn]] void tooLarge(const QString &path)
{
    throw ConversionError::failed(tr("“%1” is too large to convert.", fileName(path)));
}

} // namespace

// The strings lie end to end in m_text, and m_ends holds where each one stops. After "ab", "" and
// "c" the ends are 2, 2 and 3, so at(2) is the one byte from 2 to 3. The index must be from 0 to
// below size(); endCell checks that first.
QByteArrayView SharedStrings::at(qsizetype index) const
{
    const qsizetype begin = index == 0 ? 0 : m_ends[size_t(index) - 1];
    return QByteArrayView(m_text).sliced(begin, m_ends[size_t(index)] - begin);
}

void SharedStrings::append(QByteArrayView utf8)
{
    m_text.append(utf8);
    m_ends.push_back(m_text.size());
}

QString Damaged::description() const
{
    return tr("The sheet is damaged.");
}

QString TooLarge::description() const
{
    return tr("A sheet spanning %1 rows by %2 columns is too large to convert.", grouped(m_rows), grouped(m_columns));
}

// The token handler behind SheetReader and all it remembers between pieces. The shared strings are
// held by reference and must outlive the reader; the formats are copied.
struct SheetReader::State
{
    State(const SharedStrings &strings, const NumberFormats &formats)
        : strings(strings)
        , formats(formats)
    {}

    // Place and byte range of one cell in `text`. Offsets are kept instead of views because the
    // buffer may move as it grows.
    struct Cell
    {
        qint32 row;
        qint32 column;
        qsizetype begin;
        qsizetype end;
    };

    const SharedStrings &strings;
    const NumberFormats formats;
    XmlPieces pieces;
    std::vector<Cell> cells;
    QByteArray text;
    // Stays true while cells arrive strictly by row and then column; grid() sorts only when it is
    // false.
    bool inOrder = true;
    // Largest zero-based indexes so far, -1 for none, so that adding 1 gives the extent even when
    // no cell has been stored.
    qint64 maxRow = -1;
    qint64 maxColumn = -1;

    // Used only in the TooLarge report; the limits themselves are tested against cells actually
    // read.
    qint64 declaredRows = 0;
    qint64 declaredColumns = 0;

    bool sawRow = false;
    qint64 rowIndex = -1;
    qint64 column = 0;
    QString cellType;
    qint64 style = 0;
    QString value;
    bool collecting = false;

    void operator()(QXmlStreamReader &xml, QXmlStreamReader::TokenType token)
    {
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (name == u"dimension"_s) {
                declare(xml.attributes().value(u"ref"_s));
            } else if (name == u"row"_s) {
                const std::optional<qint64> r = decimalInteger(xml.attributes().value(u"r"_s));
                // The file counts rows from 1, so r="5" gives index 4. The smallest qint64 is kept
                // as it is because subtracting 1 would overflow. A row without a number follows
                // the previous one, or is row 0 when it is the first.
                if (r)
                    rowIndex = *r == std::numeric_limits<qint64>::min() ? *r : *r - 1;
                else
                    rowIndex = !sawRow ? 0 : (rowIndex == std::numeric_limits<qint64>::max() ? rowIndex : rowIndex + 1);
                sawRow = true;
                column = 0;
            } else if (name == u"c"_s) {
                const QXmlStreamAttributes attributes = xml.attributes();
                // A cell without a reference takes the running column, which endCell moves on:
                // after B2 (column 1) an unnumbered cell lands in column 2, which is C.
                if (attributes.hasAttribute(u"r"_s))
                    column = columnIndex(attributes.value(u"r"_s));
                // A cell without a type is a number, the only type that formatted() looks at.
                cellType = attributes.hasAttribute(u"t"_s) ? attributes.value(u"t"_s).toString() : u"n"_s;
                style = decimalInteger(attributes.value(u"s"_s)).value_or(0);
                value.clear();
            } else if (name == u"v"_s || name == u"t"_s) {
                // Inline strings keep their text in t, other cells in v. Both go into `value`,
                // which is cleared only when a cell opens, so text arriving in several tokens or
                // runs is joined.
                collecting = true;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (collecting)
                value.append(xml.text());
            break;
        case QXmlStreamReader::EndElement: {
            const QStringView name = xml.qualifiedName();
            if (name == u"v"_s || name == u"t"_s)
                collecting = false;
            else if (name == u"c"_s)
                endCell();
            break;
        }
        default:
            break;
        }
    }

    void endCell()
    {
        // Writes the cell's text straight to the end of the shared buffer; store() then records
        // the range from `begin`. A cell that adds no bytes is not stored and so does not widen
        // the grid.
        const qsizetype begin = text.size();
        if (cellType == u"s"_s) {
            const std::optional<qint64> index = decimalInteger(value);
            // An index that is no number or lies outside the table adds nothing, which leaves the
            // cell empty instead of failing the sheet.
            if (index && *index >= 0 && *index < strings.size())
                text.append(strings.at(qsizetype(*index)));
        } else if (cellType == u"b"_s) {
            text.append(value == u"1"_s ? "TRUE" : "FALSE");
        } else if (const auto shown = formatted()) {
            text.append(*shown);
        } else {
            text.append(value.toUtf8());
        }
        if (text.size() > begin)
            store(begin);
        // Moves on even after an empty cell, so that following cells without a reference keep
        // their place.
        if (column < std::numeric_limits<qint64>::max())
            ++column;
    }

    // A number as its style's date, time or percentage format shows it.
    std::optional<QByteArray> formatted() const
    {
        // No result means "write the value as it stands in the file". That covers other cell
        // types, style indexes without a format, plain number formats and values that do not parse
        // as a number.
        if (cellType != u"n"_s || style < 0 || style >= qint64(formats.styles.size()))
            return std::nullopt;
        const SheetNumberFormats::Format &format = formats.styles[size_t(style)];
        if (format.kind == SheetNumberFormats::Format::Kind::number)
            return std::nullopt;
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return SheetNumberFormats::text(number, format, formats.date1904);
    }

    // The extent the sheet declares ("A1:XFD1048576"), for the text of a sheet
    // too large to read: where reading stopped says less.
    void declare(QStringView reference)
    {
        // Only the corner after the last colon matters. For "A1:XFD1048576" that is "XFD1048576":
        // columnIndex gives 16383, three letters are skipped, and the sheet declares 1048576 rows
        // by 16384 columns. Without a colon lastIndexOf gives -1, and the whole reference is used.
        const QStringView last = reference.mid(reference.lastIndexOf(u':') + 1);
        const qint64 lastColumn = columnIndex(last);
        qsizetype digits = 0;
        while (digits < last.size() && last.at(digits).isLetter())
            ++digits;
        const std::optional<qint64> lastRow = decimalInteger(last.mid(digits));
        if (!lastRow || *lastRow < 1 || last.isEmpty() || digits == 0)
            return;
        declaredRows = std::min<qint64>(*lastRow, qint64(1) << 40);
        declaredColumns = lastColumn + 1;
    }

    [[noreturn]] void tooLarge(qint64 rows, qint64 columns) const
    {
        throw TooLarge(std::max(rows, declaredRows), std::max(columns, declaredColumns));
    }

    void store(qsizetype begin)
    {
        // Cells of rows before the first are not part of the grid, but widen it.
        const qint64 row = rowIndex;
        // Tested before the indexes are narrowed to qint32 and before the product below, which
        // keeps both factors within the row and column limits.
        if (column >= maximumColumns || row >= maximumRows)
            tooLarge(std::max(row, maxRow) + 1, std::max(column, maxColumn) + 1);
        const qint64 rows = std::max(row, maxRow) + 1;
        const qint64 columns = std::max(column, maxColumn) + 1;
        // The limit applies to the rectangle around the cells, not to their number: one cell in A1
        // and one in row 1000, column 100 already count as 100,000, since grid() lays out the gaps
        // as well.
        if (rows * columns > maximumCells)
            tooLarge(rows, columns);
        maxColumn = columns - 1;
        // A row numbered 0 gets index -1 and ends here. Its text is cut off again, so the buffer
        // holds only bytes that a stored cell refers to.
        if (row < 0) {
            text.truncate(begin);
            return;
        }
        maxRow = rows - 1;
        const Cell cell{qint32(row), qint32(column), begin, text.size()};
        if (!cells.empty()) {
            const Cell &last = cells.back();
            // Equal columns count as out of order too, so a repeated cell also leads to the stable
            // sort, which keeps repeats in reading order.
            if (cell.row < last.row || (cell.row == last.row && cell.column <= last.column))
                inOrder = false;
        }
        cells.push_back(cell);
    }

    SheetGrid grid()
    {
        SheetGrid grid;
        // Without a stored cell the grid stays empty, even if a row before the first has raised
        // maxColumn.
        if (maxRow < 0)
            return grid;
        if (!inOrder) {
            // Sorted by place; of cells at one place the last one read wins.
            std::stable_sort(cells.begin(), cells.end(), [](const Cell &a, const Cell &b) {
                return a.row != b.row ? a.row < b.row : a.column < b.column;
            });
        }
        grid.reserve(text.size(), qsizetype(cells.size()));
        size_t i = 0;
        for (qint64 row = 0; row <= maxRow; ++row) {
            qint64 next = 0;
            while (i < cells.size() && cells[i].row == row) {
                // Skip to the last of several cells at one place.
                while (i + 1 < cells.size() && cells[i + 1].row == row && cells[i + 1].column == cells[i].column)
                    ++i;
                const Cell &cell = cells[i++];
                // Fills the gap before the cell with empty ones: with cells in columns 0 and 3,
                // `next` is 1 after the first, so columns 1 and 2 are finished empty.
                for (; next < cell.column; ++next)
                    grid.finishCell();
                grid.addCell(QByteArrayView(text).sliced(cell.begin, cell.end - cell.begin));
                ++next;
            }
            // Runs for rows without cells as well, so that row numbers in the grid match the
            // sheet.
            grid.endRow();
        }
        // Rows end at their last stored cell; the full width is passed on separately.
        grid.setWidth(maxColumn + 1);
        return grid;
    }
};

SheetReader::SheetReader(const SharedStrings &strings, const NumberFormats &formats)
    : m_state(std::make_unique<State>(strings, formats))
{}

// Defined here because destroying the unique_ptr needs State to be a complete type.
SheetReader::~SheetReader() = default;

void SheetReader::feed(QByteArrayView bytes)
{
    m_state->pieces.feed(bytes, *m_state);
}

SheetGrid SheetReader::finish()
{
    m_state->pieces.finish(*m_state);
    if (m_state->pieces.damaged())
        throw Damaged();
    return m_state->grid();
}

// Follows the r:id of the first sheet listed in the workbook to the relationship with the same Id.
// Returns nothing when a link in that chain is absent, and firstSheet then tries
// xl/worksheets/sheet1.xml.
std::optional<QString> firstSheetPath(QByteArrayView workbook, std::optional<QByteArrayView> relationships)
{
    const std::vector<QXmlStreamAttributes> sheets = collect(workbook, u"sheet");
    if (sheets.empty() || !sheets.front().hasAttribute(u"r:id"_s) || !relationships)
        return std::nullopt;
    const QStringView id = sheets.front().value(u"r:id"_s);
    for (const QXmlStreamAttributes &relationship : collect(*relationships, u"Relationship")) {
        if (!relationship.hasAttribute(u"Id"_s) || relationship.value(u"Id"_s) != id)
            continue;
        if (!relationship.hasAttribute(u"Target"_s))
            return std::nullopt;
        const QStringView target = relationship.value(u"Target"_s);
        // Entry names have no leading slash, and other targets are relative to the xl folder:
        // "/xl/worksheets/a.xml" and "worksheets/a.xml" both give "xl/worksheets/a.xml".
        return target.startsWith(u'/') ? target.mid(1).toString() : u"xl/"_s + target;
    }
    return std::nullopt;
}

SharedStrings sharedStrings(QByteArrayView part)
{
    XmlPieces pieces;
    SharedStringsParser parser;
    pieces.feed(part, parser);
    pieces.finish(parser);
    return std::move(parser.strings);
}

// Returns one format for each xf inside cellXfs, in order, so that a cell's s attribute indexes
// the result directly. The same element name also occurs in other style lists, which must not
// shift that numbering.
std::vector<SheetNumberFormats::Format> cellFormats(QByteArrayView styles)
{
    std::map<qint64, SheetNumberFormats::Format> custom;
    std::vector<SheetNumberFormats::Format> formats;
    // Above zero while inside cellXfs.
    int cellXfs = 0;
    XmlPieces pieces;
    const auto handle = [&](QXmlStreamReader &xml, QXmlStreamReader::TokenType token) {
        const QStringView name = xml.name();
        if (token == QXmlStreamReader::EndElement && name == u"cellXfs"_s) {
            --cellXfs;
            return;
        }
        if (token != QXmlStreamReader::StartElement)
            return;
        const QXmlStreamAttributes attributes = xml.attributes();
        const std::optional<qint64> id = decimalInteger(attributes.value(u"numFmtId"_s));
        if (name == u"cellXfs"_s) {
            ++cellXfs;
        } else if (name == u"numFmt"_s && id && cellXfs == 0) {
            // Custom formats are looked up as each xf is read, so a definition has to come before
            // the xf that uses it.
            custom[*id] = SheetNumberFormats::classify(attributes.value(u"formatCode"_s));
        } else if (name == u"xf"_s && cellXfs > 0 && formats.size() < size_t(maximumStyles)) {
            const auto found = id ? custom.find(*id) : custom.end();
            // An id without a custom definition is taken as a built-in one, and an xf without an
            // id as built-in 0. Something is added in either case to keep the positions aligned.
            formats.push_back(found != custom.end() ? found->second : SheetNumberFormats::builtIn(id.value_or(0)));
        }
    };
    pieces.feed(styles, handle);
    pieces.finish(handle);
    if (pieces.damaged())
        throw Damaged();
    return formats;
}

bool usesDate1904(QByteArrayView workbook)
{
    const std::vector<QXmlStreamAttributes> properties = collect(workbook, u"workbookPr");
    if (properties.empty())
        return false;
    const QStringView value = properties.front().value(u"date1904"_s);
    return value == u"1"_s || value.compare(u"true"_s, Qt::CaseInsensitive) == 0;
}

SheetGrid cells(QByteArrayView sheet, const SharedStrings &strings, const NumberFormats &formats)
{
    SheetReader reader(strings, formats);
    reader.feed(sheet);
    return reader.finish();
}

SheetGrid firstSheet(const QString &path, const CancelToken &cancel, const Limits &limits)
{
    throwIfCancelled(cancel);
    const Package package(path);
    if (!package.isOpen())
        throw ConversionError::unreadable(path);

    QByteArray workbook;
    switch (package.readAll(u"xl/workbook.xml"_s, limits.workbookBytes, cancel, workbook)) {
    case Package::Read::ok:
        break;
    case Package::Read::tooLarge:
        // Does not return, so the case cannot fall through into the next.
        tooLarge(path);
    default:
        throw ConversionError::unreadable(path);
    }
    QByteArray relationshipBytes;
    std::optional<QByteArrayView> relationships;
    // Any failure here only leaves `relationships` unset, which leads to the default sheet path.
    // The view refers to relationshipBytes, which must therefore live as long.
    if (package.readAll(u"xl/_rels/workbook.xml.rels"_s, limits.workbookBytes, cancel, relationshipBytes)
        == Package::Read::ok)
        relationships = relationshipBytes;
    const QString sheetPath = firstSheetPath(workbook, relationships).value_or(u"xl/worksheets/sheet1.xml"_s);
    // Checked before the strings and styles are read, so a book without the sheet fails without
    // that work.
    if (!package.contains(sheetPath))
        throw ConversionError::unreadable(path);

    // The string table comes first, so that the sheet is read as it is inflated.
    SharedStrings strings;
    {
        XmlPieces pieces;
        SharedStringsParser parser;
        const Package::Read read = package.read(u"xl/sharedStrings.xml"_s, limits.sharedStringsBytes, cancel,
                                                [&](QByteArrayView piece) { pieces.feed(piece, parser); });
        if (read == Package::Read::tooLarge)
            tooLarge(path);
        // A missing table reads as empty; a damaged one makes the book unreadable.
        if (read == Package::Read::ok) {
            // finish() has to run before damaged() is asked, since only then does a table cut off
            // in the middle show.
            pieces.finish(parser);
            if (pieces.damaged())
                throw ConversionError::unreadable(path);
            strings = std::move(parser.strings);
        }
    }

    // The styles decide how dates, times and percentages read; a book without
    // them stores plain numbers.
    NumberFormats formats;
    formats.date1904 = usesDate1904(workbook);
    {
        QByteArray styles;
        switch (package.readAll(u"xl/styles.xml"_s, maximumStylesBytes, cancel, styles)) {
        case Package::Read::ok:
            try {
                formats.styles = cellFormats(styles);
            } catch (const Damaged &) {
                throw ConversionError::unreadable(path);
            }
            break;
        case Package::Read::missing:
        case Package::Read::tooLarge:
            break;
        default:
            throw ConversionError::unreadable(path);
        }
    }

    // Wraps the reading as well as finish(): TooLarge can come out of feed() through Package::read
    // as soon as a cell crosses a limit, before the rest of the sheet is inflated.
    try {
        SheetReader reader(strings, formats);
        switch (package.read(sheetPath, limits.sheetBytes, cancel, [&](QByteArrayView piece) { reader.feed(piece); })) {
        case Package::Read::ok:
            return reader.finish();
        case Package::Read::tooLarge:
            tooLarge(path);
        default:
            throw ConversionError::unreadable(path);
        }
    } catch (const Damaged &) {
        throw ConversionError::unreadable(path);
    } catch (const TooLarge &error) {
        throw ConversionError::failed(tr("“%1” is too large to convert: its first sheet spans %2 rows by %3 columns.",
                                         fileName(path), grouped(error.rows()), grouped(error.columns())));
    }
}

// Reads the leading capitals as a number in base 26 with digits 1 to 26 and returns it less one.
// "AB12" goes 1, then 1 * 26 + 2 = 28, stops at the digit and gives 27. Without a leading capital
// the result is 0, the same as for "A".
qint64 columnIndex(QStringView reference)
{
    // Far past the last column (XFD, 16383) and far from overflowing.
    constexpr qint64 ceiling = qint64(1) << 40;
    qint64 number = 0;
    for (const QChar c : reference) {
        const char16_t u = c.unicode();
        if (u < u'A' || u > u'Z')
            break;
        number = std::min(ceiling, number * 26 + (u - u'A' + 1));
    }
    return number == 0 ? 0 : number - 1;
}

// The reverse of columnIndex. Letters come out last first and are then appended backwards: index
// 27 starts at n = 28, gives 'B', goes on with n = 27 / 26 = 1, gives 'A', and "AB" is written. A
// qint64 needs at most 14 letters, so the 16 places suffice; index -1 appends nothing.
void appendColumnName(QByteArray &out, qint64 index)
{
    char letters[16];
    int count = 0;
    for (qint64 n = index + 1; n > 0 && count < 16; n = (n - 1) / 26)
        letters[count++] = char('A' + (n - 1) % 26);
    while (count > 0)
        out.append(letters[--count]);
}

QString columnName(qint64 index)
{
    QByteArray out;
    appendColumnName(out, index);
    return QString::fromLatin1(out);
}

} // namespace tovi::XlsxReader
