#include "Convert/TablePDF.h"

#include "Convert/FontTable.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tovi::TablePDF {

namespace {

constexpr qreal pageWidth = 792;
constexpr qreal pageHeight = 612;
constexpr qreal margin = 36;
constexpr qreal contentWidth = pageWidth - 2 * margin;   // 720
constexpr qreal contentHeight = pageHeight - 2 * margin; // 540
constexpr qsizetype sampledRows = 500;

// Characters (grapheme clusters) of UTF-8 text.
qsizetype characters(QByteArrayView utf8)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return utf8.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QString::fromUtf8(utf8));
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// Code units of a cell worth measuring for a column `room` points wide: no
// glyph of the table's fonts is narrower than a point, so a longer text is cut
// with an ellipsis anyway and a megabyte cell costs no more than a short one.
qsizetype maximumUnits(qreal room)
{
    return qsizetype(std::max<qreal>(room, 0)) + 64;
}

// A cell as one line: line breaks become spaces. Texts longer than `units`
// code units are cut there (never inside a surrogate pair) and end in "…".
QString lineOf(QByteArrayView utf8, qsizetype units)
{
    QString text = QString::fromUtf8(utf8.first(std::min(utf8.size(), 4 * units)));
    if (text.size() > units) {
        qsizetype keep = units;
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
        text += QChar(0x2026);
    }
    if (text.contains(u'\n') || text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(u'\r', u' ');
        text.replace(u'\n', u' ');
    }
    return text;
}

// Ends an unfinished painter before the writer and the file go away.
struct PainterGuard
{
    QPainter &painter;
    ~PainterGuard()
    {
        if (painter.isActive())
            painter.end();
    }
};

// The widths of the first rows' cells, in characters, and the widest row.
struct Sample
{
    std::vector<qsizetype> longest;
    qsizetype rows = 0;
    qsizetype columns = 0;

    void add(const SheetRow &row)
    {
        columns = std::max(columns, row.cellCount());
        if (rows++ >= sampledRows)
            return;
        if (qsizetype(longest.size()) < row.cellCount())
            longest.resize(size_t(row.cellCount()), 0);
        for (qsizetype column = 0; column < row.cellCount(); ++column)
            longest[size_t(column)] = std::max(longest[size_t(column)], characters(row.cell(column)));
    }
};

Layout layoutOf(qsizetype columns, std::vector<qsizetype> longest)
{
    Layout result;
    longest.resize(size_t(std::max<qsizetype>(1, columns)), 0);
    result.widths.resize(longest.size());
    qreal sum = 0;
    for (size_t i = 0; i < result.widths.size(); ++i) {
        result.widths[i] = std::clamp(qreal(longest[i]) * 5.4 + 10, qreal(36), qreal(220));
        sum += result.widths[i];
    }
    result.fontSize = 9;
    if (sum > contentWidth) {
        const qreal scale = contentWidth / sum;
        for (qreal &width : result.widths)
            width *= scale;
        result.fontSize = scale <= 0.66 ? 6 : std::max(9 * scale, qreal(6));
    }
    result.rowHeight = 1.7 * result.fontSize;
    result.rowsPerPage =
        std::max<qsizetype>(1, qsizetype(std::floor((contentHeight - result.rowHeight) / result.rowHeight)));
    return result;
}

// The one-cell header of a table without rows.
SheetRow blankRow()
{
    SheetRow row;
    row.cellText() = " ";
    row.finishCell();
    return row;
}

