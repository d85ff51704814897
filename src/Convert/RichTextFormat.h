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
    // On a QTextTableFormat: points of its top margin that stand for the spacing
    // after the paragraph before it (Qt ignores that spacing in front of tables).
    precedingGap,
};

enum class Box { quote = 1, code, rule };

// An empty block that takes no room (Qt keeps one before and after tables).
inline QTextBlockFormat collapsedBlock()
{
    QTextBlockFormat format;
    format.setLineHeight(0, QTextBlockFormat::FixedHeight);
    format.setTopMargin(0);
    format.setBottomMargin(0);
    return format;
}

inline bool isCollapsed(const QTextBlockFormat &format)
{
    return format.lineHeightType() == QTextBlockFormat::FixedHeight && format.lineHeight() == 0;
}
enum class Marker { decimal, disc, circle, square };

} // namespace RichTextFormat
} // namespace tovi
