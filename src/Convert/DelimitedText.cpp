/*
 * Converts between delimited text and rows of cells, in both directions. Reading can start with a
 * guess of the delimiter from the head of the file and a survey that counts records and columns on
 * the raw bytes without building cells; the rows themselves then come from a push parser that is
 * fed pieces of text and must be finished after the last one. The counter and the parser are
 * separate state machines that keep the same quoting and line-end rules, so a change to one needs
 * the same change in the other, or counts and rows drift apart. Writing quotes just the cells that
 * would otherwise be misread.
 */
#include "Convert/DelimitedText.h"

#include "Convert/TextDecoding.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace tovi {

namespace DelimitedText {

// What must outlive one feed() call, since a piece may end anywhere, even inside a quoted cell or
// between the two characters of a CR LF.
struct Parser::State
{
    char delimiter = ',';
    std::function<void(const SheetRow &)> onRow;
    CancelToken cancel;
    SheetRow row;
    // Offset in the row's shared text buffer where the open cell begins; a buffer no longer than
    // this means the cell is still empty.
    qsizetype cellStart = 0;
    qint64 rows = 0;
    bool inQuotes = false;
    bool quoteEnding = false; // a quote inside quotes ended the last piece
    bool afterCR = false;     // a CR ended the last piece (and its record)