// Draws the rows of `rows` laid out by `plan` into a partial file and
// publishes it.
QString draw(const RowSource &rows, const Layout &plan, const QString &destination, const CancelToken &cancel)
{
    qreal tableWidth = 0;
    for (const qreal width : plan.widths)
        tableWidth += width;

    OutputFile::Partial partial(destination, QStringLiteral("pdf"));
    // Written through the descriptor that created the partial, never by reopening its path.
    QFile file;
    if (!file.open(partial.fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        throw SaveError::diagnose(destination);
    std::optional<QPdfWriter> writer;
    writer.emplace(&file);
    writer->setResolution(72);
    writer->setPageLayout(
        QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    writer->setCreator(QStringLiteral("Tovi Convert"));

    const QFont body = FontTable::font(QStringLiteral("HelveticaNeue"), plan.fontSize);
    const QFont header = FontTable::font(QStringLiteral("HelveticaNeue-Bold"), plan.fontSize);
    const QFontMetricsF bodyMetrics(body, &*writer);
    const QFontMetricsF headerMetrics(header, &*writer);
    const QColor headerFill = QColor::fromRgbF(0.9f, 0.9f, 0.9f);
    const QColor shade = QColor::fromRgbF(0.97f, 0.97f, 0.97f);
    const QColor ink = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
    const qreal rowHeight = plan.rowHeight;

    QPainter painter;
    PainterGuard guard{painter};
    if (!painter.begin(&*writer))
        throw EditableImageError::unwritable(destination);
    painter.setPen(ink);

    // One row's texts, `top` being the row's upper edge.
    const auto drawTexts = [&](const SheetRow &row, qreal top, bool bold) {
        painter.setFont(bold ? header : body);
        const QFontMetricsF &metrics = bold ? headerMetrics : bodyMetrics;
        const qreal baseline = top + rowHeight - 0.32 * rowHeight;
        qreal x = margin;
        const qsizetype cells = std::min(row.cellCount(), qsizetype(plan.widths.size()));
        for (qsizetype column = 0; column < cells; ++column) {
            const qreal width = plan.widths[size_t(column)];
            const QByteArrayView cell = row.cell(column);
            if (!cell.isEmpty()) {
                const qreal room = width - 8;
                QString text = lineOf(cell, maximumUnits(room));
                if (metrics.horizontalAdvance(text) > room) {
                    const QString cut = metrics.elidedText(text, Qt::ElideRight, room);
                    if (!cut.isEmpty())
                        text = cut;
                }
                painter.drawText(QPointF(x + 4, baseline), text);
            }
            x += width;
        }
    };

    // The first row is the header band of every page; the others follow in
    // alternately shaded lines, rowsPerPage to a page.
    std::optional<SheetRow> headerRow;
    qsizetype pages = 0;
    qsizetype bodyRows = 0;
    qreal y = margin;
    const auto startPage = [&] {
        throwIfCancelled(cancel);
        if (pages > 0 && !writer->newPage())
            throw EditableImageError::unwritable(destination);
        ++pages;
        y = margin;
        painter.fillRect(QRectF(margin, y, tableWidth, rowHeight), headerFill);
        drawTexts(*headerRow, y, true);
        y += rowHeight;
    };
    rows([&](const SheetRow &row) {
        if (!headerRow) {
            headerRow = row;
            return;
        }
        const qsizetype onPage = bodyRows % plan.rowsPerPage;
        if (onPage == 0)
            startPage();
        // A page of thousands of columns takes a while: stop between rows too.
        throwIfCancelled(cancel);
        if (onPage % 2 == 1)
            painter.fillRect(QRectF(margin, y, tableWidth, rowHeight), shade);
        drawTexts(row, y, false);
        y += rowHeight;
        ++bodyRows;
    });
    if (!headerRow)
        headerRow = blankRow();
    if (pages == 0)
        startPage();
    throwIfCancelled(cancel);
    if (!painter.end())
        throw EditableImageError::unwritable(destination);
    writer.reset();
    if (file.error() != QFileDevice::NoError || !file.flush())
        throw SaveError::diagnose(destination);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw SaveError::diagnose(destination);
    return partial.publish(cancel);
}

} // namespace

Layout layout(const SheetGrid &table)
{
    const qsizetype columns = std::max<qsizetype>(1, table.columnCount());
    const qsizetype sampled = std::min(table.rowCount(), sampledRows);
    std::vector<qsizetype> longest(size_t(columns), 0);
    for (qsizetype row = 0; row < sampled; ++row) {
        const qsizetype cells = std::min(table.cellCount(row), columns);
        for (qsizetype column = 0; column < cells; ++column)
            longest[size_t(column)] = std::max(longest[size_t(column)], characters(table.cell(row, column)));
    }
    return layoutOf(columns, std::move(longest));
}

QString write(const SheetGrid &source, const QString &destination, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    // An empty table is one empty header cell.
    const SheetGrid blank = SheetGrid::of({{QStringLiteral(" ")}});
    const SheetGrid &table = source.isEmpty() ? blank : source;
    return draw(
        [&](const std::function<void(const SheetRow &)> &row) {
            SheetRow cells;
            for (qsizetype r = 0; r < table.rowCount(); ++r) {
                cells.clear();
                const qsizetype count = table.cellCount(r);
                for (qsizetype column = 0; column < count; ++column) {
                    cells.cellText().append(table.cell(r, column));
                    cells.finishCell();
                }
                row(cells);
            }
        },
        layout(table), destination, cancel);
}

QString write(const RowSource &rows, const QString &destination, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    Sample sample;
    rows([&](const SheetRow &row) { sample.add(row); });
    if (sample.rows == 0)
        sample.add(blankRow());
    return draw(rows, layoutOf(sample.columns, sample.longest), destination, cancel);
}

} // namespace tovi::TablePDF
