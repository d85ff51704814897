/*
 * Turns a QTextDocument into the parts of a Word package and zips them at a destination. A Writer
 * walks the frame tree from the root, appending WordprocessingML to a string buffer that goes to a
 * deflater in pieces. On the way it numbers the lists, pictures and links it meets; the numbering,
 * content type and relationship parts are built from those records, so they can be made only once
 * the walk has ended. Widths travel as points and are converted to twentieths of a point or to EMU
 * where they are written.
 */
#include "Convert/RichTextDocx.h"

#include "Convert/RichTextFormat.h"
#include "Convert/TextPDF.h"
#include "Foundation/XmlEscape.h"
#include "Foundation/ZipWriter.h"

#include <QBuffer>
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

namespace tovi::RichTextDocx {

namespace {

const QString declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
const QString mainNamespace = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
// Ends in a slash because callers append the bare type, such as "image" or "hyperlink".
const QString relationshipBase = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

// US Letter with 0.75-inch margins: 7 inches of text.
constexpr qint64 pageWidth = 12240;
// Page sizes are in twentieths of a point, 1440 to the inch, so 15840 is 11 inches.
constexpr qint64 pageHeight = 15840;
constexpr qint64 pageMargin = 1080;
// (12240 - 2 * 1080) / 20 gives 504 points.
constexpr qreal textWidthPoints = (pageWidth - 2 * pageMargin) / 20.0;
// Drawings are measured in EMU, 914400 to the inch, and 914400 / 72 is 12700.
constexpr qint64 emuPerPoint = 12700;
// 504 points times 12700 is 6400800 EMU. A picture wider than this is scaled down in pictures().
constexpr qint64 widestPicture = qint64(textWidthPoints * emuPerPoint);
// (15840 - 2160) / 20 is exactly 684 points, so the integer division loses nothing; the limit is
// 8686800 EMU.
constexpr qint64 tallestPicture = (pageHeight - 2 * pageMargin) / 20 * emuPerPoint;
// Pieces of the document part handed to the deflater at a time.
constexpr qsizetype flushCharacters = 1 << 20;

QString number(qint64 n)
{
    return QString::number(n);
}

// Points to twentieths of a point, rounded: 10.26 becomes 205. The result lies between -31680 and
// 126720.
qint64 twips(qreal points)
{
    // Clamping does not remove a NaN, and llround has no defined result for one, so it is caught
    // first.
    if (!std::isfinite(points))
        return 0;
    return std::llround(std::clamp<qreal>(points * 20, -31680, 31680 * 4));
}

// Points of a table, frame or picture length that Qt keeps in its own units.
qreal pt(qreal qtUnits)
{
    return qtUnits / TextPage::qtUnitsPerPoint();
}

// Six hex digits, as WordprocessingML writes colours. Alpha is dropped, so a translucent colour
// comes out opaque.
QString hex(const QColor &color)
{
    return QString::asprintf("%02X%02X%02X", color.red(), color.green(), color.blue());
}

// An image ready to be embedded. The extension goes into the part name and must have a Default
// line in contentTypes(); pixels gives the size when the document states none.
struct Picture
{
    QByteArray bytes;
    QString extension; // png, jpeg, gif
    QSize pixels;
};

// Holds the state of one conversion. The buffer, the deflater and the counters carry on from call
// to call and are not reset, so an instance serves a single run().
class Writer
{
public:
    Writer(const QTextDocument &document, const CancelToken &cancel)
        : m_document(document)
        , m_cancel(cancel)
        , m_stream(cancel)
    {}