    void endCell()
    {
        row.finishCell();
        cellStart = row.cellText().size();
    }
    // The row is cleared and reused once the callback returns, so a callback must copy what it
    // wants to keep. Cancellation is looked at once per 65536 rows, which keeps its cost out of
    // the normal path.
    void endRow()
    {
        endCell();
        onRow(row);
        row.clear();
        cellStart = 0;
        if ((++rows & 0xFFFF) == 0)
            throwIfCancelled(cancel);
    }
};

Parser::Parser(char delimiter, std::function<void(const SheetRow &)> row, const CancelToken &cancel)
    : m_state(std::make_unique<State>())
{
    m_state->delimiter = delimiter;
    m_state->onRow = std::move(row);
    m_state->cancel = cancel;
}

// Defined here because destroying the owned State needs its complete type.
Parser::~Parser() = default;

qint64 Parser::rows() const
{
    return m_state->rows;
}

// Consumes one piece completely. It first settles what the previous piece left undecided, then
// alternates between quoted and unquoted reading. An empty piece returns early and leaves the
// pending flags for the next one.
void Parser::feed(QByteArrayView text)
{
    State &s = *m_state;
    const char delimiter = s.delimiter;
    const char *p = text.data();
    const char *const end = p + text.size();
    if (p == end)
        return;
    // This is the row's own buffer, so endCell() and endRow() below change what it holds and where
    // the open cell starts.
    QByteArray &out = s.row.cellText();
    // The record already ended at the CR. For "a\r" followed by "\nb", the LF is dropped here;
    // without this it would produce an extra empty row.
    if (s.afterCR) {
        s.afterCR = false;
        if (*p == '\n')
            ++p;
    }
    // Quoting is still on at this point. A second quote makes the pair one literal quote and the
    // cell stays quoted; any other character shows that the earlier quote closed it. The bound is
    // tested again because skipping an LF may have used up the piece.
    if (s.quoteEnding && p < end) {
        s.quoteEnding = false;
        if (*p == '"') {
            out.append('"');
            ++p;
        } else {
            s.inQuotes = false;
        }
    }
    while (p < end) {
        if (s.inQuotes) {
            // Inside quotes only a quote matters, so delimiters and line ends are copied along
            // with the text up to the next one.
            const auto *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
            if (!quote) {
                out.append(p, end - p);
                p = end;
                break;
            }
            out.append(p, quote - p);
            p = quote + 1;
            // Whether this quote closes the cell or is half of a doubled one depends on a
            // character that has not arrived yet.
            if (p == end) {
                s.quoteEnding = true;
                break;
            }
            if (*p == '"') {
                out.append('"');
                ++p;
                continue;
            }
            // Closed; what follows is read as outside quotes ("a"b gives ab).
            s.inQuotes = false;
            continue;
        }
        const char c = *p;
        // A quote opens quoting only as the first character of a cell: in 5"x the quote falls
        // through to the text branch and is kept.
        if (c == '"' && out.size() == s.cellStart) {
            s.inQuotes = true;
            ++p;
        } else if (c == delimiter) {
            s.endCell();
            ++p;
        } else if (c == '\n') {
            s.endRow();
            ++p;
        } else if (c == '\r') {
            s.endRow();
            ++p;
            if (p == end)
                s.afterCR = true;
            else if (*p == '\n')
                ++p;
        } else {
            // A run of text; a quote inside text that is not empty is text.
            const char *q = p + 1;
            // The search starts one past p because p itself may be a quote within text; starting
            // at p would then append nothing and loop forever.
            while (q < end && *q != delimiter && *q != '\n' && *q != '\r' && *q != '"')
                ++q;
            out.append(p, q - p);
            p = q;
        }
    }
}

// Delivers a last record that has no line end: "a,b" has one finished cell and an open "b", so a
// row is due, while "a,b\n" leaves nothing open and adds no row. A quote still open is treated as
// closed by the end of the text.
void Parser::finish()
{
    State &s = *m_state;
    s.quoteEnding = false;
    s.inQuotes = false;
    s.afterCR = false;
    if (s.row.cellText().size() != s.cellStart || s.row.cellCount() > 0)
        s.endRow();
}

// Runs the parser over the whole text as a single piece and copies each reused row into the grid.
SheetGrid parse(QByteArrayView text, char delimiter, const CancelToken &cancel)
{
    SheetGrid grid;
    grid.reserve(text.size(), text.size() / 8);
    Parser parser(
        delimiter,
        [&](const SheetRow &row) {
            for (qsizetype column = 0; column < row.cellCount(); ++column)
                grid.addCell(row.cell(column));
            grid.endRow();
        },
        cancel);
    parser.feed(text);
    parser.finish();
    return grid;
}

namespace {

// Cells given by `cell(column)`, as write() writes a row.
template <typename Cell> void appendCells(QByteArray &out, qsizetype count, const Cell &cell, char delimiter)
{
    for (qsizetype column = 0; column < count; ++column) {
        if (column > 0)
            out.append(delimiter);
        const QByteArrayView text = cell(column);
        bool quoted = false;
        for (const char c : text) {
            // These four are the characters the parser gives a meaning outside quotes; a cell
            // without them can be written as it is.
            if (c == delimiter || c == '"' || c == '\n' || c == '\r') {
                quoted = true;
                break;
            }
        }
        if (!quoted) {
            out.append(text);
            continue;
        }
        out.append('"');
        qsizetype from = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '"') {
                // Copies up to and including the quote, then adds its twin. For a"b this appends
                // a"" and then b, giving "a""b" with the outer quotes.
                out.append(text.sliced(from, i + 1 - from));
                out.append('"');
                from = i + 1;
            }
        }
        out.append(text.sliced(from));
        out.append('"');
    }
    out.append('\n');
}

} // namespace

void appendRow(QByteArray &out, const SheetRow &row, char delimiter)
{
    appendCells(
        out, row.cellCount(), [&](qsizetype column) { return row.cell(column); }, delimiter);
}

QByteArray write(const SheetGrid &grid, char delimiter)
{
    QByteArray out;
    // An empty grid still gives one line end, not an empty result.
    if (grid.isEmpty())
        return QByteArray(1, '\n');
    out.reserve(qsizetype(grid.rowCount()) * 8);
    for (qsizetype row = 0; row < grid.rowCount(); ++row) {
        appendCells(
            out, grid.cellCount(row), [&](qsizetype column) { return grid.cell(row, column); }, delimiter);
    }
    return out;
}

namespace {

// The record state machine; its state survives chunk boundaries.
class RecordCounter
{
public:
    explicit RecordCounter(unsigned delimiter)
        : m_delimiter(delimiter)
    {}

