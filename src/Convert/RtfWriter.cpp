/*
 * Turns QTextDocuments into RTF. Builder walks each document's frames and flattens boxes into
 * paragraph items, with a Decor carrying down the insets, shading and borders that the boxes add,
 * while a data table becomes one item of ready rows. Fonts, colours and lists get numbers when
 * first met, and header() writes their tables, so it must be called after the last add(). Stream
 * lets a caller add documents in turn and take finished items out between them; the pieces are
 * then joined as header, body and finish().
 */
#include "Convert/RtfWriter.h"

#include "Convert/RichTextFormat.h"
#include "Convert/TextPDF.h"

#include <QBuffer>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tovi::RtfWriter {

namespace {

// RTF measures in twips, 20 to the point, so 12.5 points give 250. NaN and infinities become 0,
// and the clamp keeps huge lengths within the range of int.
int twips(qreal points)
{
    if (!std::isfinite(points))
        return 0;
    return int(std::lround(std::clamp<qreal>(points * 20, -1e8, 1e8)));
}

QByteArray number(qint64 n)
{
    return QByteArray::number(n);
}

// Points of a table, frame or image length that Qt keeps in its own units.
qreal pt(qreal qtUnits)
{
    return qtUnits / TextPage::qtUnitsPerPoint();
}

// Width and space are in points. The colour is a number from color(), not an RGB value, and a
// width of 0 means no border.
struct Border
{
    qreal width = 0;
    int color = 0;
    qreal space = 0;
};

// What enclosing boxes add to each paragraph once they are flattened.
struct Decor
{
    qreal left = 0;
    qreal right = 0;
    // Both add() and dataTable() replace this default before it is used.
    qreal available = 504; // width between left and the right margin
    // A colour number; 0 means no shading, as color() starts at 1.
    int shading = 0;
    Border bottomBorder;
    bool inTable = false; // a cell of a data table: no quote bars
};

// One piece of the body: a paragraph, or a whole data table. Spacing is kept apart from the
// properties so that box() can still add to it before appendItem() writes it.
struct Item
{
    bool paragraph = true;
    QByteArray properties; // paragraph: its \pard… group of properties
    qreal before = 0;
    qreal after = 0;
    QByteArray content; // paragraph: runs; table: the whole rows
    // The block holds no text; finish() reads this to drop a needless last paragraph.
    bool empty = false;
    // A very long paragraph made in pieces (RichTextFormat::continuedBelow): a piece that
    // continues ends without a paragraph mark (and says the whole paragraph's spacing after),
    // and the piece after it adds only its text.
    bool continues = false;
    bool continuation = false;
};

// Gathers the items and the tables they refer to. Text already handed out holds font, colour and
// list numbers, so those tables may only grow at the end: moving or removing an entry would change
// what earlier text means.
class Builder
{
public:
    Builder(qreal textWidth, CancelToken cancel)
        : m_textWidth(textWidth)
        , m_cancel(std::move(cancel))
    {}

    void add(const QTextDocument &document)
    {
        // Needed during the walk, as charProperties() takes the default font from it and
        // pictures() the image data.
        m_document = &document;
        Decor decor;
        decor.available = m_textWidth;
        frame(document.rootFrame(), decor);
        // The lists of this document end with it.
        m_listNumbers.clear();
        m_document = nullptr;
    }

    // Writes out and lets go of the items no later document can change: all but the last
    // two (a box looks back within its own document, the end at the last two).
    void takeFinished(const std::function<void(const QByteArray &)> &write)
    {
        if (m_items.size() <= 2)
            return;
        // With 5 items held, the first 3 go out and 2 stay.
        const std::size_t count = m_items.size() - 2;
        QByteArray out;
        for (std::size_t i = 0; i < count; ++i) {
            // Not the last item, since two more are held back, so a paragraph gets its closing
            // mark.
            appendItem(out, m_items[i], false);
            // Frees the item's text at once instead of keeping it until the erase below.
            m_items[i] = Item();
            // Passes text on once 65536 bytes have gathered, so the buffer does not grow to the
            // size of the whole body. A single large item can still make a longer chunk.
            if (out.size() >= (1 << 16)) {
                write(out);
                out.clear();
            }
        }
        m_items.erase(m_items.begin(), m_items.begin() + std::ptrdiff_t(count));
        if (!out.isEmpty())
            write(out);
    }

