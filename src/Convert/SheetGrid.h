#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace tovi {

// Rows of text cells, rows of any length, the first row no different from the
// others. Every cell's UTF-8 text lives in one buffer and a cell costs one
// offset, so a sheet of a million rows stays close to the size of its text.
//
// A grid may be given a width: shorter rows then read as padded with empty
// cells up to it (a rectangular sheet costs nothing for its empty tails).
class SheetGrid
{
public:
    SheetGrid() = default;
    // From lists of texts (tests, small tables).
    static SheetGrid of(const QList<QStringList> &rows);

    qsizetype rowCount() const { return qsizetype(m_rowEnds.size()); }
    bool isEmpty() const { return m_rowEnds.empty(); }
    // Cells of the row, counting the padding up to width().
    qsizetype cellCount(qsizetype row) const;
    // The longest row (counted anew on each call).
    qsizetype columnCount() const;
    // The cell's UTF-8 text; empty past the end of its row.
    QByteArrayView cell(qsizetype row, qsizetype column) const;
    QString text(qsizetype row, qsizetype column) const { return QString::fromUtf8(cell(row, column)); }
    QList<QStringList> toLists() const;

    // Building, row by row.
    void reserve(qsizetype textBytes, qsizetype cells);
    void addCell(QByteArrayView utf8);
    // A cell built in place: append to cellText(), then call finishCell().
    QByteArray &cellText() { return m_text; }
    void finishCell() { m_cellEnds.push_back(m_text.size()); }
    void endRow() { m_rowEnds.push_back(m_cellEnds.size()); }
    // Pads every shorter row with empty cells up to `width`.
    void setWidth(qsizetype width) { m_width = width; }
    qsizetype width() const { return m_width; }

    bool operator==(const SheetGrid &other) const { return toLists() == other.toLists(); }

private:
    qsizetype storedCells(qsizetype row) const
    {
        return qsizetype(m_rowEnds[size_t(row)] - (row == 0 ? 0 : m_rowEnds[size_t(row) - 1]));
    }

    QByteArray m_text;
    std::vector<qsizetype> m_cellEnds; // end of each cell's text in m_text
    std::vector<qsizetype> m_rowEnds;  // end of each row in m_cellEnds
    qsizetype m_width = 0;
};

// One row of text cells, built and read in turn: a record streamed from a file
// on its way to a writer. Clearing keeps the memory for the next row.
class SheetRow
{
public:
    qsizetype cellCount() const { return qsizetype(m_ends.size()); }
    QByteArrayView cell(qsizetype column) const
    {
        const qsizetype begin = column == 0 ? 0 : m_ends[size_t(column) - 1];
        return QByteArrayView(m_text).sliced(begin, m_ends[size_t(column)] - begin);
    }
    QByteArray &cellText() { return m_text; }
    void finishCell() { m_ends.push_back(m_text.size()); }
    void clear()
    {
        m_text.truncate(0);
        m_ends.clear();
    }

private:
    QByteArray m_text;
    std::vector<qsizetype> m_ends;
};

} // namespace tovi