    // Takes one code unit, either a byte or a 16-bit value, and compares it by number. Quotes are
    // tracked just to tell separators from content; no text is stored.
    void feed(unsigned unit)
    {
        if (m_afterCR) {
            m_afterCR = false;
            if (unit == 10)
                return;
        }
        if (!m_inQuotes) {
            if (unit == 34) {
                if (!m_fieldHasText)
                    m_inQuotes = true;
            } else if (unit == m_delimiter) {
                ++m_delimiters;
                m_fieldHasText = false;
            } else if (unit == 10 || unit == 13) {
                recordEnd(unit);
            } else {
                m_fieldHasText = true;
            }
            return;
        }
        if (!m_quotePending) {
            if (unit == 34)
                m_quotePending = true;
            else
                m_fieldHasText = true;
            return;
        }
        // The previous unit was a quote inside quotes. Another quote makes a literal one and keeps
        // the field quoted; a delimiter or line end closes the field and acts at once; anything
        // else continues it as unquoted text.
        if (unit == 34) {
            m_fieldHasText = true;
            m_quotePending = false;
        } else if (unit == m_delimiter) {
            m_inQuotes = m_quotePending = false;
            ++m_delimiters;
            m_fieldHasText = false;
        } else if (unit == 10 || unit == 13) {
            recordEnd(unit);
        } else {
            m_inQuotes = m_quotePending = false;
            m_fieldHasText = true;
        }
    }

    // Adds the record still open at the end, if it holds text or a delimiter. For "a,b\nc,d,e" one
    // record has ended and one is open, so the total is 2 and columns() takes the open record's 3
    // over the earlier 2.
    qint64 total() const { return m_count + ((m_fieldHasText || m_delimiters > 0) ? 1 : 0); }
    // Cells of the longest record.
    qint64 columns() const
    {
        return (m_fieldHasText || m_delimiters > 0) ? std::max(m_columns, m_delimiters + 1) : m_columns;
    }

private:
    void recordEnd(unsigned unit)
    {
        ++m_count;
        m_columns = std::max(m_columns, m_delimiters + 1);
        m_afterCR = unit == 13;
        m_inQuotes = m_quotePending = m_fieldHasText = false;
        m_delimiters = 0;
    }

    unsigned m_delimiter;
    bool m_inQuotes = false;
    bool m_quotePending = false;
    bool m_fieldHasText = false;
    bool m_afterCR = false;
    qint64 m_delimiters = 0;
    qint64 m_count = 0;
    qint64 m_columns = 0;
};

// The counter fed a file's raw bytes a piece at a time: bytes, or 16-bit
// units after a UTF-16 byte-order mark.
class RawCounter
{
public:
    explicit RawCounter(char delimiter)
        : m_counter(static_cast<unsigned char>(delimiter))
    {}

    void feed(QByteArrayView piece)
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(piece.data());
        const qsizetype got = piece.size();
        qsizetype i = 0;
        if (m_first) {
            // A mark is looked for in the first piece (pieces of a file are large).
            m_first = false;
            if (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
                m_units = Units::littleEndian;
                i = 2;
            } else if (got >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
                m_units = Units::bigEndian;
                i = 2;
            } else if (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
                // The mark must be skipped: counted as text, it would stop a quote at the start of
                // the first field from opening quotes.
                i = 3;
            }
        }
        if (m_units == Units::bytes) {
            for (; i < got; ++i)
                m_counter.feed(bytes[i]);
            return;
        }
        for (; i < got; ++i) {
            if (m_heldByte < 0) {
                m_heldByte = bytes[i];
                continue;
            }
            const unsigned a = unsigned(m_heldByte), b = bytes[i];
            // Little-endian bytes 2C 00 and big-endian 00 2C both give 0x2C, the comma.
            m_counter.feed(m_units == Units::littleEndian ? (a | (b << 8)) : ((a << 8) | b));
            m_heldByte = -1;
        }
    }
    qint64 total() const { return m_counter.total(); }
    qint64 columns() const { return m_counter.columns(); }

private:
    RecordCounter m_counter;
    enum class Units { bytes, littleEndian, bigEndian } m_units = Units::bytes;
    int m_heldByte = -1; // first byte of a 16-bit unit split across pieces
    bool m_first = true;
};

} // namespace