    // Fonts, colours, lists and the page: what goes before every item.
    QByteArray header() const
    {
        QByteArray out;
        out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
        for (qsizetype i = 0; i < m_fonts.size(); ++i) {
            const QString &family = m_fonts[i];
            // The class helps a reader choose a replacement where the font is missing. The first
            // match wins, so a name with both Mono and Serif gives \fmodern, and one with none of
            // these words gives \fswiss.
            const char *kind = family.contains(u"Mono") || family.contains(u"Courier")  ? "\\fmodern"
                               : family.contains(u"Serif") || family.contains(u"Times") ? "\\froman"
                                                                                        : "\\fswiss";
            out += "{\\f" + number(i) + kind + "\\fcharset0 " + escaped(family) + ";}";
        }
        // The lone semicolon is entry 0, the automatic colour, which is why color() counts from 1.
        out += "}\n{\\colortbl;";
        for (QRgb rgb : m_colors)
            out += "\\red" + number(qRed(rgb)) + "\\green" + number(qGreen(rgb)) + "\\blue" + number(qBlue(rgb)) + ";";
        out += "}\n";
        if (!m_lists.empty()) {
            out += "{\\*\\listtable";
            for (const QByteArray &definition : m_lists)
                out += definition;
            out += "}\n{\\*\\listoverridetable";
            // A paragraph's \ls names an override, not a list, so each list gets one override with
            // its own number, counted from 1.
            for (std::size_t i = 0; i < m_lists.size(); ++i)
                out += "{\\listoverride\\listid" + number(qint64(i) + 1) + "\\listoverridecount0\\ls"
                       + number(qint64(i) + 1) + "}";
            out += "}\n";
        }
        // 612 points is the page width, the same as \paperw12240. What the text leaves is halved:
        // a text width of 504 gives 54 points, or 1080 twips, on each side.
        const int margin = twips((612 - m_textWidth) / 2);
        out += "\\paperw12240\\paperh15840\\margl" + number(margin) + "\\margr" + number(margin)
               + "\\margt1080\\margb1080\\widowctrl\\deftab560\n";
        return out;
    }

    // The items still held and the end of the file.
    QByteArray finish()
    {
        // No empty paragraph at the very end, unless it ends a table.
        if (m_items.size() > 1 && m_items.back().paragraph && m_items.back().empty
            && m_items[m_items.size() - 2].paragraph)
            m_items.pop_back();
        QByteArray out;
        // The last item gets no \par, which would start one more empty paragraph.
        for (std::size_t i = 0; i < m_items.size(); ++i)
            appendItem(out, m_items[i], i + 1 == m_items.size());
        m_items.clear();
        // Closes the group that header() opened.
        out += "}\n";
        return out;
    }

private:
    // Writes one item. A table goes out as it is; for a paragraph, the two flags decide whether
    // its properties and its closing mark are left out.
    static void appendItem(QByteArray &out, const Item &item, bool last)
    {
        if (!item.paragraph) {
            out += item.content;
            return;
        }
        // A continuation follows text whose paragraph is still open, so its runs are simply added.
        // Writing its properties would begin with \pard and reset that paragraph halfway.
        if (!item.continuation) {
            out += item.properties;
            if (item.before > 0)
                out += "\\sb" + number(twips(item.before));
            if (item.after > 0)
                out += "\\sa" + number(twips(item.after));
            // Ends the last control word; readers take it as a delimiter, not as text.
            out += ' ';
        }
        out += item.content;
        if (!last && !item.continues)
            out += "\\par\n";
    }

    // Follows document order, which becomes the order of the items. In Qt a table is a frame too,
    // so the cast to QTextTable must come before the plain frame case, or its cells would be
    // walked as loose paragraphs.
    void frame(QTextFrame *frame, const Decor &decor)
    {
        for (auto it = frame->begin(); !it.atEnd(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                if (auto *table = qobject_cast<QTextTable *>(child))
                    this->table(table, decor);
                else
                    this->frame(child, decor);
            } else {
                paragraph(it.currentBlock(), decor);
            }
        }
    }

    // Tells layout boxes from data: a 1 by 1 table with a box kind is flattened by box(), and any
    // other table, marked or not, is written as rows.
    void table(QTextTable *table, const Decor &decor)
    {
        const QTextTableFormat format = table->format();
        const int kind = format.intProperty(RichTextFormat::boxKind);
        if (kind != 0 && table->rows() == 1 && table->columns() == 1) {
            box(table, RichTextFormat::Box(kind), decor);
            return;
        }
        dataTable(table, decor);
    }