    // Writes the document part first, then the parts that depend on what the walk collected.
    std::vector<PackageZip::Entry> run()
    {
        // Declares the prefixes w, r, wp, a and pic on the root element; the XML added by the
        // other methods relies on them.
        m_out = u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document xmlns:w=\"" + mainNamespace
                + u"\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                  u"xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                  u"xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                  u"xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
        // Fills m_lists, m_pictures and m_relationships, which the calls below read.
        frame(m_document.rootFrame(), textWidthPoints);
        // The section properties must be the last child of the body, hence after the walk.
        m_out += u"<w:sectPr><w:pgSz w:w=\"" + number(pageWidth) + u"\" w:h=\"" + number(pageHeight)
                 + u"\"/><w:pgMar w:top=\"" + number(pageMargin) + u"\" w:right=\"" + number(pageMargin)
                 + u"\" w:bottom=\"" + number(pageMargin) + u"\" w:left=\"" + number(pageMargin)
                 + u"\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
        // Forces out the remainder, however short, before finish() is called on the stream.
        flush(true);

        std::vector<PackageZip::Entry> entries;
        entries.push_back({QStringLiteral("[Content_Types].xml"), contentTypes().toUtf8()});
        entries.push_back({QStringLiteral("_rels/.rels"), packageRelationships().toUtf8()});
        entries.push_back({QStringLiteral("word/_rels/document.xml.rels"), documentRelationships().toUtf8()});
        // Carries deflated data in place of bytes, so this part cannot be asked for as a stored
        // one.
        entries.push_back({QStringLiteral("word/document.xml"), {}, m_stream.finish()});
        entries.push_back({QStringLiteral("word/styles.xml"), styles().toUtf8()});
        // The part exists only if a list paragraph was written. contentTypes() and
        // documentRelationships() test the same condition, and the three must agree or the package
        // names a part it lacks.
        if (!m_lists.empty())
            entries.push_back({QStringLiteral("word/numbering.xml"), numbering().toUtf8()});
        // Names count from 1 and must equal the targets made in pictures(), which are relative to
        // word/: "media/image1.png" there is "word/media/image1.png" here.
        for (std::size_t i = 0; i < m_pictures.size(); ++i)
            entries.push_back(
                {u"word/media/image" + number(qint64(i) + 1) + u'.' + m_pictures[i].extension, m_pictures[i].bytes});
        return entries;
    }

private:
    // The document part goes to the deflater in pieces as it grows.
    void flush(bool all = false)
    {
        // Below 1048576 characters the buffer keeps growing, which spares the deflater many tiny
        // pieces.
        if (!all && m_out.size() < flushCharacters)
            return;
        // The buffer holds whole characters at this point, so converting piece by piece yields the
        // same UTF-8 as converting everything at once.
        m_stream.append(m_out.toUtf8());
        m_out.clear();
        // Reached only when a piece goes out, so a short document meets this check just once, at
        // the final flush.
        throwIfCancelled(m_cancel);
    }

    // Writes the blocks and child frames in document order. A child frame that is not a table
    // leaves no box of its own: its content joins the surrounding flow at the same width.
    void frame(QTextFrame *frame, qreal available)
    {
        for (auto it = frame->begin(); !it.atEnd(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                if (auto *table = qobject_cast<QTextTable *>(child))
                    this->table(table, available);
                else
                    this->frame(child, available);
            } else {
                paragraph(it.currentBlock(), available);
            }
            // Runs after each complete item. A table is one item here, so its XML gathers in the
            // buffer until it ends, unless a frame nested in one of its cells flushes earlier.
            flush();
        }
    }

