/*
 * Works out a table's column widths in points: stated widths come first, then columns without one
 * split what is left, and a fully stated table that is too wide shrinks to fit.
 */
#include "Convert/RichTextFormat.h"

#include "Convert/TextPDF.h"

#include <QTextTableFormat>

#include <algorithm>

namespace tovi::RichTextFormat {

std::vector<qreal> columnWidths(const QTextTableFormat &format, int columns, qreal available, qreal minimumShare)
{
    std::vector<qreal> widths(std::size_t(std::max(0, columns)), 0);
    const QList<QTextLength> constraints = format.columnWidthConstraints();
    qreal fixed = 0;
    int open = 0;
    for (int c = 0; c < columns; ++c) {
        // Columns past the end of the constraint list get a default QTextLength, which is
        // variable, so they count as open.
        const QTextLength length = c < constraints.size() ? constraints[c] : QTextLength();
        if (length.type() == QTextLength::PercentageLength)
            widths[std::size_t(c)] = available * length.rawValue() / 100;
        else if (length.type() == QTextLength::FixedLength)
            widths[std::size_t(c)] = length.rawValue() / TextPage::qtUnitsPerPoint();
        else
            ++open;
        fixed += widths[std::size_t(c)];
    }
    if (open > 0) {
        // With 500 available, one column at 20% takes 100, and two open columns get (500 - 100) /
        // 2 = 200 each.
        const qreal share = std::max<qreal>(minimumShare, (available - fixed) / open);
        for (qreal &width : widths)
            if (width <= 0)
                width = share;
    } else if (fixed > available) {
        // Wider than the page: word processors would let it run off the paper.
        for (qreal &width : widths)
            width *= available / fixed;
    }
    return widths;
}

} // namespace tovi::RichTextFormat