    // Turns a one-cell table into ordinary items. The horizontal inset becomes their indent,
    // shading or rule goes into their Decor, and the space above and below goes to a paragraph at
    // either end.
    void box(QTextTable *table, RichTextFormat::Box kind, const Decor &outer)
    {
        const QTextTableFormat format = table->format();
        const QTextTableCell cell = table->cellAt(0, 0);
        const QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
        Decor decor = outer;
        const qreal inset = pt(format.leftMargin() + cellFormat.leftBorder() + cellFormat.leftPadding());
        decor.left += inset;
        // However deep boxes nest, 20 points stay available, so no width below this turns zero or
        // negative.
        decor.available = std::max<qreal>(20, outer.available - inset);
        using RichTextFormat::Box;
        // Kinds other than code and rule add only insets and spacing.
        switch (kind) {
        case Box::code:
            decor.shading = color(cellFormat.background().color());
            break;
        case Box::rule: {
            decor.bottomBorder = {pt(cellFormat.bottomBorder()), color(cellFormat.bottomBorderBrush().color()), 1};
            const qreal width = pt(format.width().rawValue()); // margin included
            // The width counts the left margin, so it is compared with the outer room and not with
            // decor.available, which has already lost the inset. With 504 points outside and a
            // width of 300, the right indent grows by 204.
            decor.right = outer.right + std::max<qreal>(0, outer.available - width);
            break;
        }
        }
        // Waits for the next paragraph() that adds an item. Adding instead of assigning lets a box
        // that opens inside another keep both spaces. The preceding gap is taken off: a margin and
        // padding of 18 with a gap of 8 leave 10.
        m_pendingBefore +=
            pt(format.topMargin() + cellFormat.topPadding()) - format.doubleProperty(RichTextFormat::precedingGap);
        // Items from here on belong to this box, so the search below cannot reach a paragraph
        // outside it.
        const std::size_t first = m_items.size();
        for (auto it = cell.begin(); !it.atEnd(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                if (auto *inner = qobject_cast<QTextTable *>(child))
                    this->table(inner, decor);
                else
                    frame(child, decor);
            } else {
                paragraph(it.currentBlock(), decor);
            }
        }
        // The space below goes to the box's last paragraph. Tables after it are passed over, as
        // appendItem() writes no spacing for them.
        for (std::size_t i = m_items.size(); i > first; --i) {
            if (m_items[i - 1].paragraph) {
                m_items[i - 1].after += pt(cellFormat.bottomPadding() + format.bottomMargin());
                break;
            }
        }
        // Drops spacing that no paragraph took, so a box without one does not push down the text
        // after it.
        m_pendingBefore = 0;
    }