    // Writes one table, calling itself for tables inside cells. The available width is in points,
    // and a nested table gets the width of its cell.
    void table(QTextTable *table, qreal available)
    {
        const QTextTableFormat format = table->format();
        const int columns = table->columns();
        const int rows = table->rows();
        // A table needs at least one row and column; the code below also indexes widths by columns
        // - 1.
        if (columns <= 0 || rows <= 0)
            return;
        // The indent takes room from the columns, but at least 36 points are left for them however
        // large the margin is.
        available = std::max<qreal>(36, available - pt(format.leftMargin()));
        const std::vector<qreal> widths = RichTextFormat::columnWidths(format, columns, available, 18);
        // Word gets one grid for the whole table: a border on the table or on a single cell is
        // enough to switch it on. The search stops at the first one found.
        bool borders = format.border() > 0;
        for (int r = 0; r < rows && !borders; ++r)
            for (int c = 0; c < columns && !borders; ++c) {
                const QTextTableCellFormat cell = table->cellAt(r, c).format().toTableCellFormat();
                borders =
                    cell.topBorder() > 0 || cell.bottomBorder() > 0 || cell.leftBorder() > 0 || cell.rightBorder() > 0;
            }

        // The table properties are a fixed sequence in the schema, so the optional indent and
        // borders must stay in this order.
        m_out += u"<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/>";
        if (format.leftMargin() > 0)
            m_out += u"<w:tblInd w:w=\"" + number(twips(pt(format.leftMargin()))) + u"\" w:type=\"dxa\"/>";
        if (borders) {
            m_out += u"<w:tblBorders>";
            // Border sizes count eighths of a point, so 4 is a half-point line. The widths and
            // colours set in Qt are not carried over.
            for (const char *side : {"top", "left", "bottom", "right", "insideH", "insideV"})
                m_out +=
                    u"<w:" + QLatin1String(side) + u" w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>";
            m_out += u"</w:tblBorders>";
        }
        // Fixed layout makes Word keep the grid widths below instead of fitting columns to their
        // content. Only the left and right padding is passed on.
        m_out += u"<w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\""
                 + number(twips(pt(format.cellPadding()))) + u"\" w:type=\"dxa\"/><w:right w:w=\""
                 + number(twips(pt(format.cellPadding())))
                 + u"\" w:type=\"dxa\"/></w:tblCellMar><w:tblLook w:val=\"0000\"/></w:tblPr><w:tblGrid>";
        for (qreal w : widths)
            m_out += u"<w:gridCol w:w=\"" + number(twips(w)) + u"\"/>";
        m_out += u"</w:tblGrid>";
        for (int r = 0; r < rows; ++r) {
            m_out += u"<w:tr>";
            // Marks the leading rows that Word repeats at the top of each page the table runs on
            // to.
            if (r < format.headerRowCount())
                m_out += u"<w:trPr><w:tblHeader/></w:trPr>";
            // Has no increment, because the end of the body moves c past the whole cell.
            for (int c = 0; c < columns;) {
                // For a position covered by a merged cell, Qt returns that same cell, with the row
                // and column where it starts.
                const QTextTableCell cell = table->cellAt(r, c);
                // Limits the span to the grid: a cell at column 2 of 4 with a span of 3 counts as
                // 2.
                const int span = std::max(1, std::min(cell.columnSpan(), columns - cell.column()));
                qreal width = 0;
                // A merged cell is as wide as the columns it covers together; this also becomes
                // the width for its content.
                for (int k = 0; k < span; ++k)
                    width += widths[std::size_t(std::min(columns - 1, cell.column() + k))];
                const QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                m_out += u"<w:tc><w:tcPr><w:tcW w:w=\"" + number(twips(width)) + u"\" w:type=\"dxa\"/>";
                if (span > 1)
                    m_out += u"<w:gridSpan w:val=\"" + number(span) + u"\"/>";
                // True on the lower rows of a vertical merge. For a cell starting at row 0 with a
                // row span of 2, row 0 writes "restart" and row 1 is a continuation.
                const bool continued = cell.row() != r;
                if (cell.rowSpan() > 1)
                    m_out +=
                        continued ? QStringLiteral("<w:vMerge/>") : QStringLiteral("<w:vMerge w:val=\"restart\"/>");
                if (cellFormat.background().style() != Qt::NoBrush)
                    m_out += u"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + hex(cellFormat.background().color())
                             + u"\"/>";
                m_out += u"</w:tcPr>";
                // Word wants a cell in each row of a vertical merge. The content was written in
                // the top one, so the others hold an empty paragraph, which keeps it from
                // appearing twice.
                if (continued) {
                    m_out += u"<w:p/>";
                } else {
                    const qsizetype before = m_out.size();
                    bool endsWithParagraph = false;
                    for (auto it = cell.begin(); !it.atEnd(); ++it) {
                        if (QTextFrame *child = it.currentFrame()) {
                            if (auto *inner = qobject_cast<QTextTable *>(child))
                                this->table(inner, width);
                            else
                                frame(child, width);
                            // Set to false for a plain frame too, since its blocks go through
                            // paragraph() without inCell and may all be left out.
                            endsWithParagraph = false;
                        } else {
                            // Passing inCell keeps collapsed empty blocks, so each direct block of
                            // the cell yields a paragraph.
                            paragraph(it.currentBlock(), width, true);
                            endsWithParagraph = true;
                        }
                    }
                    // A cell must end with a paragraph in Word, so an empty one follows a nested
                    // table or frame that comes last.
                    if (m_out.size() == before || !endsWithParagraph)
                        m_out += u"<w:p/>";
                }
                m_out += u"</w:tc>";
                // Counts from the cell's own column: a cell at column 1 spanning 2 sends c to 3.
                c = cell.column() + span;
            }
            m_out += u"</w:tr>";
        }
        m_out += u"</w:tbl>";
    }

