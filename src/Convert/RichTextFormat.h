#pragma once

#include <QColor>
#include <QList>
#include <QTextFormat>
#include <QVariant>

#include <vector>

class QTextTableFormat;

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
    // On a QTextBlockFormat or QTextTableFormat: the bars of the quotes around it (see Bar).
    quoteBars,
    // On a QTextBlockFormat: the paragraph goes on in the first block of the next document
    // (a very long paragraph made in pieces).
    continuedBelow,
    // On a QTextBlockFormat continued below: the spacing after the whole paragraph, in points
    // (the piece's own bottom margin is 0).
    wholeSpacingAfter,
};

enum class Box { code = 2, rule };

// The bar beside a quote. Quotes are not boxes: their paragraphs are indented and carry the
// bars of every quote around them (outermost first), which the PDF printer draws from the
// first paragraph of a quote to its last, and the RTF writer turns into a left border.
struct Bar
{
    int quote = 0;   // tells neighbouring quotes apart
    qreal x = 0;     // left edge, points from the left of the text column
    qreal width = 0; // points
    QColor color;

    bool operator==(const Bar &) const = default;
};

inline void setBars(QTextFormat &format, const QList<Bar> &bars)
{
    if (bars.isEmpty()) {
        format.clearProperty(quoteBars);
        return;
    }
    QVariantList values;
    values.reserve(bars.size() * 4);
    for (const Bar &bar : bars)
        values << bar.quote << bar.x << bar.width << bar.color;
    format.setProperty(quoteBars, values);
}

inline QList<Bar> bars(const QTextFormat &format)
{
    if (!format.hasProperty(quoteBars))
        return {};
    const QVariantList values = format.property(quoteBars).toList();
    QList<Bar> out;
    for (qsizetype i = 0; i + 3 < values.size(); i += 4)
        out.append({values[i].toInt(), values[i + 1].toReal(), values[i + 2].toReal(), values[i + 3].value<QColor>()});
    return out;
}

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

// Column widths of a table in points: its constraints where given (a
// percentage of `available`, or a fixed length), an equal share of the rest
// (at least `minimumShare`) otherwise; a table of fixed widths wider than
// `available` is scaled down to it.
std::vector<qreal> columnWidths(const QTextTableFormat &format, int columns, qreal available, qreal minimumShare);

} // namespace RichTextFormat
} // namespace tovi
