/*
 * Renders Markdown block trees into a QTextDocument and checks the fonts, margins, markers, boxes
 * and pictures found there, then the helpers that locate pictures and size table columns, and then
 * the form that hands the text over in stretches. Small helpers find a block by its text, the
 * format at a word and the table around a block. Positions on the page are read only after
 * PdfLayout has laid the document out. The stretch tests call title, block and finish in that
 * order, since finish gives out what is left, and check the joined pieces against the whole.
 */
#include "Convert/Markdown/MarkdownRichText.h"

#include "Convert/Markdown/MarkdownImages.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownTableWidths.h"
#include "Convert/RichTextFormat.h"
#include "Convert/RtfWriter.h"
#include "Convert/TextPDF.h"
#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <gtest/gtest.h>

#include <numeric>

#include <sys/stat.h>

using namespace tovi;

namespace {

using Inlines = MarkdownInlines;
using Block = MarkdownBlock;

Inlines text(const QString &t)
{
    return {MarkdownInline::makeText(t)};
}

Block paragraph(const QString &t)
{
    return Block::makeParagraph(text(t));
}

// The text width is 504 points, 7 inches, and the checks on page geometry below rely on it. The
// base is the directory relative pictures are looked up in. The caller owns the returned document,
// which outlives the renderer made here.
std::unique_ptr<QTextDocument> render(const MarkdownDocument &document, std::optional<QString> base = std::nullopt)
{
    return MarkdownRichText(std::move(base), 504).render(document);
}

// Puts bare blocks into a document without title or notes, so that the first block rendered is the
// first one given.
std::unique_ptr<QTextDocument> render(const MarkdownBlocks &blocks, std::optional<QString> base = std::nullopt)
{
    MarkdownDocument document;
    document.blocks = blocks;
    return render(document, std::move(base));
}

// Every block of the document in order, nested frames and cells included.
std::vector<QTextBlock> allBlocks(const QTextDocument &document)
{
    std::vector<QTextBlock> out;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        out.push_back(b);
    return out;
}

// Gives the first block in document order that contains the text, or an invalid block when none
// does, so callers that go on to use the result test isValid where a miss is possible.
QTextBlock blockWith(const QTextDocument &document, const QString &needle)
{
    for (const QTextBlock &b : allBlocks(document))
        if (b.text().contains(needle))
            return b;
    return {};
}

// Finds the fragment holding the first character of the needle. Fragment positions count from the
// start of the document, so the block's position is taken off first. A missing needle gives -1,
// which lies in no fragment, and the default format comes back.
QTextCharFormat formatAt(const QTextBlock &block, const QString &needle)
{
    const int at = int(block.text().indexOf(needle));
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const int start = f.position() - block.position();
        if (at >= start && at < start + f.length())
            return f.charFormat();
    }
    return {};
}

// Lays the document out as the PDF printer does: 72 units per inch, 504 wide.
struct PdfLayout
{
    // The document's layout measures with this writer, which it does not own, so the object has to
    // stay alive for as long as positions are read from the document.
    explicit PdfLayout(QTextDocument &document)
        : buffer(&sink)
        , writer(&buffer)
    {
        buffer.open(QIODevice::WriteOnly);
        writer.setResolution(72);
        // The paint device is set before the width, because font metrics depend on its resolution
        // and the lines should break by them.
        document.documentLayout()->setPaintDevice(&writer);
        document.setTextWidth(504);
    }
    // The order of these members matters: buffer points at sink and writer at buffer, so they are
    // built in this order and taken down in reverse, the writer first.
    QByteArray sink;
    QBuffer buffer;
    QPdfWriter writer;
};

// Gives the innermost table around the block's start, or null in running text. Code boxes and
// rules are tables too, so null also says that a block stands in no box.
QTextTable *tableAround(const QTextBlock &block)
{
    QTextCursor cursor(block);
    return cursor.currentTable();
}

// A PNG of that many pixels stating 72 dpi (or no resolution).
QString picture(test::TempDir &dir, const QString &name, int width, int height, bool statesDpi = true)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    if (statesDpi) {
        // 72 dots per inch is 72 / 0.0254 = 2834.6 per metre, and the image takes whole numbers.
        // At this resolution one pixel is very nearly one point.
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
    }
    const QString path = dir.file(name);
    image.save(path, "PNG");
    return path;
}

} // namespace