    // Writes one block: properties first, in the order the schema fixes for them, then the
    // fragments as runs, links, bookmarks and pictures.
    void paragraph(const QTextBlock &block, qreal available, bool inCell = false)
    {
        const QTextBlockFormat format = block.blockFormat();
        // Qt keeps an empty block before and after each table; it takes no room.
        if (!inCell && block.length() <= 1 && RichTextFormat::isCollapsed(format))
            return;
        (void)available;
        m_out += u"<w:p><w:pPr>";
        // The levels 1 to 6 match the style ids that styles() defines; other levels stay in the
        // default style.
        if (const int level = format.headingLevel(); level >= 1 && level <= 6)
            m_out += u"<w:pStyle w:val=\"Heading" + number(level) + u"\"/>";
        if (format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
            m_out += u"<w:pageBreakBefore/>";

        // The number of leading characters that spell the list marker in the block's text. Word
        // draws the marker itself from the numbering part, so keeping them would show it twice.
        int skip = 0;
        const int markerLength = format.intProperty(RichTextFormat::markerLength);
        QTextList *list = block.textList();
        if (markerLength > 0 && list) {
            // Asking for the number also registers the list, which is what brings the numbering
            // part into being.
            m_out += u"<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + number(listNumber(list)) + u"\"/></w:numPr>";
            skip = markerLength;
        }
        if (format.background().style() != Qt::NoBrush)
            m_out += u"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + hex(format.background().color()) + u"\"/>";
        const QList<QTextOption::Tab> tabs = format.tabPositions();
        // Tab stops are left out for list items whose marker was stripped.
        if (!tabs.isEmpty() && skip == 0) {
            m_out += u"<w:tabs>";
            for (const QTextOption::Tab &tab : tabs) {
                // Delimiter tabs have no case of their own and become left tabs.
                const char *kind = tab.type == QTextOption::RightTab    ? "right"
                                   : tab.type == QTextOption::CenterTab ? "center"
                                                                        : "left";
                // Tab positions are in Qt's units and need pt(), whereas the block margins and
                // indents below are taken as points already.
                m_out += u"<w:tab w:val=\"" + QLatin1String(kind) + u"\" w:pos=\"" + number(twips(pt(tab.position)))
                         + u"\"/>";
            }
            m_out += u"</w:tabs>";
        }
        if (format.layoutDirection() == Qt::RightToLeft)
            m_out += u"<w:bidi/>";
        // Negative margins count as zero.
        const qint64 before = twips(std::max<qreal>(0, format.topMargin()));
        const qint64 after = twips(std::max<qreal>(0, format.bottomMargin()));
        m_out += u"<w:spacing w:before=\"" + number(before) + u"\" w:after=\"" + number(after) + u'"';
        // The "auto" rule counts 240ths of a line, so 150 percent gives 360. The other two rules
        // take a length: 14 points gives 280.
        if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight && format.lineHeight() > 0)
            m_out += u" w:line=\"" + number(std::llround(240 * format.lineHeight() / 100)) + u"\" w:lineRule=\"auto\"";
        else if (format.lineHeightType() == QTextBlockFormat::FixedHeight && format.lineHeight() > 0)
            m_out += u" w:line=\"" + number(twips(format.lineHeight())) + u"\" w:lineRule=\"exact\"";
        else if (format.lineHeightType() == QTextBlockFormat::MinimumHeight && format.lineHeight() > 0)
            m_out += u" w:line=\"" + number(twips(format.lineHeight())) + u"\" w:lineRule=\"atLeast\"";
        m_out += u"/>";
        // Each indent level adds 18 points: a margin of 36 with indent 1 makes 54 points, written
        // as 1080.
        const qreal left = std::max<qreal>(0, format.leftMargin() + format.indent() * 18.0);
        const qreal right = std::max<qreal>(0, format.rightMargin());
        const qreal firstLine = format.textIndent();
        if (left > 0 || right > 0 || firstLine != 0) {
            m_out += u"<w:ind w:left=\"" + number(twips(left)) + u"\" w:right=\"" + number(twips(right)) + u'"';
            if (firstLine > 0)
                m_out += u" w:firstLine=\"" + number(twips(firstLine)) + u'"';
            else if (firstLine < 0)
                m_out += u" w:hanging=\"" + number(twips(std::min(-firstLine, left))) + u'"';
            m_out += u"/>";
        }
        const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
        // Left alignment gets no element, as it is the default.
        if (alignment & Qt::AlignHCenter)
            m_out += u"<w:jc w:val=\"center\"/>";
        else if (alignment & Qt::AlignRight)
            m_out += u"<w:jc w:val=\"right\"/>";
        else if (alignment & Qt::AlignJustify)
            m_out += u"<w:jc w:val=\"both\"/>";
        m_out += u"</w:pPr>";

        // The target of the hyperlink element now open, empty when none is. Neighbouring fragments
        // with the same target share one element.
        QString anchor;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat charFormat = fragment.charFormat();
            QString text = fragment.text();
            const int offset = fragment.position() - block.position();
            // The marker may stretch over several fragments. With a skip of 3, a fragment of 2
            // characters at offset 0 vanishes, and the next one, at offset 2, loses its first
            // character.
            if (offset < skip) {
                text = text.mid(skip - offset);
                if (text.isEmpty())
                    continue;
            }
            for (const QString &name : charFormat.anchorNames()) {
                if (name.isEmpty())
                    continue;
                // The id ties the start to its end and must differ between bookmarks. The pair
                // encloses nothing and merely marks the spot before the text.
                const QString id = number(m_nextBookmark++);
                // Word allows 40 characters in a bookmark name. Links to anchors are cut to the
                // same length below, so that both still match.
                m_out += u"<w:bookmarkStart w:id=\"" + id + u"\" w:name=\"" + xmlEscaped(name.left(40))
                         + u"\"/><w:bookmarkEnd w:id=\"" + id + u"\"/>";
            }
            const QString href = charFormat.isAnchor() ? charFormat.anchorHref() : QString();
            // Hyperlinks cannot nest, so the open one is closed before the next begins.
            if (href != anchor) {
                if (!anchor.isEmpty())
                    m_out += u"</w:hyperlink>";
                if (!href.isEmpty()) {
                    // A link within the document names its bookmark directly; others need an
                    // external relationship holding the address.
                    if (href.startsWith(u'#'))
                        m_out += u"<w:hyperlink w:anchor=\"" + xmlEscaped(href.mid(1).left(40)) + u"\">";
                    else
                        m_out +=
                            u"<w:hyperlink r:id=\"" + relationship(QStringLiteral("hyperlink"), href, true) + u"\">";
                }
                anchor = href;
            }
            // Equal images side by side can share one fragment, with a placeholder character for
            // each, so the placeholders are counted.
            if (charFormat.isImageFormat())
                pictures(charFormat.toImageFormat(), text.count(QChar::ObjectReplacementCharacter));
            else
                runs(text, charFormat);
        }
        if (!anchor.isEmpty())
            m_out += u"</w:hyperlink>";
        m_out += u"</w:p>";
    }

