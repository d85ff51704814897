/*
 * Sizes table columns in points from the text in their cells. Each cell's inline tree is walked
 * recursively, its style changing on the way down, and the runs of text are measured into two
 * figures: the widest unbreakable word and the longest line. The largest of these over a column's
 * cells become its least and its most width. The column widths are then chosen from the two sums:
 * the most widths if they fit, a share-out between least and most if only the least fit, otherwise
 * the least widths, scaled down on request.
 */
#include "Convert/Markdown/MarkdownTableWidths.h"

#include "Convert/FontTable.h"
#include "Convert/Markdown/MarkdownMath.h"
#include "Convert/TextPDF.h"

#include <QFontMetricsF>
#include <QHash>

#include <algorithm>
#include <memory>

namespace tovi::MarkdownTableWidths {

namespace {

struct Style
{
    bool bold = false;
    bool italic = false;
    bool code = false;
    // Replaced, not multiplied, by nested code, math and footnotes, so it is relative to the cell
    // size at any depth.
    qreal scale = 1; // of the cell size
};

// The widest word and the longest line of one cell, in points.
class CellMeasure
{
public:
    explicit CellMeasure(qreal size)
        : m_size(size)
    {}

    // Runs share one open word and line, so a word whose style changes midway, such as "foo"
    // followed by a strong "bar", counts as one word. A soft break is measured as a space: it ends
    // the word but not the line.
    void inlines(const MarkdownInlines &inlines, Style style)
    {
        using Kind = MarkdownInline::Kind;
        for (const MarkdownInline &i : inlines) {
            switch (i.kind) {
            case Kind::text:
                text(i.text, style);
                break;
            case Kind::emphasis: {
                Style inner = style;
                inner.italic = true;
                this->inlines(i.children, inner);
                break;
            }
            case Kind::strong: {
                Style inner = style;
                inner.bold = true;
                this->inlines(i.children, inner);
                break;
            }
            case Kind::strikethrough:
            case Kind::link:
                this->inlines(i.children, style);
                break;
            case Kind::code: {
                Style inner = style;
                inner.code = true;
                inner.scale = 0.9;
                text(i.text, inner);
                break;
            }
            case Kind::math: {
                Style inner = style;
                inner.italic = true;
                inner.scale = 1.1;
                text(MarkdownMath::unicode(i.text), inner);
                break;
            }
            case Kind::image: {
                // As its placeholder: a picture in a cell is scaled to the cell.
                const QString alt = MarkdownInline::plainText(i.alt());
                text(u'[' + (alt.isEmpty() ? QStringLiteral("image") : alt) + u']', style);
                break;
            }
            case Kind::footnote: {
                Style inner = style;
                inner.scale = 0.7;
                text(QString::number(i.number), inner);
                break;
            }
            case Kind::lineBreak:
                endLine();
                break;
            case Kind::softBreak:
                text(QStringLiteral(" "), style);
                break;
            }
        }
    }

    // Closing the line first counts text that no space or break has ended. Calling this and
    // longestLine() in either order gives the same results, as the second close only adds zeros.
    qreal widestWord()
    {
        endLine();
        return m_widestWord;
    }
    qreal longestLine()
    {
        endLine();
        return m_longestLine;
    }

private:
    const QFontMetricsF &metrics(const Style &style)
    {
        // The three flags take the low bits and the scale in hundredths the rest: bold code at 0.9
        // gives 1 + 4 + (90 << 3) = 725.
        const int key =
            (style.bold ? 1 : 0) | (style.italic ? 2 : 0) | (style.code ? 4 : 0) | (int(style.scale * 100) << 3);
        auto found = m_metrics.find(key);
        if (found == m_metrics.end()) {
            const qreal size = m_size * style.scale;
            QFont font = style.code ? FontTable::font(QStringLiteral("Menlo-Regular"), size, FontTable::Role::monospace)
                                    : FontTable::font(QStringLiteral("HelveticaNeue"), size);
            font.setBold(style.bold);
            font.setItalic(style.italic);
            found = m_metrics.insert(key, std::make_shared<QFontMetricsF>(font));
        }
        return **found;
    }

    void text(const QString &text, const Style &style)
    {
        const QFontMetricsF &m = metrics(style);
        const qreal u = TextPage::qtUnitsPerPoint();
        qsizetype start = 0;
        // Runs one step past the end to measure the last stretch, but leaves the word open there
        // because the next run may continue it.
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool end = i == text.size();
            const QChar c = end ? QChar() : text.at(i);
            const bool lineEnd = c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
            if (!end && !lineEnd && !c.isSpace())
                continue;
            if (i > start) {
                const qreal width = m.horizontalAdvance(text.mid(start, i - start)) / u;
                m_word += width;
                m_line += width;
            }
            start = i + 1;
            if (end)
                break;
            if (lineEnd) {
                endLine();
            } else {
                m_widestWord = std::max(m_widestWord, m_word);
                m_word = 0;
                m_line += m.horizontalAdvance(c) / u;
            }
        }
    }

    void endLine()
    {
        m_widestWord = std::max(m_widestWord, m_word);
        m_longestLine = std::max(m_longestLine, m_line);
        m_word = 0;
        m_line = 0;
    }

    qreal m_size;
    QHash<int, std::shared_ptr<QFontMetricsF>> m_metrics;
    // Widths of the word and line still open.
    qreal m_word = 0, m_line = 0;
    qreal m_widestWord = 0, m_longestLine = 0;
};

} // namespace

std::vector<qreal> columns(const MarkdownTable &table, const Measure &measure)
{
    const std::size_t count = table.alignments.size();
    // A point more than measured: the printer's hinting may differ a little.
    std::vector<qreal> least(count, measure.padding + 1), most(count, measure.padding + 1);
    // Cells beyond the column count are ignored; columns a short row does not reach keep their
    // widths so far.
    const auto row = [&](const std::vector<MarkdownInlines> &cells, bool header) {
        for (std::size_t c = 0; c < count && c < cells.size(); ++c) {
            CellMeasure cell(measure.size);
            Style style;
            style.bold = header;
            cell.inlines(cells[c], style);
            least[c] = std::max(least[c], cell.widestWord() + measure.padding + 1);
            most[c] = std::max(most[c], cell.longestLine() + measure.padding + 1);
        }
    };
    if (table.header)
        row(*table.header, true);
    for (const auto &cells : table.rows)
        row(cells, false);

    qreal leastSum = 0, mostSum = 0;
    for (std::size_t c = 0; c < count; ++c) {
        most[c] = std::max(most[c], least[c]);
        leastSum += least[c];
        mostSum += most[c];
    }
    // The table may end up narrower than the room.
    if (mostSum <= measure.available)
        return most;
    if (leastSum <= measure.available) {
        const qreal room = measure.available - leastSum;
        // Above zero here, since mostSum exceeds the room and leastSum does not. With 504
        // available, least 100 and 100, most 200 and 500, room is 304 and wanted 500, giving 160.8
        // and 343.2, which add up to 504.
        const qreal wanted = mostSum - leastSum;
        std::vector<qreal> out(count);
        for (std::size_t c = 0; c < count; ++c)
            out[c] = least[c] + room * (most[c] - least[c]) / wanted;
        return out;
    }
    // Padding shrinks along with the text: least widths 400 and 608 in a room of 504 are halved to
    // 200 and 304. The sum is zero for a table without columns, which must not be divided by.
    if (measure.fit && leastSum > 0)
        for (qreal &width : least)
            width *= measure.available / leastSum;
    return least;
}

} // namespace tovi::MarkdownTableWidths
