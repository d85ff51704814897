#pragma once

#include "Convert/SheetGrid.h"
#include "Foundation/Work.h"

#include <QString>

#include <functional>
#include <vector>

namespace tovi {

// A table laid out on landscape US Letter pages (792 × 612 points, 36-point
// margins): the first row a bold header band repeated on every page, the other
// rows in alternately shaded lines, column widths from character counts of the
// first 500 rows, cells that do not fit cut with an ellipsis.
namespace TablePDF {

// Writes the PDF to a hidden partial file and publishes it at `destination`
// (numbered when taken); returns the published path. Throws Cancelled before
// each page, EditableImageError::unwritable when no PDF can be started,
// SaveError when the file cannot be written; a failure leaves nothing behind.
QString write(const SheetGrid &table, const QString &destination, const CancelToken &cancel = {});

// Rows handed over one at a time: a source calls its argument once per row,
// in order, each time it is called.
using RowSource = std::function<void(const std::function<void(const SheetRow &)> &)>;

// The same for rows that are not held: `rows` is read twice, once for the
// layout (the widest row, the first 500 rows' cells) and once to draw, so
// only a row and the header are held.
QString write(const RowSource &rows, const QString &destination, const CancelToken &cancel = {});

// The layout write() uses: column widths in points and the font size.
struct Layout
{
    std::vector<qreal> widths;
    qreal fontSize = 9;
    qreal rowHeight = 15.3;
    qsizetype rowsPerPage = 34; // below the header
};
Layout layout(const SheetGrid &table);

} // namespace TablePDF
} // namespace tovi