    // Spells out the character format in full for each run, as the heading styles define no fonts
    // or sizes. The order of the elements is fixed by the schema.
    QString runProperties(const QTextCharFormat &format) const
    {
        const QFont font = format.font();
        QString p = QStringLiteral("<w:rPr>");
        const QStringList families = font.families();
        // Word takes one name per slot, so fallback families after the first are dropped.
        const QString family = families.isEmpty() ? font.family() : families.first();
        if (!family.isEmpty()) {
            const QString name = xmlEscaped(family);
            p += u"<w:rFonts w:ascii=\"" + name + u"\" w:hAnsi=\"" + name + u"\" w:eastAsia=\"" + name + u"\" w:cs=\""
                 + name + u"\"/>";
        }
        // Word knows just bold or not; DemiBold is where bold starts.
        if (font.weight() >= QFont::DemiBold)
            p += u"<w:b/><w:bCs/>";
        if (font.italic())
            p += u"<w:i/><w:iCs/>";
        if (font.strikeOut())
            p += u"<w:strike/>";
        if (format.foreground().style() != Qt::NoBrush)
            p += u"<w:color w:val=\"" + hex(format.foreground().color()) + u"\"/>";
        qreal size = font.pointSizeF();
        // The point size is not positive when the font was set in pixels. At 96 pixels to the inch
        // a pixel is 0.75 points, so 16 pixels make 12 points.
        if (size <= 0 && font.pixelSize() > 0)
            size = font.pixelSize() * 0.75;
        if (size > 0) {
            // Sizes count half points: 10.5 points is 21. The limits stand for 1 and 1638 points.
            const QString half = number(std::clamp<qint64>(std::llround(size * 2), 2, 3276));
            p += u"<w:sz w:val=\"" + half + u"\"/><w:szCs w:val=\"" + half + u"\"/>";
        }
        // Wavy, dotted and other underline styles all become a plain single line.
        if (font.underline() || format.underlineStyle() != QTextCharFormat::NoUnderline)
            p += u"<w:u w:val=\"single\"/>";
        if (format.background().style() != Qt::NoBrush)
            p += u"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + hex(format.background().color()) + u"\"/>";
        // Raised text counts as superscript whatever its vertical alignment, so this test goes
        // before the one for subscript.
        if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript
            || format.doubleProperty(RichTextFormat::raise) > 0)
            p += u"<w:vertAlign w:val=\"superscript\"/>";
        else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
            p += u"<w:vertAlign w:val=\"subscript\"/>";
        p += u"</w:rPr>";
        return p;
    }

