/*
 * Stores a sheet as one text buffer and two lists of running ends, and turns a row and column into
 * a slice of that buffer. A cell starts where the one before it ends, across row boundaries too,
 * so cells must be added in order and each row closed after its last cell. Reads past a row's
 * stored cells give empty text, which is how padding costs no storage.
 */
#include "Convert/SheetGrid.h"

#include <algorithm>

namespace tovi {

SheetGrid SheetGrid::of(const QList<QStringList> &rows)
{
    SheetGrid grid;
    for (const QStringList &row : rows) {
        for (const QString &cell : row)
            grid.addCell(cell.toUtf8());
        grid.endRow();
    }
    return grid;
}

qsizetype SheetGrid::cellCount(qsizetype row) const
{
    return std::max(storedCells(row), m_width);
}

qsizetype SheetGrid::columnCount() const
{
    qsizetype widest = m_width;
    for (qsizetype row = 0; row < rowCount(); ++row)
        widest = std::max(widest, storedCells(row));
    return widest;
}

QByteArrayView SheetGrid::cell(qsizetype row, qsizetype column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= storedCells(row))
        return {};
    // With row ends 2 and 5, column 1 of row 1 has index 2 + 1 = 3, and its text runs from
    // m_cellEnds[2] to m_cellEnds[3].
    const size_t index = size_t((row == 0 ? 0 : m_rowEnds[size_t(row) - 1]) + column);
    const qsizetype begin = index == 0 ? 0 : m_cellEnds[index - 1];
    return QByteArrayView(m_text).sliced(begin, m_cellEnds[index] - begin);
}

QList<QStringList> SheetGrid::toLists() const
{
    QList<QStringList> rows;
    rows.reserve(rowCount());
    for (qsizetype row = 0; row < rowCount(); ++row) {
        QStringList cells;
        const qsizetype count = cellCount(row);
        cells.reserve(count);
        for (qsizetype column = 0; column < count; ++column)
            cells << text(row, column);
        rows << cells;
    }
    return rows;
}

void SheetGrid::reserve(qsizetype textBytes, qsizetype cells)
{
    m_text.reserve(textBytes);
    // A negative count would become a huge size_t here.
    m_cellEnds.reserve(size_t(std::max<qsizetype>(cells, 0)));
}

void SheetGrid::addCell(QByteArrayView utf8)
{
    m_text.append(utf8);
    m_cellEnds.push_back(m_text.size());
}

} // namespace tovi