    // Builds the whole table in one item. Each row first defines its cells by their right edges,
    // then gives their contents; RTF matches the two by position, so both column loops must yield
    // one cell for each column.
    void dataTable(QTextTable *table, const Decor &decor)
    {
        const QTextTableFormat format = table->format();
        const int columns = table->columns();
        const qreal left = decor.left + pt(format.leftMargin());
        const qreal available = std::max<qreal>(20, decor.available - pt(format.leftMargin()));
        const std::vector<qreal> widths = RichTextFormat::columnWidths(format, columns, available, 20);

        Item item;
        item.paragraph = false;
        for (int r = 0; r < table->rows(); ++r) {
            throwIfCancelled(m_cancel);
            QByteArray &row = item.content;
            row += "\\trowd\\trgaph0\\trleft" + number(twips(left));
            if (r < format.headerRowCount())
                row += "\\trhdr";
            // RTF row padding covers the whole row, and the first cell's values are used for it.
            const QTextTableCellFormat first = table->cellAt(r, 0).format().toTableCellFormat();
            row += "\\trpaddl" + number(twips(pt(first.leftPadding()))) + "\\trpaddr"
                   + number(twips(pt(first.rightPadding()))) + "\\trpaddt" + number(twips(pt(first.topPadding())))
                   + "\\trpaddb" + number(twips(pt(first.bottomPadding())))
                   + "\\trpaddfl3\\trpaddfr3\\trpaddft3\\trpaddfb3";
            // \cellx wants each right edge, not a width, so the widths are summed: a left of 10
            // and widths of 100 and 150 give edges at 110 and 260 points, written as 2200 and
            // 5200. Rounding the sum keeps rounding errors from piling up.
            qreal right = left;
            for (int c = 0; c < columns; ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                const QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                // A very thin border could round to 0 twips; at least 1 is written.
                if (cellFormat.bottomBorder() > 0)
                    row += "\\clbrdrb\\brdrs\\brdrw" + number(std::max(1, twips(pt(cellFormat.bottomBorder()))))
                           + "\\brdrcf" + number(color(cellFormat.bottomBorderBrush().color()));
                if (cellFormat.background().style() != Qt::NoBrush)
                    row += "\\clcbpat" + number(color(cellFormat.background().color()));
                right += widths[std::size_t(c)];
                row += "\\cellx" + number(twips(right));
            }
            row += '\n';
            for (int c = 0; c < columns; ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                // cellAt() returns a merged cell for every position it covers. Its text is written
                // at its top-left position only, and the others get an empty cell to keep the
                // count right.
                if (cell.row() != r || cell.column() != c) {
                    row += "\\pard\\intbl\\cell\n";
                    continue;
                }
                QList<QTextBlock> blocks;
                for (auto it = cell.begin(); !it.atEnd(); ++it)
                    if (!it.currentFrame())
                        blocks.append(it.currentBlock());
                // Without a block there is no paragraph to end the cell, so the mark is written
                // alone.
                if (blocks.isEmpty())
                    row += "\\pard\\intbl\\cell\n";
                for (qsizetype b = 0; b < blocks.size(); ++b) {
                    // A fresh Decor, because \trleft and the cell edges already hold the outer
                    // indents; passing them on would indent the text twice.
                    Decor cellDecor;
                    cellDecor.available = widths[std::size_t(c)];
                    cellDecor.inTable = true;
                    Item cellParagraph = paragraphItem(blocks[b], cellDecor);
                    // \intbl must come after the properties, since the \pard they begin with would
                    // clear it.
                    row += cellParagraph.properties + "\\intbl";
                    if (cellParagraph.before > 0)
                        row += "\\sb" + number(twips(cellParagraph.before));
                    if (cellParagraph.after > 0)
                        row += "\\sa" + number(twips(cellParagraph.after));
                    // \cell also ends the cell's last paragraph, so only the ones before it get
                    // \par.
                    row += ' ' + cellParagraph.content + (b + 1 == blocks.size() ? "\\cell\n" : "\\par\n");
                }
            }
            row += "\\row\n";
        }
        m_items.push_back(std::move(item));
    }

    // Adds a block as an item and settles what passes between paragraphs: the spacing left waiting
    // by box() and whether the paragraph before is still open.
    void paragraph(const QTextBlock &block, const Decor &decor)
    {
        throwIfCancelled(m_cancel);
        // A block's length counts its separator, so 1 means no text. Leaving before the pending
        // spacing is taken keeps it for the next paragraph.
        if (block.length() <= 1 && RichTextFormat::isCollapsed(block.blockFormat()))
            return;
        Item item = paragraphItem(block, decor);
        item.before += m_pendingBefore;
        m_pendingBefore = 0;
        // Must be read before m_continued is set for this block below.
        item.continuation = m_continued;
        const QTextBlockFormat format = block.blockFormat();
        item.continues = format.boolProperty(RichTextFormat::continuedBelow);
        // Only the first piece writes \sa, as continuations skip their properties, so it has to
        // carry the spacing of the whole paragraph.
        if (item.continues && !item.continuation)
            item.after = format.doubleProperty(RichTextFormat::wholeSpacingAfter);
        m_continued = item.continues;
        m_items.push_back(std::move(item));
    }

