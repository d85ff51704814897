#include "Convert/DelimitedText.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"

#include <QFile>
#include <QLocale>

#include <cstring>

namespace tovi {

namespace DelimitedText {

SheetGrid parse(QByteArrayView text, char delimiter, const CancelToken &cancel)
{
    SheetGrid grid;
    grid.reserve(text.size(), text.size() / 8);
    QByteArray &out = grid.cellText();
    const char *p = text.data();
    const char *const end = p + text.size();
    qsizetype cellStart = out.size();
    qsizetype rowCells = 0;
    qsizetype rows = 0;
    bool inQuotes = false;

    const auto endCell = [&] {
        grid.finishCell();
        cellStart = out.size();
        ++rowCells;
    };
    const auto endRow = [&] {
        endCell();
        grid.endRow();
        rowCells = 0;
        if ((++rows & 0xFFFF) == 0)
            throwIfCancelled(cancel);
    };

    while (p < end) {
        if (inQuotes) {
            const auto *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
            if (!quote) {
                out.append(p, end - p);
                p = end;
                break;
            }
            out.append(p, quote - p);
            p = quote + 1;
            if (p < end && *p == '"') {
                out.append('"');
                ++p;
                continue;
            }
            // Closed; what follows is read as outside quotes ("a"b gives ab).
            inQuotes = false;
            continue;
        }
        const char c = *p;
        if (c == '"' && out.size() == cellStart) {
            inQuotes = true;
            ++p;
        } else if (c == delimiter) {
            endCell();
            ++p;
        } else if (c == '\n') {
            endRow();
            ++p;
        } else if (c == '\r') {
            endRow();
            ++p;
            if (p < end && *p == '\n')
                ++p;
        } else {
            // A run of text; a quote inside text that is not empty is text.
            const char *q = p + 1;
            while (q < end && *q != delimiter && *q != '\n' && *q != '\r' && *q != '"')
                ++q;
            out.append(p, q - p);
            p = q;
        }
    }
    if (out.size() != cellStart || rowCells > 0)
        endRow();
    return grid;
}

QByteArray write(const SheetGrid &grid, char delimiter)
{
    QByteArray out;
    if (grid.isEmpty())
        return QByteArray(1, '\n');
    out.reserve(qsizetype(grid.rowCount()) * 8);
    for (qsizetype row = 0; row < grid.rowCount(); ++row) {
        const qsizetype cells = grid.cellCount(row);
        for (qsizetype column = 0; column < cells; ++column) {
            if (column > 0)
                out.append(delimiter);
            const QByteArrayView cell = grid.cell(row, column);
            bool quoted = false;
            for (const char c : cell) {
                if (c == delimiter || c == '"' || c == '\n' || c == '\r') {
                    quoted = true;
                    break;
                }
            }
            if (!quoted) {
                out.append(cell);
                continue;
            }
            out.append('"');
            qsizetype from = 0;
            for (qsizetype i = 0; i < cell.size(); ++i) {
                if (cell[i] == '"') {
                    out.append(cell.sliced(from, i + 1 - from));
                    out.append('"');
                    from = i + 1;
                }
            }
            out.append(cell.sliced(from));
            out.append('"');
        }
        out.append('\n');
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
                m_recordHasDelimiter = true;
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
        if (unit == 34) {
            m_fieldHasText = true;
            m_quotePending = false;
        } else if (unit == m_delimiter) {
            m_inQuotes = m_quotePending = false;
            m_recordHasDelimiter = true;
            m_fieldHasText = false;
        } else if (unit == 10 || unit == 13) {
            recordEnd(unit);
        } else {
            m_inQuotes = m_quotePending = false;
            m_fieldHasText = true;
        }
    }

    qint64 total() const { return m_count + ((m_fieldHasText || m_recordHasDelimiter) ? 1 : 0); }

private:
    void recordEnd(unsigned unit)
    {
        ++m_count;
        m_afterCR = unit == 13;
        m_inQuotes = m_quotePending = m_fieldHasText = m_recordHasDelimiter = false;
    }

    unsigned m_delimiter;
    bool m_inQuotes = false;
    bool m_quotePending = false;
    bool m_fieldHasText = false;
    bool m_recordHasDelimiter = false;
    bool m_afterCR = false;
    qint64 m_count = 0;
};

} // namespace

qint64 recordCount(const QString &path, char delimiter, const CancelToken &cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError::unreadable(path);
    RecordCounter counter(delimiter == '\t' ? 9 : 44);
    enum class Units { bytes, littleEndian, bigEndian } units = Units::bytes;
    int heldByte = -1; // first byte of a 16-bit unit split across chunks
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    bool first = true;
    for (;;) {
        throwIfCancelled(cancel);
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw ConversionError::unreadable(path);
        if (got == 0)
            break;
        const auto *bytes = reinterpret_cast<const unsigned char *>(chunk.constData());
        qint64 i = 0;
        if (first) {
            first = false;
            if (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
                units = Units::littleEndian;
                i = 2;
            } else if (got >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
                units = Units::bigEndian;
                i = 2;
            } else if (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
                i = 3;
            }
        }
        if (units == Units::bytes) {
            for (; i < got; ++i)
                counter.feed(bytes[i]);
            continue;
        }
        for (; i < got; ++i) {
            if (heldByte < 0) {
                heldByte = bytes[i];
                continue;
            }
            const unsigned a = unsigned(heldByte), b = bytes[i];
            counter.feed(units == Units::littleEndian ? (a | (b << 8)) : ((a << 8) | b));
            heldByte = -1;
        }
    }
    return counter.total();
}

} // namespace DelimitedText

void ExcelLimit::check(qint64 rows, qint64 limit)
{
    if (rows <= limit)
        return;
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    throw ConversionError::failed(tr("Excel holds up to %1 rows; this has %2. Save as CSV instead.",
                                     locale.toString(limit), locale.toString(rows)));
}

} // namespace tovi