qint64 recordCount(const QString &path, char delimiter, const CancelToken &cancel)
{
    RawCounter counter(delimiter);
    TextDecoding::readPieces(path, cancel, [&](QByteArrayView piece) { counter.feed(piece); });
    return counter.total();
}

// Gets encoding and counts from one pass, by counting the pieces that the encoding detection reads
// anyway.
Survey survey(const QString &path, char delimiter, const CancelToken &cancel)
{
    RawCounter counter(delimiter);
    const std::optional<TextDecoding::FileEncoding> encoding =
        TextDecoding::fileEncoding(path, cancel, [&](QByteArrayView piece) { counter.feed(piece); });
    if (!encoding)
        throw ConversionError::unreadable(path);
    return {*encoding, counter.total(), counter.columns()};
}

qint64 readRows(const QString &path, char delimiter, TextDecoding::FileEncoding encoding,
                const std::function<void(const SheetRow &)> &row, const CancelToken &cancel)
{
    Parser parser(delimiter, row, cancel);
    TextDecoding::readFile(
        path, encoding, [&](QByteArrayView piece) { parser.feed(piece); }, cancel);
    // Without this a last record lacking a line end would be lost, and the returned count would be
    // one short.
    parser.finish();
    return parser.rows();
}

// Picks the candidate whose nonzero count per record repeats in the most records. For
// "a;b\n1,5;2\n" the semicolon appears once in both records and scores 2, while the comma appears
// in one and scores 1, so the semicolon wins.
char detectDelimiter(QByteArrayView head)
{
    constexpr char candidates[] = {',', ';', '\t'};
    constexpr int maximumRecords = 20;
    // Delimiters per record for each candidate.
    std::array<std::vector<qint64>, 3> counts;
    std::array<qint64, 3> current{};
    bool quoted = false;
    bool any = false;
    int records = 0;
    const auto endRecord = [&] {
        for (size_t c = 0; c < counts.size(); ++c) {
            counts[c].push_back(current[c]);
            current[c] = 0;
        }
        ++records;
        any = false;
    };
    for (qsizetype i = 0; i < head.size() && records < maximumRecords; ++i) {
        const char b = head[i];
        if (b == '"') {
            // A doubled quote toggles twice and leaves the state as it was, so no lookahead is
            // needed.
            quoted = !quoted;
        } else if (quoted || b == '\0') {
            continue;
        } else if (b == '\n' || b == '\r') {
            // Blank lines, and the LF of a CR LF, have nothing before them and are not counted as
            // records.
            if (any)
                endRecord();
            continue;
        } else {
            for (size_t c = 0; c < counts.size(); ++c) {
                if (b == candidates[c])
                    ++current[c];
            }
        }
        any = true;
    }
    // A record cut by the end of the head counts only when it is the only one.
    if (any && records == 0)
        endRecord();

    char best = ',';
    qint64 bestScore = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
        // How many records share the most frequent count of this delimiter.
        std::map<qint64, qint64> frequency;
        for (const qint64 n : counts[c]) {
            if (n > 0)
                ++frequency[n];
        }
        qint64 score = 0;
        for (const auto &[n, times] : frequency)
            score = std::max(score, times);
        // The strict comparison lets the earlier candidate win a tie; with no delimiter found at
        // all, the comma stays.
        if (score > bestScore) {
            bestScore = score;
            best = candidates[c];
        }
    }
    return best;
}

// Judges by the first 64 KiB; a file that cannot be opened gives a comma, not an error.
char fileDelimiter(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ',';
    return detectDelimiter(file.read(64 << 10));
}

} // namespace DelimitedText

// Exactly `limit` rows still pass; one more throws.
void ExcelLimit::check(qint64 rows, qint64 limit)
{
    if (rows <= limit)
        return;
    QLocale locale;
    // Forces digit grouping on, since some locales leave it out and long row counts are hard to
    // read without it.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    throw ConversionError::failed(tr("Excel holds up to %1 rows; this has %2. Save as CSV instead.",
                                     locale.toString(limit), locale.toString(rows)));
}

} // namespace tovi