    // Builds a paragraph without adding it, so that dataTable() can use it inside a cell.
    // Properties come first, then the runs with marker, links and pictures; each group opened here
    // is closed before it returns.
    Item paragraphItem(const QTextBlock &block, const Decor &decor)
    {
        const QTextBlockFormat format = block.blockFormat();
        Item item;
        QByteArray &p = item.properties;
        p = "\\pard\\plain";
        // Block margins are taken as points, while tab positions further down go through pt().
        const qreal left = decor.left + format.leftMargin();
        if (left != 0)
            p += "\\li" + number(twips(left));
        // A list item: its marker ends at the right tab stop and its text starts at the left
        // indent. Written as a list level whose numbers are right-aligned at the first-line
        // indent and followed by a tab, which word processors lay out the same way.
        const int markerLength = format.intProperty(RichTextFormat::markerLength);
        // A block in a list but with no marker length is written as a plain paragraph.
        QTextList *list = markerLength > 0 ? block.textList() : nullptr;
        QList<QTextOption::Tab> tabs = format.tabPositions();
        qreal firstLine = format.textIndent();
        if (list) {
            firstLine = 0;
            for (qsizetype i = 0; i < tabs.size(); ++i) {
                if (tabs[i].type == QTextOption::RightTab) {
                    // The right tab where the marker ends becomes the first-line indent, counted
                    // from the text. A tab at 14 points and a left indent of 24 give -10, a
                    // hanging indent. The tab is then removed, as the list level does its work.
                    firstLine = decor.left + pt(tabs[i].position) - left;
                    tabs.removeAt(i);
                    break;
                }
            }
        }
        if (firstLine != 0)
            p += "\\fi" + number(twips(firstLine));
        const qreal right = decor.right + format.rightMargin();
        if (right != 0)
            p += "\\ri" + number(twips(right));
        const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
        p += alignment & Qt::AlignHCenter   ? "\\qc"
             : alignment & Qt::AlignRight   ? "\\qr"
             : alignment & Qt::AlignJustify ? "\\qj"
                                            : "\\ql";
        // RTF counts proportional line spacing in 240ths, so 150 percent becomes \sl360.
        if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight && format.lineHeight() > 0)
            p += "\\sl" + number(std::lround(240 * format.lineHeight() / 100)) + "\\slmult1";
        if (format.headingLevel() > 0)
            p += "\\keepn"; // on the page of the paragraph after it
        for (const QTextOption::Tab &tab : tabs) {
            if (tab.type == QTextOption::RightTab)
                p += "\\tqr";
            else if (tab.type == QTextOption::CenterTab)
                p += "\\tqc";
            // The inset of the boxes is added as for the indents, or the stops would stay behind
            // when a box moves the text.
            p += "\\tx" + number(twips(decor.left + pt(tab.position)));
        }
        if (decor.shading)
            p += "\\cbpat" + number(decor.shading);
        // The innermost quote's bar, as a left border that keeps its place left of the text.
        if (const QList<RichTextFormat::Bar> bars = RichTextFormat::bars(format); !bars.isEmpty() && !decor.inTable) {
            const RichTextFormat::Bar &bar = bars.back();
            // RTF places a left border by its distance from the text, so the bar's position is
            // turned into a gap from the leftmost line edge. Text at 24 points and a bar at 6 that
            // is 3 wide leave 15; a bar reaching into the text gives 0.
            const qreal textLeft = std::min(left, left + firstLine);
            const qreal space = std::max<qreal>(0, textLeft - bar.x - bar.width);
            p += "\\brdrl\\brdrs\\brdrw" + number(std::max(1, twips(bar.width))) + "\\brsp" + number(twips(space))
                 + "\\brdrcf" + number(color(bar.color));
        }
        if (decor.bottomBorder.width > 0)
            p += "\\brdrb\\brdrs\\brdrw" + number(std::max(1, twips(decor.bottomBorder.width))) + "\\brsp"
                 + number(twips(decor.bottomBorder.space)) + "\\brdrcf" + number(decor.bottomBorder.color);
        item.before = format.topMargin();
        item.after = format.bottomMargin();

        // How many leading characters of the block are marker text.
        int skip = 0;
        if (list) {
            p += "\\ls" + number(listNumber(list, left, firstLine)) + "\\ilvl0";
            skip = markerLength;
        }
        // Set on the paragraph itself, these give its mark a font, and so an empty paragraph its
        // height.
        p += charProperties(block.charFormat());