    // Text with its tabs and line breaks.
    void runs(const QString &text, const QTextCharFormat &format)
    {
        m_out += u"<w:r>" + runProperties(format);
        qsizetype start = 0;
        // Writes the text from start up to end, or nothing if that is empty. It leaves start
        // alone; the callers move it past the character they handled.
        const auto emit = [&](qsizetype end) {
            if (end > start) {
                // Without this attribute, spaces at either end of the text could be lost.
                m_out += u"<w:t xml:space=\"preserve\">";
                appendXmlEscaped(m_out, QStringView(text).sliced(start, end - start));
                m_out += u"</w:t>";
            }
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            if (c == u'\t') {
                emit(i);
                m_out += u"<w:tab/>";
                start = i + 1;
            } else if (c == QChar::LineSeparator || c == u'\n' || c == QChar::ParagraphSeparator) {
                emit(i);
                m_out += u"<w:br/>";
                start = i + 1;
            } else if (c == QChar::ObjectReplacementCharacter) {
                // Placeholders for embedded objects are dropped from plain text, splitting it in
                // two.
                emit(i);
                start = i + 1;
            }
        }
        // Writes what follows the last special character, or the whole text if there was none.
        emit(text.size());
        m_out += u"</w:r>";
    }

    // Fetches the image the document holds under this name; nullopt when there is none or it
    // cannot be decoded or encoded.
    std::optional<Picture> picture(const QString &name)
    {
        const QVariant resource = m_document.resource(QTextDocument::ImageResource, QUrl(name));
        Picture out;
        if (resource.userType() == QMetaType::QByteArray) {
            QByteArray bytes = resource.toByteArray();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // Asks for the dimensions without decoding the whole image; they are invalid if the
            // format is not recognised.
            out.pixels = reader.size();
            if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
                out.extension = QStringLiteral("png");
            else if (bytes.startsWith("\xFF\xD8\xFF"))
                out.extension = QStringLiteral("jpeg");
            else if (bytes.startsWith("GIF8"))
                out.extension = QStringLiteral("gif");
            // PNG, JPEG and GIF data goes in unchanged, which keeps its quality and costs no
            // encoding.
            if (!out.extension.isEmpty() && out.pixels.isValid()) {
                out.bytes = bytes;
                return out;
            }
            // Any other format the reader can decode is stored as PNG, since Word is told of three
            // picture types only.
            return png(reader.read());
        }
        if (resource.canConvert<QImage>())
            return png(resource.value<QImage>());
        return std::nullopt;
    }