TEST(MarkdownRichText, EmptyDocumentAndTitle)
{
    const auto empty = render(MarkdownDocument{});
    EXPECT_TRUE(empty->isEmpty());
    // A QTextDocument has at least one block, so a count of 1 together with isEmpty means that
    // nothing was added.
    EXPECT_EQ(empty->blockCount(), 1);

    MarkdownDocument titled;
    titled.title = QStringLiteral("Trip Notes");
    const auto doc = render(titled);
    // The title takes over the block the new document starts with, leaving no empty one before or
    // after it.
    ASSERT_EQ(doc->blockCount(), 1);
    const QTextBlock title = doc->begin();
    EXPECT_EQ(title.text(), QStringLiteral("Trip Notes"));
    // The alignment can carry vertical flags as well; the mask leaves the horizontal part to
    // compare.
    EXPECT_EQ(title.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(title.blockFormat().bottomMargin(), 18);
    const QTextCharFormat format = formatAt(title, QStringLiteral("Trip"));
    EXPECT_EQ(format.font().pointSizeF(), 24);
    EXPECT_TRUE(format.font().bold());
    EXPECT_EQ(format.font().family(), QStringLiteral("Nimbus Sans"));
}

TEST(MarkdownRichText, HeadingSizesAndParagraphSpacing)
{
    MarkdownBlocks blocks;
    for (int level = 1; level <= 6; ++level)
        blocks.push_back(
            Block::makeHeading(level, text(QStringLiteral("H%1").arg(level)), QStringLiteral("h%1").arg(level)));
    // A level past 6 is accepted and drawn at the size of level 6, 11 points.
    blocks.push_back(Block::makeHeading(9, text(QStringLiteral("H9")), QStringLiteral("h9")));
    blocks.push_back(paragraph(QStringLiteral("Body")));
    const auto doc = render(blocks);
    // Levels 5 and 6 share one size, so italics are what tells level 6 apart.
    const qreal sizes[] = {22, 17, 14, 12, 11, 11};
    for (int level = 1; level <= 6; ++level) {
        const QTextBlock b = blockWith(*doc, QStringLiteral("H%1").arg(level));
        const QFont font = formatAt(b, QStringLiteral("H")).font();
        EXPECT_EQ(font.pointSizeF(), sizes[level - 1]) << level;
        EXPECT_TRUE(font.bold()) << level;
        EXPECT_EQ(font.italic(), level == 6) << level;
        EXPECT_EQ(b.blockFormat().topMargin(), level <= 2 ? 14 : 10);
        EXPECT_EQ(b.blockFormat().bottomMargin(), 6);
    }
    EXPECT_EQ(formatAt(blockWith(*doc, QStringLiteral("H9")), QStringLiteral("H")).font().pointSizeF(), 11);
    const QTextBlock body = blockWith(*doc, QStringLiteral("Body"));
    EXPECT_EQ(body.blockFormat().bottomMargin(), 8);
    EXPECT_EQ(body.blockFormat().lineHeight(), 115);
    EXPECT_EQ(formatAt(body, QStringLiteral("Body")).foreground().color(), MarkdownRichText::Style::text);
}

TEST(MarkdownRichText, ListMarkersHangAtTheirTabStops)
{
    // The inner list leaves its settings at their defaults. The outer one has an item with a
    // paragraph and a nested list, followed by an item with no blocks.
    MarkdownList inner;
    inner.items = {{paragraph(QStringLiteral("inner item"))}};
    MarkdownList outer;
    outer.tight = true;
    outer.items = {{paragraph(QStringLiteral("outer item")), Block::makeList(inner)}, {}};
    const auto doc = render({Block::makeList(outer), paragraph(QStringLiteral("after"))});

    const QTextBlock first = blockWith(*doc, QStringLiteral("outer item"));
    // The marker is real text in the paragraph: a tab, the bullet and another tab, which are the 3
    // characters that markerLength counts.
    EXPECT_EQ(first.text(), QStringLiteral("\t\u2022\touter item"));
    EXPECT_EQ(first.blockFormat().leftMargin(), 20);
    EXPECT_EQ(first.blockFormat().doubleProperty(RichTextFormat::markerIndent), 0);
    EXPECT_EQ(first.blockFormat().bottomMargin(), 2);
    EXPECT_EQ(first.blockFormat().intProperty(RichTextFormat::markerLength), 3);
    ASSERT_NE(first.textList(), nullptr);
    // Qt's own marker is switched off, or the list would show a second bullet beside the one in
    // the text.
    EXPECT_EQ(first.textList()->format().style(), QTextListFormat::ListStyleUndefined);

    const QTextBlock nested = blockWith(*doc, QStringLiteral("inner item"));
    EXPECT_EQ(nested.text(), QStringLiteral("\t\u25E6\tinner item"));
    // One level adds 20 to the margin, made of 12 for the marker and 8 for the gap. The nested
    // marker is counted from the outer content indent, so markerIndent is 20 and the text begins
    // at 40.
    EXPECT_EQ(nested.blockFormat().leftMargin(), 40);
    EXPECT_EQ(nested.blockFormat().doubleProperty(RichTextFormat::markerIndent), 20);
    EXPECT_NE(nested.textList(), first.textList());

    // The item without blocks still shows its marker.
    const QTextBlock empty = first.next().next();
    // The block after the first is the inner item, so the empty item comes second.
    EXPECT_EQ(empty.text(), QStringLiteral("\t\u2022\t"));
    // The list's last paragraph takes the surrounding spacing.
    EXPECT_EQ(empty.blockFormat().bottomMargin(), 8);

    // Laid out for 72-dpi pages: marker ends at the right tab, text starts at the content indent.
    PdfLayout layout(*doc);
    auto xOf = [](const QTextBlock &block, int position) {
        const QTextLine line = block.layout()->lineForTextPosition(position);
        return line.x() + line.cursorToX(position);
    };
    // Position 2 is just behind the bullet, where the right tab ends it at 12, and position 3 is
    // the first letter of the text at 20. One level deeper both move by 20, to 32 and 40.
    EXPECT_NEAR(xOf(first, 2), 12, 0.5);
    EXPECT_NEAR(xOf(first, 3), 20, 0.5);
    EXPECT_NEAR(xOf(nested, 2), 32, 0.5);
    EXPECT_NEAR(xOf(nested, 3), 40, 0.5);
}

TEST(MarkdownRichText, OrderedListMarkerWidths)
{
    auto itemsOf = [](int n) {
        std::vector<MarkdownBlocks> items;
        for (int i = 0; i < n; ++i)
            items.push_back({paragraph(QStringLiteral("item %1").arg(i))});
        return items;
    };
    struct Case
    {
        int start;
        int count;
        qreal markerWidth;
        const char *firstLabel;
    };
    // The marker column fits the widest label of the list, not the first: with 100 items the label
    // 100. needs 26.4, and 1. gets the same. The short lists keep 16, whether they start at 1 or
    // at 5.
    for (const Case &c : {Case{1, 3, 16, "1."}, Case{1, 100, 26.4, "1."}, Case{5, 2, 16, "5."}}) {
        MarkdownList list;
        list.ordered = true;
        list.start = c.start;
        list.tight = false;
        list.items = itemsOf(c.count);
        const auto doc = render({Block::makeList(list)});
        const QTextBlock first = doc->begin();
        EXPECT_EQ(first.text(), QStringLiteral("\t%1\titem 0").arg(QString::fromLatin1(c.firstLabel)));
        // The text starts 8 past the marker column, so at 24 for the short lists and at 34.4 for
        // the one with 100 items.
        EXPECT_NEAR(first.blockFormat().leftMargin(), c.markerWidth + 8, 1e-9) << c.count;
        // Items of a loose list stand 6 apart, against 2 in the tight list of the test before.
        EXPECT_EQ(first.blockFormat().bottomMargin(), 6);
        const auto tabs = first.blockFormat().tabPositions();
        ASSERT_EQ(tabs.size(), 2);
        EXPECT_EQ(tabs[0].type, QTextOption::RightTab);
        // Tab positions are kept in Qt's layout units, unlike the margin above, so they are
        // brought back to points before comparing.
        EXPECT_NEAR(tabs[0].position / TextPage::qtUnitsPerPoint(), c.markerWidth, 1e-9);
        // The start number is stored on the list format too, apart from the label typed into the
        // text.
        EXPECT_EQ(first.textList()->format().intProperty(RichTextFormat::listStart), c.start);
    }
}

TEST(MarkdownRichText, CodeAndRulesAreBoxesQuotesCarryBars)
{
    MarkdownBlocks quoteInside = {paragraph(QStringLiteral("deep"))};
    const auto doc = render({Block::makeCode(QStringLiteral("a\tb\nline two"), QStringLiteral("cpp")),
                             Block::makeCode(QString(), std::nullopt),
                             Block::makeQuote({paragraph(QStringLiteral("quoted")), Block::makeQuote(quoteInside)}),
                             Block::makeRule()});
    const QTextBlock code = blockWith(*doc, QStringLiteral("a    b"));
    ASSERT_TRUE(code.isValid());
    // The tab becomes four spaces whatever column it stands in: filling up to column 4 would have
    // given three after the a.
    EXPECT_EQ(code.text(), QStringLiteral("a    b"));
    // A line of code is a block of its own, and the lines follow each other in the same box.
    EXPECT_EQ(code.next().text(), QStringLiteral("line two"));
    QTextTable *box = tableAround(code);
    ASSERT_NE(box, nullptr);
    // The box is a one-cell table, and the boxKind property is what tells it from a table of the
    // document.
    EXPECT_EQ(box->format().intProperty(RichTextFormat::boxKind), int(RichTextFormat::Box::code));
    EXPECT_EQ(box->cellAt(0, 0).format().background().color(), MarkdownRichText::Style::codeBackground);
    const QFont mono = formatAt(code, QStringLiteral("a")).font();
    EXPECT_EQ(mono.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(mono.pointSizeF(), 9);
    EXPECT_EQ(code.blockFormat().lineHeight(), 105);

    // An empty code block still holds one space in its box.
    const QTextBlock space = blockWith(*doc, QStringLiteral(" "));
    ASSERT_NE(tableAround(space), nullptr);

    // Quotes are indented paragraphs carrying the bars of the quotes around them, never
    // tables: nested tables cost Qt's layout twice the work at each level.
    const QTextBlock quoted = blockWith(*doc, QStringLiteral("quoted"));
    const QTextBlock deep = blockWith(*doc, QStringLiteral("deep"));
    EXPECT_EQ(tableAround(quoted), nullptr);
    EXPECT_EQ(tableAround(deep), nullptr);
    // A quote indents its text by 15, so the one inside it stands at 30.
    EXPECT_EQ(quoted.blockFormat().leftMargin(), 15);
    EXPECT_EQ(deep.blockFormat().leftMargin(), 30);
    const QList<RichTextFormat::Bar> outerBars = RichTextFormat::bars(quoted.blockFormat());
    const QList<RichTextFormat::Bar> deepBars = RichTextFormat::bars(deep.blockFormat());
    // The inner paragraph repeats the outer quote's bar unchanged and adds its own at x 15, so the
    // outer bar can run on beside both paragraphs.
    ASSERT_EQ(outerBars.size(), 1);
    ASSERT_EQ(deepBars.size(), 2);
    EXPECT_EQ(deepBars[0], outerBars[0]);
    EXPECT_EQ(deepBars[1].x, 15);
    EXPECT_EQ(deepBars[1].width, 3);
    EXPECT_EQ(deepBars[1].color, MarkdownRichText::Style::rule);
    // Bars carry a mark for the quote they belong to, since place and colour alone would not tell
    // two quotes apart.
    EXPECT_NE(deepBars[1].quote, deepBars[0].quote);
    EXPECT_EQ(formatAt(deep, QStringLiteral("deep")).foreground().color(), MarkdownRichText::Style::muted);
    // The quote's own margin follows its last paragraph.
    EXPECT_EQ(deep.blockFormat().bottomMargin(), 8);

    // Counts the blocks that stand in a rule's box. A rule holds a single block with a no-break
    // space, so one rule counts once; blocks outside tables give null and are passed over.
    int rules = 0;
    for (const QTextBlock &b : allBlocks(*doc)) {
        QTextTable *t = tableAround(b);
        if (t && t->format().intProperty(RichTextFormat::boxKind) == int(RichTextFormat::Box::rule)) {
            ++rules;
            EXPECT_EQ(b.text(), QStringLiteral("\u00A0"));
        }
    }
    EXPECT_EQ(rules, 1);

    // Laid out for the page, a full rule spans the text width and the code box sits in it.
    PdfLayout layout(*doc);
    for (const QTextBlock &b : allBlocks(*doc)) {
        QTextTable *t = tableAround(b);
        if (t && t->format().intProperty(RichTextFormat::boxKind) == int(RichTextFormat::Box::rule)) {
            EXPECT_NEAR(doc->documentLayout()->frameBoundingRect(t).width(), 504, 0.5);
        }
    }
    EXPECT_NEAR(doc->documentLayout()->frameBoundingRect(box).width(), 504, 0.5);

    // In a list item the box starts at the item's indent and still ends at the right margin.
    MarkdownList list;
    list.items = {{Block::makeCode(QStringLiteral("indented code"), std::nullopt)}};
    const auto listed = render({Block::makeList(list)});
    // The second document needs a layout of its own, as the first one measured only doc.
    PdfLayout listedLayout(*listed);
    QTextTable *indented = tableAround(blockWith(*listed, QStringLiteral("indented code")));
    ASSERT_NE(indented, nullptr);
    const QRectF text =
        listed->documentLayout()->blockBoundingRect(blockWith(*listed, QStringLiteral("indented code")));
    // The text starts at the item's indent of 20 plus 8 of padding. Its width is 504 less the
    // indent and the padding on both sides, 468, which puts the right edge of the box at the
    // margin.
    EXPECT_NEAR(text.left(), 20 + 8, 0.5);
    EXPECT_NEAR(text.width(), 504 - 20 - 16, 0.5);
}

TEST(MarkdownRichText, TablesWithAndWithoutHeaders)
{
    MarkdownTable table;
    // The header is present but both its cells are empty, a different case from having no header
    // at all.
    table.header = std::vector<Inlines>{{}, {}};
    table.rows = {{text(QStringLiteral("a1")), {}}, {text(QStringLiteral("a2")), text(QStringLiteral("b2"))}};
    table.alignments = {MarkdownAlignment::none, MarkdownAlignment::right};
    table.caption = text(QStringLiteral("Caption"));
    table.widths = std::vector<double>{0.25, 0.75};
    const auto doc = render({Block::makeTable(table)});

    const QTextBlock caption = blockWith(*doc, QStringLiteral("Caption"));
    EXPECT_TRUE(formatAt(caption, QStringLiteral("Caption")).font().italic());
    EXPECT_EQ(caption.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(tableAround(caption), nullptr);

    QTextTable *t = tableAround(blockWith(*doc, QStringLiteral("a1")));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows(), 2); // all-empty header is not drawn
    EXPECT_EQ(t->columns(), 2);
    EXPECT_EQ(t->format().headerRowCount(), 0);
    EXPECT_EQ(t->format().width().type(), QTextLength::PercentageLength);
    // A width share of 0.75 becomes a constraint of 75 percent, so the columns keep their
    // proportions at any table width.
    EXPECT_EQ(t->format().columnWidthConstraints().at(1).rawValue(), 75);
    // A cell without content gets one space, as the missing cell in the first row shows.
    EXPECT_EQ(t->cellAt(0, 1).firstCursorPosition().block().text(), QStringLiteral(" "));
    const QTextBlock b2 = t->cellAt(1, 1).firstCursorPosition().block();
    EXPECT_EQ(b2.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // Table text is set at 95 percent of the 11-point body size, 10.45 points.
    EXPECT_NEAR(formatAt(b2, QStringLiteral("b2")).font().pointSizeF(), 0.95 * 11, 1e-9);

    table.header = std::vector<Inlines>{text(QStringLiteral("H1")), text(QStringLiteral("H2"))};
    // Without stated widths the columns are sized from their content, so this second rendering
    // takes the other path as well as drawing the header.
    table.widths.reset();
    const auto withHeader = render({Block::makeTable(table)});
    QTextTable *h = tableAround(blockWith(*withHeader, QStringLiteral("H1")));
    ASSERT_NE(h, nullptr);
    // The header counts as a row here: one for it and two of data.
    EXPECT_EQ(h->rows(), 3);
    EXPECT_EQ(h->format().headerRowCount(), 1);
    EXPECT_TRUE(formatAt(blockWith(*withHeader, QStringLiteral("H1")), QStringLiteral("H1")).font().bold());
    EXPECT_EQ(h->cellAt(0, 0).format().background().color(), MarkdownRichText::Style::headerBackground);
}

TEST(MarkdownRichText, InlineFormatsLinksAndFootnotes)
{
    // One paragraph with many kinds of inline, so that their formats are also seen to end where
    // the next one begins.
    Inlines inlines{
        MarkdownInline::makeStrong({MarkdownInline::makeText(QStringLiteral("bold"))}),
        MarkdownInline::makeText(QStringLiteral(" ")),
        MarkdownInline::makeCode(QStringLiteral("code")),
        MarkdownInline::makeLink(QStringLiteral("https://example.com/"), std::nullopt, text(QStringLiteral("web"))),
        MarkdownInline::makeLink(QStringLiteral("java\tscript:alert(1)"), std::nullopt, text(QStringLiteral("evil"))),
        MarkdownInline::makeLink(QStringLiteral("page.html"), std::nullopt, text(QStringLiteral("relative"))),
        MarkdownInline::makeStrikethrough(text(QStringLiteral("gone"))),
        MarkdownInline::makeFootnote(1),
        MarkdownInline::makeLineBreak(),
        MarkdownInline::makeMath(QStringLiteral("\\alpha")),
    };
    MarkdownDocument document;
    document.blocks = {Block::makeParagraph(inlines), Block::makeMath(QStringLiteral("x^2"))};
    document.footnotes = {{paragraph(QStringLiteral("The note."))}};
    const auto doc = render(document);
    const QTextBlock b = doc->begin();
    EXPECT_TRUE(formatAt(b, QStringLiteral("bold")).font().bold());
    const QTextCharFormat code = formatAt(b, QStringLiteral("code"));
    EXPECT_EQ(code.font().family(), QStringLiteral("DejaVu Sans Mono"));
    // Inline code is 0.9 of the 11-point text, 9.9 points, and not the 9 points of a code block.
    EXPECT_NEAR(code.font().pointSizeF(), 9.9, 1e-9);
    EXPECT_EQ(code.background().color(), MarkdownRichText::Style::codeBackground);
    const QTextCharFormat web = formatAt(b, QStringLiteral("web"));
    EXPECT_EQ(web.anchorHref(), QStringLiteral("https://example.com/"));
    EXPECT_EQ(web.foreground().color(), MarkdownRichText::Style::link);
    // The tab does not hide the script scheme, so the link is refused and just its text remains. A
    // relative address gives no link either, having nothing to lead to outside its page, and its
    // text keeps the ordinary colour.
    EXPECT_FALSE(formatAt(b, QStringLiteral("evil")).isAnchor());
    EXPECT_FALSE(formatAt(b, QStringLiteral("relative")).isAnchor());
    EXPECT_EQ(formatAt(b, QStringLiteral("relative")).foreground().color(), MarkdownRichText::Style::text);
    EXPECT_TRUE(formatAt(b, QStringLiteral("gone")).fontStrikeOut());
    // The footnote mark follows the word before it directly. A hard break is U+2028, which starts
    // a new line inside the same block, so the whole paragraph stays one block, and \alpha has
    // become the letter itself.
    EXPECT_TRUE(b.text().contains(QStringLiteral("gone1\u2028α")));
    const QTextCharFormat mark = formatAt(b, QStringLiteral("1"));
    // The mark is 0.7 of 11 points, 7.7, and is raised by half its own size, 3.85.
    EXPECT_NEAR(mark.font().pointSizeF(), 7.7, 1e-9);
    EXPECT_NEAR(mark.doubleProperty(RichTextFormat::raise), 3.85, 1e-9);

    // Simple powers turn into superscript characters, so the formula is looked up as it reads
    // after the change.
    const QTextBlock math = blockWith(*doc, QStringLiteral("x²"));
    ASSERT_TRUE(math.isValid());
    const QFont mathFont = formatAt(math, QStringLiteral("x")).font();
    EXPECT_EQ(mathFont.family(), QStringLiteral("Liberation Serif"));
    EXPECT_TRUE(mathFont.italic());
    // The size is built from three factors, 11 * 1.15 * 1.1, which comes to 13.915 points.
    EXPECT_NEAR(mathFont.pointSizeF(), 11 * 1.15 * 1.1, 1e-9);
    EXPECT_EQ(math.blockFormat().topMargin(), 2);
    EXPECT_EQ(math.blockFormat().bottomMargin(), 10);

    // Footnotes follow a short rule as a small muted numbered list.
    const QTextBlock note = blockWith(*doc, QStringLiteral("The note."));
    EXPECT_EQ(note.text(), QStringLiteral("\t1.\tThe note."));
    EXPECT_EQ(formatAt(note, QStringLiteral("The")).font().pointSizeF(), 9);
    EXPECT_EQ(formatAt(note, QStringLiteral("The")).foreground().color(), MarkdownRichText::Style::muted);
    // The rule is the block just before the first note.
    QTextTable *rule = tableAround(note.previous());
    ASSERT_NE(rule, nullptr);
    PdfLayout layout(*doc);
    // The rule above the notes takes 0.3 of the text width, 151.2 of 504, while a rule in the text
    // takes all of it.
    EXPECT_NEAR(doc->documentLayout()->frameBoundingRect(rule).width(), 151.2, 0.5);
}

TEST(MarkdownRichText, PicturesAreScaledAndMissingOnesArePlaceholders)
{
    test::TempDir dir;
    picture(dir, QStringLiteral("wide.png"), 1000, 500);
    picture(dir, QStringLiteral("tall.png"), 200, 1000);
    picture(dir, QStringLiteral("small one.png"), 100, 100);
    // A file with a picture's name and no picture in it: it is found on disk but cannot be
    // decoded, which is a different failure from the missing file.
    dir.write(QStringLiteral("fake.png"), "not a picture");
    auto figure = [](const QString &source, const QString &alt) {
        return Block::makeParagraph(
            {MarkdownInline::makeImage(source, std::nullopt, alt.isEmpty() ? Inlines{} : text(alt))});
    };
    // Three sources can be drawn and three cannot: a remote address, a missing file and the false
    // PNG. The third one is written with %20 and has to find the file with a space in its name.
    const auto doc =
        render({figure(QStringLiteral("wide.png"), QStringLiteral("Wide view")), figure(QStringLiteral("tall.png"), {}),
                figure(QStringLiteral("small%20one.png"), {}),
                figure(QStringLiteral("https://example.com/x.png"), QStringLiteral("remote")),
                figure(QStringLiteral("missing.png"), {}), figure(QStringLiteral("fake.png"), QStringLiteral("fake"))},
               dir.path());
    std::vector<QTextImageFormat> images;
    for (const QTextBlock &b : allBlocks(*doc))
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                images.push_back(it.fragment().charFormat().toImageFormat());
    ASSERT_EQ(images.size(), 3u);
    // Image sizes are held in Qt's layout units, so they are divided back into points below.
    const qreal u = TextPage::qtUnitsPerPoint();
    // At 72 dpi this picture would be 1000 points wide. It is brought down to 488, which is 16
    // less than the text width, and the height follows in proportion to 244.
    EXPECT_NEAR(images[0].width() / u, 488, 0.01);
    EXPECT_NEAR(images[0].height() / u, 244, 0.01);
    // Here the height is the limit: 1000 comes down to 380, and the width goes with it, 200 * 380
    // / 1000 = 76.
    EXPECT_NEAR(images[1].width() / u, 76, 0.01);
    EXPECT_NEAR(images[1].height() / u, 380, 0.01);
    // A picture that fits is not scaled. The wider tolerance covers the rounded resolution: 100
    // pixels at 2835 per metre are 99.988 points.
    EXPECT_NEAR(images[2].width() / u, 100, 0.02);

    const QTextBlock caption = blockWith(*doc, QStringLiteral("Wide view"));
    EXPECT_TRUE(formatAt(caption, QStringLiteral("Wide")).font().italic());
    EXPECT_NEAR(formatAt(caption, QStringLiteral("Wide")).font().pointSizeF(), 9.9, 1e-9);
    // The alternative text becomes a caption in the next block, and the picture's own margin
    // shrinks to 4 to keep the two together.
    EXPECT_EQ(caption.previous().blockFormat().bottomMargin(), 4);

    // The alternative text stands in brackets where the picture would be; the missing file had
    // none, so the general word is used.
    for (const char *placeholder : {"[remote]", "[image]", "[fake]"}) {
        const QTextBlock b = blockWith(*doc, QString::fromLatin1(placeholder));
        ASSERT_TRUE(b.isValid()) << placeholder;
        const QTextCharFormat format = formatAt(b, QString::fromLatin1(placeholder));
        EXPECT_TRUE(format.font().italic());
        EXPECT_EQ(format.foreground().color(), MarkdownRichText::Style::muted);
    }
}

TEST(MarkdownImages, LocalReferences)
{
    test::TempDir dir;
    // One picture lies in the base directory and one beside it, so that both plain names and a
    // path leading upwards can be tried.
    const QString spaced = dir.write(QStringLiteral("sub/my pic.png"), "x");
    const QString top = dir.write(QStringLiteral("top.png"), "x");
    const QString base = dir.file(QStringLiteral("sub"));
    // Percent signs are decoded, and a name with a plain space is accepted too; both give the same
    // path.
    EXPECT_EQ(MarkdownImages::localURL(QStringLiteral("my%20pic.png"), base), spaced);
    EXPECT_EQ(MarkdownImages::localURL(QStringLiteral("my pic.png"), base), spaced);
    // The dots are resolved, so the result compares equal to the plain path of the file.
    EXPECT_EQ(MarkdownImages::localURL(QStringLiteral("./../top.png"), base), top);
    // An absolute path or a file address needs no base, and the scheme is matched without regard
    // to case.
    EXPECT_EQ(MarkdownImages::localURL(top, std::nullopt), top);
    EXPECT_EQ(MarkdownImages::localURL(QStringLiteral("file://") + top, std::nullopt), top);
    EXPECT_EQ(MarkdownImages::localURL(QStringLiteral("FILE://") + top, std::nullopt), top);
    // No result means that there is no local file to read: another scheme, a relative name without
    // a base, or a name that does not exist.
    EXPECT_FALSE(MarkdownImages::localURL(QStringLiteral("https://example.com/top.png"), base));
    EXPECT_FALSE(MarkdownImages::localURL(QStringLiteral("data:image/png;base64,AAAA"), base));
    EXPECT_FALSE(MarkdownImages::localURL(QStringLiteral("top.png"), std::nullopt));
    EXPECT_FALSE(MarkdownImages::localURL(QStringLiteral("nothing.png"), base));

    // HOME belongs to the whole process, so it is put back right after the check. The check
    // between is an EXPECT, which carries on after a failure; an ASSERT would leave the test with
    // HOME still changed.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    EXPECT_EQ(MarkdownImages::localURL(QStringLiteral("~/top.png"), base), top);
    qputenv("HOME", home);

    // Only regular files are read: a FIFO would block.
    const QString fifo = dir.file(QStringLiteral("pipe.png"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // Finding the path and reading it are separate steps: the pipe exists and so is found, and
    // load is the one to turn it down.
    EXPECT_TRUE(MarkdownImages::localURL(QStringLiteral("pipe.png"), dir.path()).has_value());
    EXPECT_FALSE(MarkdownImages::load(fifo).has_value());
}

TEST(MarkdownImages, StatedResolution)
{
    test::TempDir dir;
    auto read = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    // 144 / 0.0254 is 5669.3, rounded to a whole number of dots per metre.
    image.setDotsPerMeterX(5669); // 144 dpi
    image.setDotsPerMeterY(5669);
    image.save(dir.file(QStringLiteral("a.png")), "PNG");
    image.save(dir.file(QStringLiteral("a.jpg")), "JPEG");
    const auto png = MarkdownImages::statedResolution(read(dir.file(QStringLiteral("a.png"))));
    ASSERT_TRUE(png);
    EXPECT_NEAR(png->first, 144, 0.1);
    const auto jpeg = MarkdownImages::statedResolution(read(dir.file(QStringLiteral("a.jpg"))));
    ASSERT_TRUE(jpeg);
    // JPEG keeps its density as a whole number per inch or centimetre, so the value read back may
    // be off by more than the PNG's.
    EXPECT_NEAR(jpeg->first, 144, 1);
    // A GIF signature with nothing after it states no resolution, so the answer is empty and not a
    // default.
    EXPECT_FALSE(MarkdownImages::statedResolution("GIF89a"));
}

TEST(MarkdownImages, HeicAndAvifPicturesComeAsPng)
{
    // Qt reads neither: they come through the image model, as PNG.
    test::TempDir dir;
    const QString source = test::halves(dir, QStringLiteral("source.jpg"), 30, 20);
    for (const QString &name : {QStringLiteral("picture.heic"), QStringLiteral("picture.avif")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.file(name);
        // The vips tool picks the output format from the file name, so one copy command makes both
        // kinds.
        test::vips({QStringLiteral("copy"), source, path});
        const auto picture = MarkdownImages::load(path);
        ASSERT_TRUE(picture);
        // The format describes the bytes handed over and not the file they came from. Decoding
        // them again below shows that they really are a PNG of the same size.
        EXPECT_EQ(picture->format, QByteArray("png"));
        EXPECT_EQ(picture->pixels, QSize(30, 20));
        const QImage decoded = QImage::fromData(picture->bytes, "PNG");
        ASSERT_EQ(decoded.size(), QSize(30, 20));
    }
    // A HEIC that stops half way is no picture.
    const QByteArray whole = test::readAll(dir.file(QStringLiteral("picture.heic")));
    EXPECT_FALSE(MarkdownImages::load(dir.write(QStringLiteral("cut.heic"), whole.left(whole.size() / 2))));
}

TEST(MarkdownRichText, TextIsBuiltInOneEdit)
{
    // Qt takes in every edit made outside an edit block at once, at a cost that grows with the
    // paragraph (a 64 KB paragraph took seconds): the whole text goes in as one edit.
    Inlines words;
    // Makes 900 inlines in one paragraph, enough for edits made one by one to show clearly in the
    // revision count.
    for (int i = 0; i < 300; ++i) {
        words.push_back(MarkdownInline::makeText(QStringLiteral("word ")));
        words.push_back(MarkdownInline::makeStrong(text(QStringLiteral("bold"))));
        words.push_back(MarkdownInline::makeSoftBreak());
    }
    MarkdownTable table;
    table.rows = {{text(QStringLiteral("cell"))}};
    table.alignments = {MarkdownAlignment::none};
    MarkdownDocument document;
    document.title = QStringLiteral("Title");
    document.blocks = {Block::makeParagraph(words), Block::makeTable(table),
                       Block::makeCode(QStringLiteral("code"), std::nullopt), paragraph(QStringLiteral("end"))};
    document.footnotes = {{paragraph(QStringLiteral("note"))}};
    const auto doc = render(document);
    // The revision grows with the edits made to a document, so the limit of 2 holds only if the
    // title, blocks and notes went in together.
    EXPECT_LE(doc->revision(), 2);
    // Nor is anything laid out while it is built: the printer lays it out once, for its pages.
    for (const QTextBlock &b : allBlocks(*doc))
        EXPECT_EQ(b.layout()->lineCount(), 0) << b.text().left(20).toStdString();
}

TEST(MarkdownTableWidths, ColumnsAreSizedByTheirContent)
{
    auto cells = [](std::initializer_list<const char *> texts) {
        std::vector<Inlines> row;
        for (const char *t : texts)
            row.push_back(text(QString::fromUtf8(t)));
        return row;
    };
    auto tableOf = [&](std::initializer_list<std::vector<Inlines>> rows) {
        MarkdownTable table;
        table.rows = rows;
        // Takes the number of columns from the first row, so the rows must not be empty and the
        // first one has to be complete.
        table.alignments.assign(table.rows.front().size(), MarkdownAlignment::none);
        return table;
    };
    auto sum = [](const std::vector<qreal> &widths) { return std::accumulate(widths.begin(), widths.end(), 0.0); };
    MarkdownTableWidths::Measure measure;

    // Everything fits on one line: each column as wide as its longest cell, no wider.
    const auto narrow =
        MarkdownTableWidths::columns(tableOf({cells({"a", "longer cell"}), cells({"bb", "x"})}), measure);
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_LT(narrow[0], narrow[1]);
    // Far below the 504 of room: a table that fits is not stretched to fill the page.
    EXPECT_LT(sum(narrow), 200);

    // A long sentence beside short marks: the marks keep their width, the sentence wraps in the rest.
    const QString sentence = QStringLiteral("words ").repeated(200);
    MarkdownTable mixed = tableOf({cells({"✔", "x"}), cells({"✔", "y"})});
    // 200 repeats of a six-character word and space make 1200 characters, far more than one line
    // holds.
    mixed.rows[0][1] = text(sentence);
    const auto shared = MarkdownTableWidths::columns(mixed, measure);
    EXPECT_NEAR(sum(shared), 504, 0.01);
    EXPECT_LT(shared[0], 40);

    // Thirteen columns of long words cannot fit: none is narrower than its widest word, so the
    // table is wider than the room; fitted, it takes the room exactly.
    std::vector<Inlines> header;
    for (int i = 0; i < 13; ++i)
        header.push_back({MarkdownInline::makeCode(QStringLiteral("generateKey%1").arg(i))});
    MarkdownTable wide = tableOf({cells({"✔", "✔", "✔", "✔", "✔", "✔", "✔", "✔", "✔", "✔", "✔", "✔", "✔"})});
    wide.header = header;
    const auto words = MarkdownTableWidths::columns(wide, measure);
    EXPECT_GT(sum(words), 504);
    // Thirteen columns of more than 60 each come to over 780, which is why the sum above passes
    // 504.
    for (const qreal width : words)
        EXPECT_GT(width, 60); // "generateKey0" in bold monospace, and padding
    // The same table with just this switched on: 504 over 13 columns is under 39 on average, so
    // columns go below their widest word and words may have to break.
    measure.fit = true;
    EXPECT_NEAR(sum(MarkdownTableWidths::columns(wide, measure)), 504, 0.01);
}

namespace {

// A document of many sections: headings, paragraphs, lists, a table now and then, notes.
MarkdownDocument sections(int count)
{
    QString text = QStringLiteral("% Sections\n\n");
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral("## Section %1\n\n").arg(i);
        // Sections 3, 10, 17 and so on have two headings in a row, so a cut must be kept from
        // falling between them as well as after them.
        if (i % 7 == 3)
            text += QStringLiteral("### Sub %1\n\n").arg(i);
        // The paragraph calls the same note four times, so there is one note at the end however
        // many sections are made.
        text += QStringLiteral("Some words of section %1 with *emphasis* and a note.[^n] ").arg(i).repeated(4)
                + QStringLiteral("\n\n- one\n- two %1\n\n").arg(i);
        if (i % 11 == 5)
            text += QStringLiteral("| a | b |\n|---|---|\n| %1 | x |\n\n").arg(i);
    }
    text += QStringLiteral("[^n]: The note.\n");
    return MarkdownParser::parse(text);
}

// What the tests need from a stretch, copied out while the callback holds the document, so nothing
// here refers to it later.
struct Stretch
{
    qsizetype characters = 0;
    QString text;
    bool endsWithHeading = false;
};

// Renders the document in stretches of about the given number of characters and records them in
// order. The final stretch arrives during finish, so the result is complete only after that call.
std::vector<Stretch> stretchesOf(const MarkdownDocument &document, qsizetype characters)
{
    std::vector<Stretch> out;
    MarkdownRichText::Stretches stretches(std::nullopt, 504, characters, [&](QTextDocument &stretch) {
        // The last block with text tells whether the stretch ends on a heading.
        QTextBlock last = stretch.lastBlock();
        // Steps back over empty blocks at the end, which would otherwise hide a heading just
        // before them.
        while (last.isValid() && last.text().isEmpty())
            last = last.previous();
        out.push_back(
            {stretch.characterCount(), stretch.toPlainText(), last.isValid() && last.blockFormat().headingLevel() > 0});
    });
    stretches.title(document.title);
    for (const MarkdownBlock &block : document.blocks)
        stretches.block(block);
    stretches.finish(document.footnotes);
    return out;
}

} // namespace

// The rich text is made and handed over a stretch at a time, never whole: each stretch is
// about the size asked for, none ends on a heading, and together they hold the document.
TEST(MarkdownRichText, StretchesAreBoundedAndHoldTheWholeDocument)
{
    const MarkdownDocument document = sections(400);
    // Empty lines apart: a stretch that begins with a table has an empty block before it.
    const auto lines = [](const QString &text) { return text.split(u'\n', Qt::SkipEmptyParts); };
    const QString whole = render(document)->toPlainText();
    // A size of 1 asks for a cut wherever one is allowed, and 1 << 30 is larger than the document,
    // so it must come out as a single stretch.
    for (const qsizetype characters : {qsizetype(1), qsizetype(2000), qsizetype(30000), qsizetype(1) << 30}) {
        const std::vector<Stretch> stretches = stretchesOf(document, characters);
        ASSERT_FALSE(stretches.empty());
        QStringList texts;
        for (size_t i = 0; i < stretches.size(); ++i) {
            texts.append(stretches[i].text);
            // The last stretch is whatever remains, so it may be shorter than asked for, and the
            // bounds below do not apply to it.
            if (i + 1 == stretches.size())
                continue;
            EXPECT_FALSE(stretches[i].endsWithHeading) << characters << " stretch " << i;
            EXPECT_GE(stretches[i].characters, characters) << i;
            // One section more at most: a heading, its paragraph and its list.
            EXPECT_LT(stretches[i].characters, characters + 1200) << characters << " stretch " << i;
        }
        EXPECT_EQ(lines(texts.join(u'\n')), lines(whole)) << characters;
        if (characters == 2000) {
            // Stretches stay below 2000 + 1200 = 3200 characters, so there must be more of them
            // than the text's length divided by 4000.
            EXPECT_GT(qsizetype(stretches.size()), whole.size() / 4000);
        }
        if (characters > whole.size()) {
            EXPECT_EQ(stretches.size(), 1u);
        }
    }
}

// A paragraph split into pieces is never held whole: each stretch ends after a space in a
// piece marked to go on, the next opens with the rest; lists, tables and boxes keep their long
// paragraphs whole (what follows in them still belongs to their document).
TEST(MarkdownRichText, LongParagraphsGoOnInTheNextStretch)
{
    // The 4000 words are nearly 35,000 characters, about seven times the 5000 at which paragraphs
    // are split.
    QString words;
    for (int i = 0; i < 4000; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    // The same words stand in four places: a plain paragraph, a list item, a table cell and an
    // indented code block. Only the first may be cut.
    const MarkdownDocument document = MarkdownParser::parse(
        QStringLiteral("Before.\n\n") + words + QStringLiteral("\n\n- item\n\n  ") + words
        + QStringLiteral("\n- next\n\n| a |\n|---|\n| ") + words + QStringLiteral(" |\n\n    ") + words + u'\n');
    std::vector<std::pair<QString, bool>> stretches; // text, last block continued
    MarkdownRichText::Stretches maker(
        std::nullopt, 504, 5000, MarkdownRichText::Stretches::Take([&](std::unique_ptr<QTextDocument> stretch) {
            stretches.emplace_back(stretch->toPlainText(),
                                   stretch->lastBlock().blockFormat().boolProperty(RichTextFormat::continuedBelow));
        }));
    // Set before the first block is given, so that the splitting applies to the long paragraph
    // from its start.
    maker.splitParagraphsAt(5000);
    maker.title(document.title);
    for (const MarkdownBlock &block : document.blocks)
        maker.block(block);
    maker.finish(document.footnotes);

    ASSERT_GT(stretches.size(), 4u);
    QString whole;
    bool listWhole = false;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const auto &[text, continued] = stretches[i];
        if (continued) {
            // The limit is 5000; the rest is room to go on to the next space, so that no word is
            // cut in two.
            EXPECT_LT(text.size(), 5200) << i;
            EXPECT_TRUE(text.endsWith(u' ')) << i;
        }
        // Looks for the words within a single stretch, so a paragraph put together again from
        // pieces cannot satisfy it. They are trimmed because the parser drops the space at the
        // paragraph's end.
        listWhole = listWhole || text.contains(words.trimmed());
        // A continued piece is joined to the next without a newline and other stretches with one,
        // which restores the paragraph if no character was lost at the cuts.
        whole += text + (continued ? QString() : QStringLiteral("\n"));
    }
    EXPECT_TRUE(stretches.front().second);
    EXPECT_TRUE(whole.startsWith(QStringLiteral("Before.\n") + words.trimmed() + u'\n'))
        << "the paragraph is not whole";
    EXPECT_TRUE(listWhole) << "the list item was split";
    EXPECT_EQ(whole.count(words.trimmed()), 4) << "a paragraph in a list, table or box was split";
}

// A top-level code block, list or table far longer than a stretch goes on in the next ones,
// so no stretch (what the pager lays out at once) grows with the document: the stretches of
// four times the text are four times as many and no longer. Every line, item and row is there
// once and in order; a code box is open where it goes on, a list numbered on, a table keeps
// its columns and shows its header only once.
TEST(MarkdownRichText, LongBlocksGoOnInTheNextStretch)
{
    // One kind of long block: how to write it with a given number of entries, and how an entry
    // reads in the plain text of the result. The lambdas capture nothing, so they fit plain
    // function pointers.
    struct Shape
    {
        const char *name;
        QString (*markdown)(int count);
        QString (*entry)(int i); // the text of entry i as the stretches show it
    };
    const Shape shapes[] = {
        {"code",
         [](int count) -> QString {
             QString out = QStringLiteral("Before.\n\n```\n");
             for (int i = 1; i <= count; ++i)
                 out += QStringLiteral("line %1 of code\n").arg(i);
             return out + QStringLiteral("```\n\nAfter.\n");
         },
         [](int i) -> QString { return QStringLiteral("line %1 of code").arg(i); }},
        {"list",
         [](int count) -> QString {
             QString out = QStringLiteral("Before.\n\n");
             for (int i = 1; i <= count; ++i)
                 out += QStringLiteral("%1. item %1 of the list\n").arg(i);
             return out + QStringLiteral("\nAfter.\n");
         },
         [](int i) -> QString { return QStringLiteral("%1.\titem %1 of the list").arg(i); }},
        {"table",
         [](int count) -> QString {
             QString out = QStringLiteral("Before.\n\n| name | value |\n|---|--:|\n");
             for (int i = 1; i <= count; ++i)
                 out += QStringLiteral("| row %1 | %2 |\n").arg(i).arg(i * 7);
             return out + QStringLiteral("\nAfter.\n");
         },
         [](int i) -> QString { return QStringLiteral("row %1\n%2").arg(i).arg(i * 7); }},
    };
    constexpr qsizetype limit = 3000;
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::array<std::size_t, 2> counts{};
        // Runs with 400 and then 1600 entries, so that the numbers of stretches can be compared at
        // the end.
        for (const int scale : {1, 4}) {
            const int count = 400 * scale;
            const MarkdownDocument document = MarkdownParser::parse(shape.markdown(count));
            // The stretches are kept to the end of the round because the tables and lists gathered
            // below are pointers into them.
            std::vector<std::unique_ptr<QTextDocument>> stretches;
            MarkdownRichText::Stretches maker(
                std::nullopt, 504, limit,
                MarkdownRichText::Stretches::Take(
                    [&](std::unique_ptr<QTextDocument> stretch) { stretches.push_back(std::move(stretch)); }));
            maker.splitParagraphsAt(limit);
            // A setting apart from the one for paragraphs: with that one alone, as in the test
            // before, code, lists and tables stay whole.
            maker.splitBlocksAt(limit);
            maker.title(document.title);
            for (const MarkdownBlock &block : document.blocks)
                maker.block(block);
            maker.finish(document.footnotes);
            counts[scale == 1 ? 0 : 1] = stretches.size();

            QString whole;
            std::vector<QTextTable *> tables;
            std::vector<QTextList *> lists;
            for (const auto &stretch : stretches) {
                EXPECT_LT(stretch->characterCount(), limit + 100);
                whole += stretch->toPlainText() + u'\n';
                // Looks just at the frames directly below the root, so tables nested in others
                // would not be counted.
                for (QTextFrame *frame : stretch->rootFrame()->childFrames())
                    if (auto *table = qobject_cast<QTextTable *>(frame))
                        tables.push_back(table);
                // Blocks of one list follow each other, so a list is noted when it differs from
                // the last one noted. The pieces of a list in two stretches are different objects
                // and count twice.
                for (QTextBlock block = stretch->begin(); block.isValid(); block = block.next())
                    if (block.textList() && (lists.empty() || lists.back() != block.textList()))
                        lists.push_back(block.textList());
            }
            qsizetype at = whole.indexOf(QStringLiteral("Before."));
            for (int i = 1; i <= count; ++i) {
                const qsizetype next = whole.indexOf(shape.entry(i), at);
                // The search starts at the entry before, so a missing entry gives -1 and one out
                // of order is not found further on; both fail the comparison.
                ASSERT_GT(next, at) << "entry " << i << " is missing or out of order";
                at = next;
            }
            EXPECT_GT(whole.indexOf(QStringLiteral("After."), at), at);
            EXPECT_EQ(whole.count(shape.entry(count)), 1);

            const std::string name = shape.name;
            if (name == "code") {
                ASSERT_GT(tables.size(), 1u);
                ASSERT_GE(tables.size() + 1, stretches.size()) << "a box piece in every stretch but the last";
                // The first piece alone keeps its top margin and padding, and the last alone its
                // bottom ones. With three pieces the second is open on both sides, so together
                // they look like one box.
                for (std::size_t i = 0; i < tables.size(); ++i) {
                    const QTextTableFormat format = tables[i]->format();
                    const QTextTableCellFormat cell = tables[i]->cellAt(0, 0).format().toTableCellFormat();
                    EXPECT_EQ(format.topMargin() == 0, i > 0) << i;
                    EXPECT_EQ(cell.topPadding() == 0, i > 0) << i;
                    EXPECT_EQ(format.bottomMargin() == 0, i + 1 < tables.size()) << i;
                    EXPECT_EQ(cell.bottomPadding() == 0, i + 1 < tables.size()) << i;
                }
            } else if (name == "list") {
                ASSERT_GT(lists.size(), 1u);
                // Follows the numbering across the pieces: if the first list held 120 items, the
                // next must start at 121. After the last one the count stands one past the number
                // of items.
                int expected = 1;
                for (const QTextList *list : lists) {
                    EXPECT_EQ(list->format().intProperty(RichTextFormat::listStart), expected);
                    expected += list->count();
                }
                EXPECT_EQ(expected, count + 1);
            } else {
                ASSERT_GT(tables.size(), 1u);
                int rows = 0;
                for (std::size_t i = 0; i < tables.size(); ++i) {
                    EXPECT_EQ(tables[i]->format().headerRowCount(), i == 0 ? 1 : 0) << i;
                    // Equal constraints keep the columns in line from one stretch to the next,
                    // though the pieces hold different rows.
                    EXPECT_EQ(tables[i]->format().columnWidthConstraints(),
                              tables.front()->format().columnWidthConstraints())
                        << i;
                    rows += tables[i]->rows();
                }
                // The header is one row more, so 400 entries make 401 rows over all pieces; a row
                // repeated or added to fill a piece would show here.
                EXPECT_EQ(rows, count + 1) << "rows were lost or left empty";
            }
        }
        // Four times the text should give about four times the stretches. Three leaves room for
        // the partly filled last stretch, which weighs more in the smaller document.
        EXPECT_GE(counts[1], 3 * counts[0]) << "the stretches do not grow with the document";
    }
}

// RTF written from stretches of rich text is the RTF of the whole document.
TEST(MarkdownRichText, RtfOfStretchesIsTheRtfOfTheWhole)
{
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("# Heading %1\n\nA paragraph with **bold** and a [link](https://example.com/%1).\n\n"
                               "1. first\n2. second\n\n")
                    .arg(i);
    const MarkdownDocument document = MarkdownParser::parse(text);
    // The reference is written from one document rendered in full, with the same width of 504.
    const QByteArray whole = RtfWriter::write(*render(document), 504);

    RtfWriter::Stream stream(504);
    int count = 0;
    QByteArray body;
    MarkdownRichText::Stretches stretches(std::nullopt, 504, 3000, [&](QTextDocument &stretch) {
        stream.add(stretch, [&](const QByteArray &piece) { body += piece; });
        ++count;
    });
    stretches.title(document.title);
    for (const MarkdownBlock &block : document.blocks)
        stretches.block(block);
    stretches.finish(document.footnotes);
    // The header stands first in the file but is asked for after the stretches have been added,
    // which is why the body is gathered in a buffer of its own.
    const QByteArray header = stream.header();
    const QByteArray tail = stream.finish();
    const QByteArray pieces = header + body + tail;
    // The body went out as the stretches came: finish() still had the last paragraphs alone.
    EXPECT_LT(tail.size(), 2000);
    // Makes sure there were several cuts, or the comparison below would show little.
    EXPECT_GT(count, 5);
    EXPECT_EQ(pieces, whole);
}

// A paragraph made in pieces over several stretches is still one paragraph of the RTF, with
// its words in order and its spacing as in the RTF of the whole; no stretch held it whole.
TEST(MarkdownRichText, RtfOfAParagraphInPiecesIsOneParagraph)
{
    QString words;
    // A bold word after every seventh one breaks the paragraph into many runs, so cuts come near
    // changes of format too.
    for (int i = 0; i < 3000; ++i)
        words += QStringLiteral("word%1 ").arg(i) + (i % 7 == 0 ? QStringLiteral("**bold** ") : QString());
    // The words come once as a plain paragraph and once in a quote, so both have to survive being
    // split.
    const MarkdownDocument document =
        MarkdownParser::parse(QStringLiteral("# Heading\n\n") + words + QStringLiteral("\n\nAfter.\n\n> ") + words);
    const QByteArray whole = RtfWriter::write(*render(document), 504);

    RtfWriter::Stream stream(504);
    int longest = 0;
    QByteArray body;
    MarkdownRichText::Stretches stretches(std::nullopt, 504, 3000, [&](QTextDocument &stretch) {
        longest = std::max(longest, stretch.characterCount());
        stream.add(stretch, [&](const QByteArray &piece) { body += piece; });
    });
    stretches.splitParagraphsAt(3000);
    stretches.title(document.title);
    for (const MarkdownBlock &block : document.blocks)
        stretches.block(block);
    stretches.finish(document.footnotes);
    const QByteArray pieces = stream.header() + body + stream.finish();

    EXPECT_LT(longest, 6500); // a piece and what follows it up to the next cut
    // The newline in the pattern keeps \pard from being counted as \par. Equal counts mean that a
    // cut within a paragraph added no paragraph end, and no new paragraph settings or spacing
    // either.
    EXPECT_EQ(pieces.count("\\par\n"), whole.count("\\par\n"));
    EXPECT_EQ(pieces.count("\\sa"), whole.count("\\sa"));
    EXPECT_EQ(pieces.count("\\pard"), whole.count("\\pard"));
    // The paragraph's spacing, said where it starts.
    const auto spacing = [](const QByteArray &rtf) {
        // Goes back from the first word to the nearest \pard and reads the control words up to the
        // first space. Of these it keeps the ones for space before and after, so \pard\sb0\sa160
        // would give \sb0\sa160.
        const qsizetype start = rtf.lastIndexOf("\\pard", rtf.indexOf("word0"));
        QByteArray out;
        for (const QByteArray &word : rtf.mid(start, rtf.indexOf(' ', start) - start).split('\\')) {
            if (word.startsWith("sb") || word.startsWith("sa"))
                out += '\\' + word;
        }
        return out;
    };
    EXPECT_EQ(spacing(pieces), spacing(whole));
    // Two empty results would be equal as well, so the spacing must really be there.
    EXPECT_TRUE(spacing(whole).contains("\\sa")) << spacing(whole).toStdString();
    // Every word in order, twice (the paragraph and the quote), and the paragraph ends where
    // the one after it starts.
    qsizetype at = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) {
            // The position is not reset between the rounds, so the second one can only find the
            // words of the quote, which come after the plain paragraph.
            at = pieces.indexOf(QStringLiteral("word%1").arg(i).toLatin1(), at);
            ASSERT_GE(at, 0) << round << " " << i;
        }
        if (round == 0) {
            const qsizetype after = pieces.indexOf("After.", at);
            ASSERT_GT(after, at);
            // One paragraph end between the last word and the next paragraph: none would run the
            // two together, and two would leave an empty paragraph.
            EXPECT_EQ(pieces.mid(at, after - at).count("\\par\n"), 1);
        }
    }
}

// Notes come in batches that stretches may be cut between: one list to the eye, numbered on,
// every marker as wide as the widest, and no stretch holds them all.
TEST(MarkdownRichText, NotesAreOneListInBatches)
{
    // A single paragraph calls the 1000 notes in order, so a note's number is also its place in
    // the list.
    QString text = QStringLiteral("Text");
    for (int i = 1; i <= 1000; ++i)
        text += QStringLiteral(" note[^%1]").arg(i);
    text += QStringLiteral("\n\n");
    for (int i = 1; i <= 1000; ++i)
        text += QStringLiteral("[^%1]: Note number %1.\n").arg(i);
    const MarkdownDocument document = MarkdownParser::parse(text);
    ASSERT_EQ(document.footnotes.size(), 1000u);

    std::vector<QTextBlock> items;
    const auto whole = render(document);
    for (const QTextBlock &block : allBlocks(*whole))
        if (block.text().contains(QStringLiteral("Note number")))
            items.push_back(block);
    ASSERT_EQ(items.size(), 1000u);
    // The tabs of the first note stand for the rest: 1. must get the same marker column as 1000.,
    // though the two may come in different batches.
    const QList<QTextOption::Tab> tabs = items.front().blockFormat().tabPositions();
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(items[i].text().contains(QStringLiteral("\t%1.\tNote number %1.").arg(i + 1))) << i;
        EXPECT_EQ(items[i].blockFormat().tabPositions(), tabs) << i;
        // Within the list the items keep the list's own spacing.
        if (i + 1 < items.size()) {
            EXPECT_EQ(items[i].blockFormat().bottomMargin(), 2) << i;
        }
    }

    const std::vector<Stretch> stretches = stretchesOf(document, 3000);
    EXPECT_GT(stretches.size(), 3u);
    QString notes;
    for (const Stretch &stretch : stretches)
        notes += stretch.text + u'\n';
    // The full stop in the pattern keeps note 1 from matching 10 or 100. A count of one shows that
    // a note was neither lost nor repeated where the stretches were cut.
    for (int i = 1; i <= 1000; ++i)
        EXPECT_EQ(notes.count(QStringLiteral("Note number %1.").arg(i)), 1) << i;
}