        QByteArray &c = item.content;
        QString anchor;
        bool markerOpen = false;
        // Readers that know list tables make the marker from \ls and skip this group; the others
        // show its text.
        if (skip > 0) {
            c += "{\\listtext";
            markerOpen = true;
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if ((++m_steps & 255) == 0)
                throwIfCancelled(m_cancel); // a long paragraph holds many runs
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat charFormat = fragment.charFormat();
            QString text = fragment.text();
            // Position within the block, compared with skip. A fragment may hold the end of the
            // marker and the start of the text, so it is cut there: with a skip of 4, a fragment
            // of 10 characters at offset 0 is written as 4 and then 6.
            int offset = fragment.position() - block.position();
            while (!text.isEmpty()) {
                const bool inMarker = offset < skip;
                QString piece = inMarker ? text.left(skip - offset) : text;
                // Taken before the tab is removed, because offset must advance by the length in
                // the document.
                const int length = int(piece.size());
                if (inMarker && offset == 0 && piece.startsWith(u'\t'))
                    piece.remove(0, 1); // the level's alignment places the marker
                // The marker group has to end before the first text run, or readers that skip the
                // group would lose that text.
                if (!inMarker && markerOpen) {
                    c += "}";
                    markerOpen = false;
                }
                const QString href = !inMarker && charFormat.isAnchor() ? charFormat.anchorHref() : QString();
                // One field spans neighbouring runs with the same address, so a link with a bold
                // word in it stays one link. The two braces close the result and the field.
                if (href != anchor) {
                    if (!anchor.isEmpty())
                        c += "}}";
                    // A quote in the address would end the quoted argument early, so it becomes
                    // %22. The field and its result stay open for the runs that follow.
                    if (!href.isEmpty())
                        c += "{\\field{\\*\\fldinst{HYPERLINK \""
                             + escaped(QString(href).replace(u'"', QStringLiteral("%22"))) + "\"}}{\\fldrslt ";
                    anchor = href;
                }
                // Equal images side by side can share one fragment, with one replacement character
                // for each, so their number is passed on.
                if (charFormat.isImageFormat())
                    c += pictures(charFormat.toImageFormat(), piece.count(QChar::ObjectReplacementCharacter));
                else
                    c += "{" + charProperties(charFormat) + ' ' + escaped(piece) + "}";
                offset += length;
                text = text.mid(length);
            }
        }
        // A list item without text never reaches the closing step in the loop.
        if (markerOpen)
            c += "}";
        if (!anchor.isEmpty())
            c += "}}";
        item.empty = block.length() <= 1;
        return item;
    }

    // Gives the control words for a character format. Fonts and colours not met before are added
    // to their tables on the way.
    QByteArray charProperties(const QTextCharFormat &format)
    {
        // A format naming neither family nor size knows nothing of the document's font, so the
        // default font is asked for instead.
        const QFont font =
            format.hasProperty(QTextFormat::FontFamilies) || format.hasProperty(QTextFormat::FontPointSize)
                ? format.font()
                : m_document->defaultFont();
        // \fs counts half points, so 10.5 becomes \fs21. Sizes below 1 point are raised to 1.
        QByteArray p =
            "\\f" + number(fontNumber(font)) + "\\fs" + number(std::lround(std::max<qreal>(1, font.pointSizeF()) * 2));
        // RTF bold is on or off, so weights from DemiBold up count as bold.
        if (font.weight() >= QFont::DemiBold)
            p += "\\b";
        if (font.italic())
            p += "\\i";
        if (font.strikeOut())
            p += "\\strike";
        if (format.foreground().style() != Qt::NoBrush)
            p += "\\cf" + number(color(format.foreground().color()));
        if (format.background().style() != Qt::NoBrush) {
            const QByteArray index = number(color(format.background().color()));
            // The background is given in two forms because readers differ in which one they
            // follow.
            p += "\\chcbpat" + index + "\\cb" + index;
        }
        if (const qreal raise = format.doubleProperty(RichTextFormat::raise); raise > 0)
            p += "\\up" + number(std::lround(raise * 2));
        else if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
            p += "\\super";
        else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
            p += "\\sub";
        return p;
    }

