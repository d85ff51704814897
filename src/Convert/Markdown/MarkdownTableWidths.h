#pragma once

#include "Convert/Markdown/MarkdownDocument.h"

#include <vector>

namespace tovi {

// Column widths for a table that does not give its own, sized by their content as text systems
// size automatic tables: every column gets at least its widest word, and the room left is
// shared out by how much more each column's longest line would take. Measured with the fonts
// of the rich text (body text, bold in the header, monospace code). Needs a QGuiApplication.
namespace MarkdownTableWidths {

struct Measure
{
    qreal available = 504; // points for the whole table
    qreal size = 11;       // text size of the cells, points
    qreal padding = 14;    // left and right padding of a cell together, points
    // When even the widest words do not fit: true scales the columns down to the room (words
    // will break), false keeps them and the table is wider than the room.
    bool fit = false;
};

// One width per column (per alignment of the table), in points, padding included. Columns
// whose lines all fit take no more than their longest line.
std::vector<qreal> columns(const MarkdownTable &table, const Measure &measure);

} // namespace MarkdownTableWidths
} // namespace tovi