    static std::optional<Picture> png(const QImage &image)
    {
        if (image.isNull())
            return std::nullopt;
        Picture out;
        QBuffer buffer(&out.bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return std::nullopt;
        out.extension = QStringLiteral("png");
        out.pixels = image.size();
        return out;
    }

    // Writes the same picture count times in a row, loading it at its first use.
    void pictures(const QTextImageFormat &format, qsizetype count)
    {
        if (count <= 0)
            return;
        // Pictures are looked up by name, so an image used many times is stored once.
        auto found = m_pictureNumbers.constFind(format.name());
        int index = -1;
        if (found != m_pictureNumbers.constEnd()) {
            index = *found;
        } else {
            auto loaded = picture(format.name());
            if (loaded) {
                m_pictures.push_back(std::move(*loaded));
                index = int(m_pictures.size()) - 1;
                m_pictureRelationships.append(
                    relationship(QStringLiteral("image"),
                                 u"media/image" + number(index + 1) + u'.' + m_pictures.back().extension, false));
            }
            // Failures are remembered as -1 as well, so a missing image is not loaded again at
            // each use.
            m_pictureNumbers.insert(format.name(), index);
        }
        if (index < 0)
            return;
        const Picture &p = m_pictures[std::size_t(index)];
        // Without a stated size, a pixel counts as 1/96 inch, which is 914400 / 96 = 9525 EMU: 200
        // pixels make 1905000.
        double cx = format.width() > 0 ? pt(format.width()) * emuPerPoint : p.pixels.width() * 9525.0;
        double cy = format.height() > 0 ? pt(format.height()) * emuPerPoint : p.pixels.height() * 9525.0;
        // With only one side stated, the other follows from the proportions of the pixels.
        if (format.width() > 0 && format.height() <= 0 && p.pixels.width() > 0)
            cy = cx * p.pixels.height() / p.pixels.width();
        if (format.height() > 0 && format.width() <= 0 && p.pixels.height() > 0)
            cx = cy * p.pixels.width() / p.pixels.height();
        // Shrinks to fit the text area of the page but does not enlarge. A picture of 12801600 by
        // 4000000 EMU gets a scale of 0.5 and becomes 6400800 by 2000000. The inner max keeps a
        // zero size from being a divisor.
        const double scale = std::min({1.0, widestPicture / std::max(1.0, cx), tallestPicture / std::max(1.0, cy)});
        const qint64 width = std::max<qint64>(1, qint64(cx * scale));
        const qint64 height = std::max<qint64>(1, qint64(cy * scale));
        const QString &id = m_pictureRelationships[index];
        for (qsizetype i = 0; i < count; ++i) {
            // Each drawing gets an id of its own, even where several show the same stored picture.
            const QString d = number(m_nextDrawing++);
            m_out +=
                u"<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\""
                + number(width) + u"\" cy=\"" + number(height) + u"\"/><wp:docPr id=\"" + d + u"\" name=\"Picture " + d
                + u"\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                  u"<pic:pic><pic:nvPicPr><pic:cNvPr id=\""
                + d + u"\" name=\"image" + number(index + 1) + u'.' + p.extension
                + u"\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + id
                + u"\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
                  u"y=\"0\"/><a:ext cx=\""
                + number(width) + u"\" cy=\"" + number(height)
                + u"\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
                  u"</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
        }
    }

    // Records a relationship of the document part and returns its new id. Nothing is reused, so
    // two separate links to one address make two entries.
    QString relationship(const QString &type, const QString &target, bool external)
    {
        const QString id = u"rId" + number(m_nextRelationship++);
        m_relationships += u"<Relationship Id=\"" + id + u"\" Type=\"" + relationshipBase + type + u"\" Target=\""
                           + xmlEscaped(target) + u'"'
                           + (external ? QStringLiteral(" TargetMode=\"External\"") : QString()) + u"/>";
        return id;
    }

    // Gives lists the numbers 1, 2, 3 in the order they are first met. numbering() derives the
    // same numbers from the positions in m_lists, so that order must not change.
    int listNumber(QTextList *list)
    {
        auto found = m_listNumbers.constFind(list);
        if (found != m_listNumbers.constEnd())
            return *found;
        m_lists.push_back(list);
        const int n = int(m_lists.size());
        m_listNumbers.insert(list, n);
        return n;
    }

    // Must run after the walk, as it depends on m_lists. A new picture extension in picture()
    // needs a Default line here.
    QString contentTypes() const
    {
        QString out =
            declaration
            + u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              u"<Default Extension=\"rels\" "
              u"ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              u"<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              u"<Default Extension=\"png\" ContentType=\"image/png\"/>"
              u"<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
              u"<Default Extension=\"gif\" ContentType=\"image/gif\"/>"
              u"<Override PartName=\"/word/document.xml\" "
              u"ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
              u"<Override PartName=\"/word/styles.xml\" "
              u"ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>";
        if (!m_lists.empty())
            out += u"<Override PartName=\"/word/numbering.xml\" "
                   u"ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>";
        out += u"</Types>";
        return out;
    }

    static QString packageRelationships()
    {
        return declaration
               + u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 u"<Relationship Id=\"rId1\" "
                 u"Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                 u"Target=\"word/document.xml\"/></Relationships>";
    }

    // Uses the fixed ids rId1 and rId2; the collected entries start at rId10 and so cannot clash
    // with them.
    QString documentRelationships() const
    {
        QString out = declaration
                      + u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        u"<Relationship Id=\"rId1\" Type=\""
                      + relationshipBase + u"styles\" Target=\"styles.xml\"/>";
        if (!m_lists.empty())
            out += u"<Relationship Id=\"rId2\" Type=\"" + relationshipBase + u"numbering\" Target=\"numbering.xml\"/>";
        out += m_relationships + u"</Relationships>";
        return out;
    }

    QString styles() const
    {
        const QFont font = m_document.defaultFont();
        const QStringList families = font.families();
        const QString family = xmlEscaped(families.isEmpty() ? font.family() : families.first());
        // Falls back to 12 points when the default font has no point size.
        const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 12;
        const QString half = number(std::clamp<qint64>(std::llround(size * 2), 2, 3276));
        QString out = declaration + u"<w:styles xmlns:w=\"" + mainNamespace
                      + u"\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" + family + u"\" w:hAnsi=\""
                      + family + u"\" w:eastAsia=\"" + family + u"\" w:cs=\"" + family + u"\"/><w:sz w:val=\"" + half
                      + u"\"/><w:szCs w:val=\"" + half
                      + u"\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
                        u"w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
                        u"<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                        u"<w:qFormat/></w:style>";
        // Outline levels count from 0, so Heading1 gets level 0. The styles add structure and keep
        // a heading with the next paragraph; its looks come from the paragraph and its runs.
        for (int level = 1; level <= 6; ++level)
            out += u"<w:style w:type=\"paragraph\" w:styleId=\"Heading" + number(level) + u"\"><w:name w:val=\"heading "
                   + number(level)
                   + u"\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/>"
                     u"<w:outlineLvl w:val=\""
                   + number(level - 1) + u"\"/></w:pPr></w:style>";
        out += u"</w:styles>";
        return out;
    }

    // Gives each list a definition and an instance of its own, so that counting starts afresh in
    // each. Every list uses level 0, whatever its depth in the document.
    QString numbering() const
    {
        using RichTextFormat::Marker;
        QString out = declaration + u"<w:numbering xmlns:w=\"" + mainNamespace + u"\">";
        for (std::size_t i = 0; i < m_lists.size(); ++i) {
            const QTextListFormat format = m_lists[i]->format();
            const auto marker = Marker(format.intProperty(RichTextFormat::listMarker));
            const qint64 start =
                format.hasProperty(RichTextFormat::listStart) ? format.intProperty(RichTextFormat::listStart) : 1;
            // The indent of the first item stands for the list's.
            qreal markerIndent = 0;
            // These two values, in points, stand when the list has no valid first item.
            qreal contentIndent = 26;
            for (const QTextBlock &block : {m_lists[i]->item(0)}) {
                if (block.isValid()) {
                    markerIndent = block.blockFormat().doubleProperty(RichTextFormat::markerIndent);
                    contentIndent = block.blockFormat().leftMargin();
                }
            }
            // Text starts at least 12 points after the marker position. With a marker at 10 and
            // content at 26, left is 520 and hanging is 320, which puts the marker back at 200, or
            // 10 points.
            const qint64 left = twips(std::max<qreal>(contentIndent, markerIndent + 12));
            const qint64 hanging = std::max<qint64>(0, left - twips(markerIndent));
            out += u"<w:abstractNum w:abstractNumId=\"" + number(qint64(i) + 1)
                   + u"\"><w:multiLevelType w:val=\"singleLevel\"/><w:lvl w:ilvl=\"0\"><w:start w:val=\""
                   + number(std::max<qint64>(0, start)) + u"\"/>";
            if (marker == Marker::decimal) {
                // Word replaces %1 with the current number of the item.
                out += u"<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/>";
            } else {
                const char16_t bullet = marker == Marker::circle ? u'◦' : marker == Marker::square ? u'▪' : u'•';
                out += u"<w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"" + QString(QChar(bullet)) + u"\"/>";
            }
            out += u"<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + number(left) + u"\" w:hanging=\""
                   + number(hanging) + u"\"/></w:pPr></w:lvl></w:abstractNum>";
        }
        // A second loop, because the schema wants all abstract definitions before the first
        // instance.
        for (std::size_t i = 0; i < m_lists.size(); ++i)
            out += u"<w:num w:numId=\"" + number(qint64(i) + 1) + u"\"><w:abstractNumId w:val=\""
                   + number(qint64(i) + 1) + u"\"/></w:num>";
        out += u"</w:numbering>";
        return out;
    }

    // Held by reference, so the document must outlive the Writer and stay unchanged during the
    // run; the list pointers below belong to it.
    const QTextDocument &m_document;
    CancelToken m_cancel;
    ZipWriter::DeflateStream m_stream;
    // XML of the document part not yet handed to m_stream.
    QString m_out;
    QString m_relationships;
    // Starts above the ids that documentRelationships() assigns itself.
    qint64 m_nextRelationship = 10;
    qint64 m_nextDrawing = 1;
    qint64 m_nextBookmark = 0;
    std::vector<QTextList *> m_lists;
    QHash<QTextList *, int> m_listNumbers;
    std::vector<Picture> m_pictures;
    // Runs parallel to m_pictures: the same index gives a picture and its relationship id.
    QStringList m_pictureRelationships;
    QHash<QString, int> m_pictureNumbers;
};

} // namespace

// Builds the package in memory without touching the disk.
std::vector<PackageZip::Entry> parts(const QTextDocument &document, const CancelToken &cancel)
{
    return Writer(document, cancel).run();
}

QString write(const QTextDocument &document, const QString &destination, const CancelToken &cancel)
{
    const std::vector<PackageZip::Entry> entries = parts(document, cancel);
    throwIfCancelled(cancel);
    // No part is asked to come first, as stored parts could not include the deflated document. In
    // the name order that zip() applies, "[Content_Types].xml" still leads, since "[" sorts before
    // "_" and "w".
    return PackageZip::zip(entries, destination, {}, cancel);
}

} // namespace tovi::RichTextDocx