    // Makes one \pict group and repeats it count times. PNG and JPEG data are embedded unchanged
    // and anything else is turned into PNG. An image that is missing or cannot be decoded gives no
    // output, and the text around it goes on.
    QByteArray pictures(const QTextImageFormat &format, qsizetype count)
    {
        QByteArray one;
        const QVariant resource = m_document->resource(QTextDocument::ImageResource, QUrl(format.name()));
        QByteArray bytes;
        QByteArray kind;
        QSize pixels;
        if (resource.userType() == QMetaType::QByteArray) {
            bytes = resource.toByteArray();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            pixels = reader.size();
            // The type is told from the first bytes of the data, not from the image's name.
            if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
                kind = "\\pngblip";
            else if (bytes.startsWith("\xFF\xD8\xFF"))
                kind = "\\jpegblip";
            else
                bytes = pngOf(QImage::fromData(bytes));
        } else if (resource.canConvert<QImage>()) {
            const QImage image = resource.value<QImage>();
            pixels = image.size();
            bytes = pngOf(image);
        }
        // Still without a kind, the data came from pngOf(), so its type is known and its size is
        // read from the new PNG.
        if (kind.isEmpty() && !bytes.isEmpty()) {
            kind = "\\pngblip";
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            pixels = QImageReader(&buffer).size();
        }
        if (bytes.isEmpty() || !pixels.isValid())
            return {};
        // Where the format gives no size, a pixel counts as a point: 100 pixels become
        // \picwgoal2000.
        const qreal width = format.width() > 0 ? pt(format.width()) : pixels.width();
        const qreal height = format.height() > 0 ? pt(format.height()) : pixels.height();
        one += "{\\pict" + kind + "\\picw" + number(pixels.width()) + "\\pich" + number(pixels.height()) + "\\picwgoal"
               + number(twips(width)) + "\\pichgoal" + number(twips(height)) + "\n";
        // Each byte becomes two hex digits, so a line of 128 digits holds 64 bytes; readers ignore
        // the line breaks.
        const QByteArray hex = bytes.toHex();
        for (qsizetype i = 0; i < hex.size(); i += 128)
            one += hex.mid(i, 128) + '\n';
        one += "}";
        QByteArray all;
        for (qsizetype i = 0; i < count; ++i)
            all += one;
        return all;
    }

