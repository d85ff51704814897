#pragma once

#include <QTextFormat>

namespace tovi {

// Properties our rich-text builders put on QTextDocument formats so that the
// RTF writer can say what Qt's own formats cannot.
namespace RichTextFormat {

enum Property {
    // On a QTextTableFormat: the 1×1 table is a decorated box (Box), not a data table.
    boxKind = QTextFormat::UserProperty + 0x7010,
    // On a QTextBlockFormat: how many leading characters are the list marker ("\t1.\t"),
    // and the indent of the marker line in points. Qt's tab stops are measured
    // from a line's start as if it were counted twice, so our marker lines
    // start at 0 and reach their indent through the first (right) tab stop.
    markerLength,
    markerIndent,
    // On a QTextListFormat: the Marker of its items, and the number of the first item.
    listMarker,
    listStart,
    // On a QTextCharFormat: raise above the baseline in points (footnote numbers).
    raise,
};

enum class Box { quote = 1, code, rule };
enum class Marker { decimal, disc, circle, square };

} // namespace RichTextFormat
} // namespace tovi