    // A null image gives an empty array, which pictures() takes as nothing to show.
    static QByteArray pngOf(const QImage &image)
    {
        if (image.isNull())
            return {};
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

    // The definition of a list, from its format and the indents of its first item.
    static QByteArray listDefinition(const QTextListFormat &format, int id, qreal left, qreal firstLine)
    {
        using RichTextFormat::Marker;
        // Counts only when the property is set. Without it the list's Qt style decides, and any
        // style but decimal, circle and square gives a disc.
        auto marker = Marker(format.intProperty(RichTextFormat::listMarker));
        if (!format.hasProperty(RichTextFormat::listMarker)) {
            switch (format.style()) {
            case QTextListFormat::ListDecimal:
                marker = Marker::decimal;
                break;
            case QTextListFormat::ListCircle:
                marker = Marker::circle;
                break;
            case QTextListFormat::ListSquare:
                marker = Marker::square;
                break;
            default:
                marker = Marker::disc;
            }
        }
        const qint64 start =
            format.hasProperty(RichTextFormat::listStart) ? format.intProperty(RichTextFormat::listStart) : 1;
        QByteArray out = "{\\list\\listtemplateid" + number(1000 + id) + "\\listsimple1{\\listlevel";
        if (marker == Marker::decimal) {
            // The level text begins with its length: \'02 announces two characters, the number of
            // level 0 (\'00) and a full stop. \levelnumbers says that the number is the first of
            // them. \leveljc2 aligns it right and \levelfollow0 puts a tab after it.
            out += "\\levelnfc0\\levelnfcn0\\leveljc2\\leveljcn2\\levelfollow0\\levelstartat" + number(start)
                   + "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}";
        } else {
            const int bullet = marker == Marker::circle ? 0x25E6 : marker == Marker::square ? 0x25AA : 0x2022;
            out += "\\levelnfc23\\levelnfcn23\\leveljc2\\leveljcn2\\levelfollow0\\levelstartat1{\\leveltext\\'01\\u"
                   + number(bullet) + " ?;}{\\levelnumbers;}";
        }
        out += "\\fi" + number(twips(firstLine)) + "\\li" + number(twips(left)) + "\\lin" + number(twips(left))
               + " }{\\listname ;}\\listid" + number(id) + "}";
        return out;
    }

    // Defines a list the first time one of its items asks. Later items get the same number without
    // their indents being compared; paragraphItem() writes their own indents beside it.
    int listNumber(QTextList *list, qreal left, qreal firstLine)
    {
        auto found = m_listNumbers.constFind(list);
        if (found != m_listNumbers.constEnd())
            return *found;
        // The definition goes to index n - 1, and header() counts on that order when it writes the
        // overrides.
        const int n = int(m_lists.size()) + 1;
        m_lists.push_back(listDefinition(list->format(), n, left, firstLine));
        m_listNumbers.insert(list, n);
        return n;
    }

    // Only the first family of a fallback list is kept. Numbers start at 0, so the first font met
    // is also the default that \deff0 names.
    int fontNumber(const QFont &font)
    {
        const QStringList families = font.families();
        const QString family = families.isEmpty() ? font.family() : families.first();
        auto found = m_fontNumbers.constFind(family);
        if (found != m_fontNumbers.constEnd())
            return *found;
        const int n = int(m_fonts.size());
        m_fonts.append(family);
        m_fontNumbers.insert(family, n);
        return n;
    }

    int color(const QColor &c)
    {
        // Transparency is dropped, so colours that differ in nothing else share one entry.
        const QRgb rgb = c.rgb() & 0xFFFFFF;
        auto found = m_colorNumbers.constFind(rgb);
        if (found != m_colorNumbers.constEnd())
            return *found;
        m_colors.append(rgb);
        // Read after the append, so the first colour gets 1 and 0 stays free for the automatic
        // entry.
        const int n = int(m_colors.size());
        m_colorNumbers.insert(rgb, n);
        return n;
    }

    static QByteArray escaped(const QString &text)
    {
        QByteArray out;
        out.reserve(text.size() + 8);
        for (const QChar ch : text) {
            const char16_t u = ch.unicode();
            switch (u) {
            case u'\\':
                out += "\\\\";
                break;
            case u'{':
                out += "\\{";
                break;
            case u'}':
                out += "\\}";
                break;
            case u'\t':
                // The space ends the control word; without it, a following "x" would make it
                // \tabx.
                out += "\\tab ";
                break;
            case 0x2028:
                out += "\\line ";
                break;
            case 0x00A0:
                out += "\\~";
                break;
            case 0x2029:
                out += "\\par ";
                break;
            // Only marks the place of an image, which pictures() writes.
            case QChar::ObjectReplacementCharacter:
                break;
            default:
                // Other control characters are dropped.
                if (u < 0x20 || u == 0x7F)
                    break;
                if (u < 0x80)
                    out += char(u);
                else
                    out += "\\u" + number(qint16(u)) + '?';
            }
        }
        return out;
    }

    const QTextDocument *m_document = nullptr; // the one being added
    qreal m_textWidth;
    CancelToken m_cancel;
    unsigned m_steps = 0; // runs written
    std::vector<Item> m_items;
    // Space above a box, in points, not yet given to a paragraph.
    qreal m_pendingBefore = 0;
    // add() does not reset it, so a paragraph may go on in the next document.
    bool m_continued = false; // the last paragraph goes on in the next one
    QStringList m_fonts;
    QHash<QString, int> m_fontNumbers;
    // Colour n is at index n - 1, as entry 0 is not stored.
    QList<QRgb> m_colors;
    QHash<QRgb, int> m_colorNumbers;
    std::vector<QByteArray> m_lists; // definitions, by number - 1
    // Keyed by address, which a list of a later document may reuse; without the clearing in add(),
    // that list would get an old number.
    QHash<QTextList *, int> m_listNumbers;
};

} // namespace

// Gives Builder, which is local to this source, a name that Stream can hold a pointer to.
class Stream::Writer : public Builder
{
public:
    using Builder::Builder;
};

QByteArray write(const QTextDocument &document, double textWidth, const CancelToken &cancel)
{
    Stream stream(textWidth, cancel);
    stream.add(document);
    // The two calls may run in either order, since finish() changes the items but not the tables
    // that header() reads.
    return stream.header() + stream.finish();
}

Stream::Stream(double textWidth, const CancelToken &cancel)
    : m_writer(std::make_unique<Writer>(textWidth, cancel))
{}

// Defined here, where Writer is complete, because unique_ptr must be able to delete it.
Stream::~Stream() = default;

// With a body function, finished items are passed to it in document order and no longer held.
// Without one, everything waits for finish().
void Stream::add(const QTextDocument &document, const std::function<void(const QByteArray &)> &body)
{
    m_writer->add(document);
    if (body)
        m_writer->takeFinished(body);
}

// Text passed to the body function belongs after this, though this is known only once all
// documents are added.
QByteArray Stream::header() const
{
    return m_writer->header();
}

QByteArray Stream::finish()
{
    return m_writer->finish();
}

} // namespace tovi::RtfWriter
