/*
 * Builds a QTextDocument from parsed Markdown by walking its blocks and writing through one text
 * cursor. render() does a whole document in one go; Stretches makes a series of documents, closing
 * one and opening the next once enough characters have gathered. Either way open() comes first,
 * then the title, blocks and footnotes, then close(), which gives the document away. Nested blocks
 * get their indent, size, colour and bars from a Context that is copied before it is changed, so
 * nothing leaks back to the caller. The writing methods share the cursor, a flag for a block not
 * yet used, the last paragraph written, and a count of open lists and tables that decides whether
 * a block may go on in another document.
 */
#include "Convert/Markdown/MarkdownRichText.h"

#include "Convert/FontTable.h"
#include "Convert/Markdown/MarkdownHTML.h"
#include "Convert/Markdown/MarkdownImages.h"
#include "Convert/Markdown/MarkdownMath.h"
#include "Convert/Markdown/MarkdownTableWidths.h"
#include "Convert/RichTextFormat.h"
#include "Convert/TextPDF.h"

#include <QScopeGuard>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>

namespace tovi {

const QColor MarkdownRichText::Style::text = QColor::fromRgbF(0.11f, 0.11f, 0.12f);
const QColor MarkdownRichText::Style::muted = QColor::fromRgbF(0.4f, 0.4f, 0.43f);
const QColor MarkdownRichText::Style::rule = QColor::fromRgbF(0.8f, 0.8f, 0.82f);
const QColor MarkdownRichText::Style::codeBackground = QColor::fromRgbF(0.95f, 0.95f, 0.96f);
const QColor MarkdownRichText::Style::headerBackground = QColor::fromRgbF(0.97f, 0.97f, 0.98f);
const QColor MarkdownRichText::Style::link = QColor::fromRgbF(0.f, 0.36f, 0.75f);

namespace {

const QString bodyFont = QStringLiteral("HelveticaNeue");
const QString codeFont = QStringLiteral("Menlo-Regular");
const QString mathFont = QStringLiteral("TimesNewRomanPS-ItalicMT");
// Percent of the font's own line height, since it is used with ProportionalHeight.
constexpr qreal lineHeight = 115;

// Line ends inside inline text would split the paragraph: keep them as line separators.
QString inlineText(const QString &text)
{
    if (!text.contains(u'\n') && !text.contains(u'\r') && !text.contains(QChar(0x2029)))
        return text;
    QString out = text;
    // The pair must go first: "a\r\nb" then becomes one separator, where replacing the single
    // characters first would make two.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\u2028"));
    out.replace(u'\r', QChar(0x2028));
    out.replace(u'\n', QChar(0x2028));
    out.replace(QChar(0x2029), QChar(0x2028));
    return out;
}

// The image must be the only inline: a space or a word beside it makes this false. block() turns
// such a paragraph into a figure, and list() keeps it off the marker's line.
bool isLoneImage(const MarkdownBlock &block)
{
    return block.kind == MarkdownBlock::Kind::paragraph && block.content.size() == 1
           && block.content.front().kind == MarkdownInline::Kind::image;
}

Qt::Alignment cellAlignment(MarkdownAlignment alignment)
{
    switch (alignment) {
    case MarkdownAlignment::center:
        return Qt::AlignHCenter;
    case MarkdownAlignment::right:
        return Qt::AlignRight;
    case MarkdownAlignment::none:
    case MarkdownAlignment::left:
        break;
    }
    return Qt::AlignLeft;
}

} // namespace

// What box() needs to draw a one-cell table. Lengths are in points; box() turns them into Qt
// units.
struct MarkdownRichText::BoxSpec
{
    explicit BoxSpec(RichTextFormat::Box k)
        : kind(k)
    {}
    RichTextFormat::Box kind;
    // Width inside the padding. The table gets this plus twice the padding plus the left margin.
    qreal contentWidth = 20;
    qreal marginLeft = 0;
    qreal marginTop = 0;
    qreal marginBottom = 0;
    qreal padding = 0;      // all four sides
    bool openAbove = false; // goes on from a box above: no margin or padding on top
    qreal borderBottom = 0;
    QColor borderColor;
    QColor background;
    QList<RichTextFormat::Bar> bars;
};

MarkdownRichText::MarkdownRichText(std::optional<QString> baseFolder, qreal width)
    : m_baseFolder(std::move(baseFolder))
    , m_width(width)
{}

MarkdownRichText::~MarkdownRichText() = default;

// A stop is heard as an exception from deep inside the blocks. The half-built document then stays
// in m_output until the next open() replaces it.
std::unique_ptr<QTextDocument> MarkdownRichText::render(const MarkdownDocument &document, const CancelToken &cancel)
{
    m_cancel = cancel;
    throwIfCancelled(m_cancel);
    open();
    if (document.title)
        title(*document.title);
    for (const MarkdownBlock &b : document.blocks)
        add(b);
    for (std::size_t from = 0; from < document.footnotes.size(); from += notesABatch)
        footnotes(document.footnotes, from, std::min(from + notesABatch, document.footnotes.size()));
    return close();
}

// The context outside every list and quote. Fields not set here keep the defaults of Context, and
// width stays the full width however deep the nesting; what is left for text is width less indent.
MarkdownRichText::Context MarkdownRichText::topContext() const
{
    Context top;
    top.width = m_width;
    top.color = Style::text;
    return top;
}

// Resets what belongs to one document. The format cache and the quote counter are left alone and
// carry over from one stretch to the next.
void MarkdownRichText::open()
{
    auto output = std::make_unique<QTextDocument>();
    output->setDocumentMargin(0);
    output->setDefaultFont(FontTable::font(bodyFont, 11));
    output->setUndoRedoEnabled(false);
    // No layout while the text is built: a null page size keeps Qt from laying out at all,
    // and one edit block makes Qt take in the whole text once (frames scanned once, not at
    // every table), so building stays linear in the text.
    output->setPageSize(QSizeF(0, 0));
    m_output = std::move(output);
    m_document = m_output.get();
    // The edit block has a cursor of its own, because m_cursor is replaced whenever a cell is
    // entered.
    m_edit = QTextCursor(m_document);
    m_edit.beginEditBlock();
    m_cursor = QTextCursor(m_document);
    // A new document already holds one empty block. The flag makes the first paragraph fill it
    // instead of adding a second one behind it.
    m_fresh = true;
    m_collapsed = false;
    m_lastParagraph = {};
    m_resources.clear(); // pictures are resources of their document
}

// Ends the edit block while the document is still here, then lets go of the cursors and the last
// paragraph that point into it. Nothing may be written after this until open() has run again.
std::unique_ptr<QTextDocument> MarkdownRichText::close()
{
    m_edit.endEditBlock();
    m_edit = QTextCursor();
    m_cursor = QTextCursor();
    m_lastParagraph = {};
    m_document = nullptr;
    return std::move(m_output);
}

void MarkdownRichText::title(const QString &text)
{
    QTextBlockFormat format;
    format.setTopMargin(0);
    format.setBottomMargin(18);
    format.setLineHeight(lineHeight, QTextBlockFormat::ProportionalHeight);
    format.setAlignment(Qt::AlignHCenter);
    beginParagraph(format);
    QTextCharFormat title = plainFormat(bodyFont, 24, Style::text);
    title.setFontWeight(QFont::Bold);
    appendText(inlineText(text), title);
    endParagraph();
}

void MarkdownRichText::add(const MarkdownBlock &b)
{
    block(b, topContext());
}

// Writes the notes from `from` up to but not including `to`, as a list numbered from `from` + 1: a
// batch that begins at index 40 starts with 41. The rule comes only before the batch that begins
// at 0, so a document without notes has none.
void MarkdownRichText::footnotes(const std::vector<MarkdownBlocks> &notes, std::size_t from, std::size_t to)
{
    if (from >= to)
        return;
    const Context top = topContext();
    if (from == 0)
        rule(top, true);
    MarkdownList list;
    list.ordered = true;
    list.start = int(from + 1);
    list.tight = true;
    list.items.assign(notes.begin() + std::ptrdiff_t(from), notes.begin() + std::ptrdiff_t(to));
    Context small = top;
    small.size = 9;
    small.color = Style::muted;
    // Every batch has the markers of the whole list, and runs on into the next without a gap.
    this->list(list, small, qint64(notes.size()));
    // list() has just set the spacing that ends a list. This puts back the 2 points that tight
    // items have between them, so the seam between batches does not show.
    if (to < notes.size())
        setSpacingAfterLastParagraph(2);
}

// Lends each stretch to `done` for the length of the call and destroys it afterwards, so `done`
// must not keep the reference. The other constructor hands over ownership.
MarkdownRichText::Stretches::Stretches(std::optional<QString> baseFolder, qreal width, qsizetype characters, Done done,
                                       const CancelToken &cancel)
    : Stretches(std::move(baseFolder), width, characters,
                Take([done = std::move(done)](std::unique_ptr<QTextDocument> stretch) { done(*stretch); }), cancel)
{}

MarkdownRichText::Stretches::Stretches(std::optional<QString> baseFolder, qreal width, qsizetype characters, Take take,
                                       const CancelToken &cancel)
    : m_rich(std::move(baseFolder), width)
    , m_characters(characters)
    , m_take(std::move(take))
{
    // render() does not run here, so the token is set directly for the writing methods to hear.
    m_rich.m_cancel = cancel;
}

// Must be called first, also when there is no title, because it opens the first document; block()
// and finish() write into that document.
void MarkdownRichText::Stretches::title(const std::optional<QString> &title)
{
    throwIfCancelled(m_rich.m_cancel);
    m_rich.open();
    if (title)
        m_rich.title(*title);
}

// The length is checked after the block is written, so a stretch may run past the limit. With a
// limit of 1000, a block that takes the count from 900 to 1300 ends a stretch of 1300, unless
// splitting within blocks is on.
void MarkdownRichText::Stretches::block(const MarkdownBlock &block)
{
    m_rich.add(block);
    // A heading stays with what follows it.
    if (block.kind != MarkdownBlock::Kind::heading && m_rich.m_document->characterCount() >= m_characters)
        cut();
}

void MarkdownRichText::Stretches::finish(const std::vector<MarkdownBlocks> &footnotes)
{
    // The notes are one list made in batches: a long list in one stretch would cost its
    // layout time that grows faster than its length.
    for (std::size_t from = 0; from < footnotes.size(); from += notesABatch) {
        // The first batch stays in the stretch that is open; only later batches may begin a new
        // one.
        if (from > 0 && m_rich.m_document->characterCount() >= m_characters)
            cut();
        m_rich.footnotes(footnotes, from, std::min(from + notesABatch, footnotes.size()));
    }
    // Runs even when the last block has just caused a cut, so the final stretch can be empty.
    // `take` is therefore called at least once.
    m_take(m_rich.close());
}

// The length is that of a single paragraph, and insertText() does the splitting; zero or less
// turns it off. The callback holds a plain pointer to this object, which must therefore stay in
// place while it is set.
void MarkdownRichText::Stretches::splitParagraphsAt(qsizetype characters)
{
    m_rich.m_pieceCharacters = characters;
    m_rich.m_handOver = [this] { cut(); };
}

// Unlike the length for paragraphs, this one is compared with the characters of the whole open
// document, so a short table late in a full stretch may be divided too.
void MarkdownRichText::Stretches::splitBlocksAt(qsizetype characters)
{
    m_rich.m_blockCharacters = characters;
    m_rich.m_handOver = [this] { cut(); };
}

// Opens the next document at once, so a method in the middle of a block can write on through
// m_cursor. Tables, lists and text blocks of the closed document must not be touched after this.
void MarkdownRichText::Stretches::cut()
{
    m_take(m_rich.close());
    m_rich.open();
}

// Paragraphs

QTextBlockFormat MarkdownRichText::paragraphStyle(const Context &c, qreal before, std::optional<qreal> after) const
{
    QTextBlockFormat format;
    // Paragraph margins are plain points, while table formats and tab positions are multiplied by
    // qtUnitsPerPoint(). Mixing the two shifts text against boxes.
    format.setLeftMargin(c.indent);
    format.setTextIndent(0);
    format.setTopMargin(before);
    format.setBottomMargin(after.value_or(c.spacingAfter));
    format.setLineHeight(lineHeight, QTextBlockFormat::ProportionalHeight);
    format.setAlignment(c.alignment);
    RichTextFormat::setBars(format, c.bars);
    return format;
}

// Fills the untouched block if there is one, else adds a new block behind the cursor. Without
// that, each document and each cell would begin with an empty line.
void MarkdownRichText::beginParagraph(const QTextBlockFormat &format)
{
    throwIfCancelled(m_cancel);
    if (m_fresh) {
        m_cursor.setBlockFormat(format);
        // collapse() gave this block a 1-point font. The new block format does not undo that, so
        // the character format is cleared as well.
        if (m_collapsed)
            m_cursor.setBlockCharFormat(QTextCharFormat());
        m_fresh = false;
        m_collapsed = false;
    } else {
        m_cursor.insertBlock(format, QTextCharFormat());
    }
    // Forgets the run before, or a paragraph that stays empty would take its font in
    // endParagraph().
    m_lastFormat = QTextCharFormat();
}

// Gives the paragraph's end the font and colour of its last run, so that Qt does not measure it
// with another font. Only these two are taken: a link target or a code background does not reach
// the end. After a picture nothing is set.
void MarkdownRichText::endParagraph()
{
    QTextCharFormat end;
    if (m_lastFormat.hasProperty(QTextFormat::FontFamilies) || m_lastFormat.hasProperty(QTextFormat::FontPointSize)) {
        end.setFont(m_lastFormat.font());
        end.setForeground(m_lastFormat.foreground());
    }
    m_cursor.mergeBlockCharFormat(end);
    m_lastParagraph = m_cursor.block();
}

// The first item makes the Qt list and the later ones join it through the shared handle. It works
// on the cursor's block, so the paragraph must have been begun.
void MarkdownRichText::attachToList(const Context &c)
{
    if (!c.list)
        return;
    if (c.list->list)
        c.list->list->add(m_cursor.block());
    else
        c.list->list = m_cursor.createList(c.list->format);
}

// Changes the bottom margin of a paragraph already written, without moving m_cursor. Enclosing
// blocks call it after their children, so the outermost one decides. Right after a box there is no
// last paragraph, and the box's own margin stands.
void MarkdownRichText::setSpacingAfterLastParagraph(qreal points)
{
    if (!m_lastParagraph.isValid())
        return;
    QTextBlockFormat change;
    change.setBottomMargin(points);
    QTextCursor(m_lastParagraph).mergeBlockFormat(change);
}

QTextTable *MarkdownRichText::insertTable(int rows, int columns, const QTextTableFormat &format)
{
    // A table inserted in an untouched block leaves that block empty in front of
    // it; it takes no room. After a paragraph the table goes right behind it.
    QTextTableFormat placed = format;
    if (m_fresh) {
        collapse();
    } else if (m_lastParagraph.isValid()) {
        // Qt drops a paragraph's spacing after when a table follows it.
        const qreal gap = m_lastParagraph.blockFormat().bottomMargin();
        // The lost spacing is added to the table's own top margin: a code box with 2 points on
        // top, behind a paragraph with 10 below, gets 12. The gap is also stored by itself, in
        // points.
        placed.setTopMargin(format.topMargin() + gap * TextPage::qtUnitsPerPoint());
        placed.setProperty(RichTextFormat::precedingGap, gap);
    }
    QTextTable *table = m_cursor.insertTable(rows, columns, placed);
    // The cursor's block is in the table now. Callers move to a cell and set m_fresh themselves
    // before they write, so that the cell's own empty block gets used.
    m_fresh = false;
    m_collapsed = false;
    return table;
}

// Moves to the block that Qt keeps behind a table. The next paragraph fills it; if another table
// follows instead, it stays there empty and collapsed.
void MarkdownRichText::leaveTable(QTextTable *table)
{
    m_cursor.setPosition(table->lastPosition() + 1);
    m_fresh = true;
    collapse();
}

// Shrinks an empty block that must exist next to a table. m_collapsed tells beginParagraph() to
// undo the tiny font if text does arrive.
void MarkdownRichText::collapse()
{
    m_cursor.setBlockFormat(RichTextFormat::collapsedBlock());
    QTextCharFormat tiny;
    tiny.setFontPointSize(1);
    m_cursor.setBlockCharFormat(tiny);
    m_collapsed = true;
}

// Writes a one-cell table and runs `body` to fill it. A body that returns true says that its
// content goes on in another box; one that returns nothing closes the box normally.
template <typename Body> void MarkdownRichText::box(const BoxSpec &spec, Body &&body)
{
    const qreal u = TextPage::qtUnitsPerPoint();
    QTextTableFormat format;
    format.setBorder(0);
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(0);
    format.setMargin(0);
    format.setLeftMargin(spec.marginLeft * u);
    format.setTopMargin(spec.openAbove ? 0 : spec.marginTop * u);
    format.setBottomMargin(spec.marginBottom * u);
    // Qt's fixed table width includes the table's left margin.
    format.setWidth(
        QTextLength(QTextLength::FixedLength, (spec.marginLeft + spec.contentWidth + 2 * spec.padding) * u));
    format.setAlignment(Qt::AlignLeft);
    format.setProperty(RichTextFormat::boxKind, int(spec.kind));
    RichTextFormat::setBars(format, spec.bars);
    QTextTable *table = insertTable(1, 1, format);
    ++m_held; // tables hold on to their document too
    // A guard, because a stop may throw out of the body and the count must fall back all the same;
    // otherwise no later block could be divided.
    const auto done = qScopeGuard([this] { --m_held; });

    QTextTableCell cell = table->cellAt(0, 0);
    QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
    cellFormat.setTopPadding(spec.openAbove ? 0 : spec.padding * u);
    cellFormat.setBottomPadding(spec.padding * u);
    cellFormat.setRightPadding(spec.padding * u);
    cellFormat.setLeftPadding(spec.padding * u);
    cellFormat.setBorder(0);
    if (spec.borderBottom > 0) {
        cellFormat.setBottomBorder(spec.borderBottom * u);
        cellFormat.setBottomBorderBrush(spec.borderColor);
        cellFormat.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    }
    if (spec.background.isValid())
        cellFormat.setBackground(spec.background);
    cell.setFormat(cellFormat);

    m_cursor = cell.firstCursorPosition();
    m_fresh = true;
    bool goesOn = false;
    if constexpr (std::is_same_v<decltype(body()), bool>)
        goesOn = body();
    else
        body();
    // This is known only after the body has run, so the formats already given to the table and its
    // cell are set a second time.
    if (goesOn) {
        // Open below: the next piece of the box follows without a seam.
        format.setBottomMargin(0);
        table->setFormat(format);
        cellFormat.setBottomPadding(0);
        cell.setFormat(cellFormat);
    }
    leaveTable(table);
    // The spacing after the box is its margin; its paragraphs keep theirs.
    m_lastParagraph = {};
}

// `held` is the number of holds the caller has taken itself. A code box at the top level counts 1
// and may go on; the same box inside a list counts 2 and may not, since the list around it would
// be torn.
bool MarkdownRichText::blockMayGoOn(int held) const
{
    return m_blockCharacters > 0 && m_handOver && m_held == held && m_document->characterCount() >= m_blockCharacters;
}

// Blocks

void MarkdownRichText::block(const MarkdownBlock &b, const Context &c)
{
    using Kind = MarkdownBlock::Kind;
    switch (b.kind) {
    case Kind::heading: {
        // The level is an index into headingSizes, so 0 becomes 1 and 9 becomes 6.
        const int level = std::clamp(b.level, 1, 6);
        Context heading = c;
        // Heading sizes are meant for 11-point text and shrink with the context: one of 22 points
        // becomes 18 in a 9-point footnote.
        heading.size = Style::headingSizes[level - 1] * c.size / 11;
        QTextBlockFormat format = paragraphStyle(c, level <= 2 ? 14 : 10, 6);
        format.setHeadingLevel(level); // kept with the next block on the page
        beginParagraph(format);
        InlineStyle style;
        style.bold = true;
        style.italic = level == 6;
        append(b.content, heading, style);
        endParagraph();
        break;
    }
    case Kind::paragraph:
        if (isLoneImage(b)) {
            figure(b.content.front(), c);
        } else {
            beginParagraph(paragraphStyle(c, 0, c.tight ? 2 : c.spacingAfter));
            append(b.content, c, {});
            endParagraph();
        }
        break;
    case Kind::code:
        code(b, c);
        break;
    case Kind::math: {
        QTextBlockFormat format = paragraphStyle(c, 2, 10);
        format.setAlignment(Qt::AlignHCenter);
        beginParagraph(format);
        // Displayed math is larger than math in a line. appendMath() adds a tenth more if the math
        // font is found, so 11 points become 12.65 and then about 13.9.
        appendMath(b.text, 1.15 * c.size, c.color);
        endParagraph();
        break;
    }
    case Kind::quote:
        quote(b, c);
        break;
    case Kind::list:
        list(b.list, c);
        break;
    case Kind::table:
        table(b.table, c);
        break;
    case Kind::definitions:
        definitions(b, c);
        break;
    case Kind::lines: {
        // All the lines share one paragraph with separators between them, so the spacing after
        // comes once, below the last line.
        beginParagraph(paragraphStyle(c, 0, c.spacingAfter));
        const QTextCharFormat separator = plainFormat(bodyFont, c.size, c.color);
        for (std::size_t i = 0; i < b.lines.size(); ++i) {
            if (i > 0)
                appendText(QStringLiteral("\u2028"), separator);
            append(b.lines[i], c, {});
        }
        endParagraph();
        break;
    }
    case Kind::rule:
        rule(c, false);
        break;
    }
}

void MarkdownRichText::figure(const MarkdownInline &image, const Context &c)
{
    Context centred = c;
    centred.alignment = Qt::AlignHCenter;
    const Picture picture = this->image(image.source(), image.alt(), centred);
    QTextBlockFormat format = paragraphStyle(c, 0, c.spacingAfter);
    format.setAlignment(Qt::AlignHCenter);
    // A caption needs a picture that was loaded. Otherwise the placeholder already shows the alt
    // text, and a caption would repeat it.
    const bool caption = picture.attachment && !MarkdownInline::plainText(image.alt()).isEmpty();
    if (caption)
        format.setBottomMargin(4);
    beginParagraph(format);
    appendPicture(picture);
    endParagraph();
    if (caption) {
        Context small = c;
        small.size = 0.9 * c.size;
        small.color = Style::muted;
        small.alignment = Qt::AlignHCenter;
        format.setBottomMargin(c.spacingAfter);
        beginParagraph(format);
        InlineStyle italic;
        italic.italic = true;
        append(image.alt(), small, italic);
        endParagraph();
    }
}

// Each source line is a paragraph of its own in a shaded box. The outer loop makes one box per
// document the code runs through, normally just one.
void MarkdownRichText::code(const MarkdownBlock &b, const Context &c)
{
    BoxSpec spec(RichTextFormat::Box::code);
    spec.background = Style::codeBackground;
    spec.padding = 8;
    spec.marginLeft = c.indent;
    spec.marginTop = 2;
    spec.marginBottom = c.tight ? 4 : 10;
    // The 16 is the padding on both sides: at a width of 468 without indent the content gets 452,
    // and the whole box is 468 again.
    spec.contentWidth = std::max<qreal>(20, c.width - c.indent - 16);
    spec.bars = c.bars;

    QString text = b.text;
    text.replace(u'\t', QStringLiteral("    "));
    // With a space in it, an empty code block still holds a run in the code font and keeps the
    // height of one line.
    if (text.isEmpty())
        text = QStringLiteral(" ");
    // A top-level box may go on in the next document; one inside a list may not.
    QStringTokenizer lines(text, u'\n');
    // The iterator lives outside the box, so the next box starts at the line where the last one
    // stopped. The tokenizer only views `text`, which must not change from here on.
    auto line = lines.begin();
    while (line != lines.end()) {
        box(spec, [&] {
            QTextBlockFormat format;
            format.setLeftMargin(0);
            format.setTopMargin(0);
            format.setBottomMargin(0);
            format.setLineHeight(105, QTextBlockFormat::ProportionalHeight);
            format.setAlignment(c.alignment);
            RichTextFormat::setBars(format, c.bars);
            const QTextCharFormat run = plainFormat(codeFont, c.size * 9 / 11, Style::text);
            while (line != lines.end()) {
                beginParagraph(format);
                QString piece = (*line).toString();
                piece.remove(u'\r');
                appendText(inlineText(piece), run);
                endParagraph();
                ++line;
                // The 1 is the hold of the box itself. It is asked only while a line is left, so
                // no empty box is opened in the next document.
                if (line != lines.end() && blockMayGoOn(1))
                    return true;
            }
            return false;
        });
        // The document is handed over only once box() has returned, because box() still changes
        // its table after the body ends.
        if (line != lines.end()) {
            m_handOver();
            spec.openAbove = true;
        }
    }
}

void MarkdownRichText::quote(const MarkdownBlock &b, const Context &c)
{
    // A bar of 3 points and 12 of padding on the left. Quotes are not boxes (nested boxes cost
    // Qt's table layout twice the work at every level): their paragraphs are indented and
    // carry the bar, which the printer draws.
    Context inner = c;
    // A quote at indent 0 has its bar at 0 and its text at 15; a quote inside it has the bar at 15
    // and the text at 30, and its paragraphs carry both bars.
    inner.indent = c.indent + 3 + 12;
    inner.color = Style::muted;
    inner.tight = false;
    // Every quote takes a new number, so two quotes in a row do not have the same bar.
    inner.bars.append({++m_quotes, c.indent, 3, Style::rule});
    for (const MarkdownBlock &child : b.children)
        block(child, inner);
    setSpacingAfterLastParagraph(c.tight ? 2 : 8);
}

void MarkdownRichText::definitions(const MarkdownBlock &b, const Context &c)
{
    for (const MarkdownDefinition &entry : b.definitions) {
        beginParagraph(paragraphStyle(c, 0, 2));
        InlineStyle bold;
        bold.bold = true;
        append(entry.term, c, bold);
        endParagraph();
        for (const MarkdownBlocks &definition : entry.definitions) {
            Context inner = c;
            inner.indent = c.indent + 24;
            // A definition of one block is set tight, with 2 points below a plain paragraph;
            // several blocks keep the normal spacing so they can be told apart.
            inner.tight = definition.size() == 1;
            for (const MarkdownBlock &child : definition)
                block(child, inner);
        }
        // Sets the gap between entries. For the last entry it is replaced by the context's spacing
        // after the loop.
        setSpacingAfterLastParagraph(6);
    }
    setSpacingAfterLastParagraph(c.spacingAfter);
}

// The line is the bottom border of an otherwise plain box. The short form, used above the
// footnotes, takes 0.3 of the room: 140.4 points out of 468.
void MarkdownRichText::rule(const Context &c, bool isShort)
{
    BoxSpec spec(RichTextFormat::Box::rule);
    spec.borderBottom = 0.75;
    spec.borderColor = Style::rule;
    spec.marginLeft = c.indent;
    spec.marginTop = 6;
    spec.marginBottom = 12;
    spec.contentWidth = std::max<qreal>(20, (c.width - c.indent) * (isShort ? 0.3 : 1));
    spec.bars = c.bars;
    box(spec, [&] {
        QTextBlockFormat format;
        format.setTopMargin(0);
        format.setBottomMargin(0);
        format.setLineHeight(lineHeight, QTextBlockFormat::ProportionalHeight);
        format.setAlignment(c.alignment);
        RichTextFormat::setBars(format, c.bars);
        beginParagraph(format);
        // The cell needs some text to have a defined height; at 2 points it stays low and the
        // border sits close below the top margin.
        appendText(QStringLiteral("\u00A0"), plainFormat(bodyFont, 2, c.color));
        endParagraph();
    });
}

// Markers are written as text between two tabs, and the Qt list only groups the paragraphs that
// have one. Later blocks of an item are set to the same indent but do not join the list.
// `widestNumber` makes room for numbers beyond this part of the list, as the footnote batches
// need.
void MarkdownRichText::list(const MarkdownList &l, const Context &c, qint64 widestNumber)
{
    using RichTextFormat::Marker;
    // Lists hold on to their document: no paragraph in them goes on in another.
    ++m_held;
    const auto done = qScopeGuard([this] { --m_held; });
    const int depth = c.listDepth;
    auto handle = std::make_shared<ListHandle>();
    // Turns off Qt's own marker and indent, which would come on top of the written ones. The kind
    // of marker and the first number are kept as properties.
    handle->format.setStyle(QTextListFormat::ListStyleUndefined);
    handle->format.setIndent(0);
    // The bullets repeat every three levels, so depth 3 has a disc again. Numbered lists around a
    // list count towards its depth as well.
    const Marker marker =
        l.ordered ? Marker::decimal : std::array{Marker::disc, Marker::circle, Marker::square}[depth % 3];
    handle->format.setProperty(RichTextFormat::listMarker, int(marker));
    handle->format.setProperty(RichTextFormat::listStart, l.start);

    const qint64 count = qint64(l.items.size());
    qreal markerWidth = 12;
    if (l.ordered) {
        // Five items from 8 end at 12: three characters with the dot, so 3 × 11 × 0.6 = 19.8
        // points at size 11. One-digit numbers would need 13.2 and get the minimum of 16.
        const qint64 widest = std::max(widestNumber, qint64(l.start) + std::max<qint64>(count - 1, 0));
        const qsizetype characters = QString::number(widest).size() + 1;
        markerWidth = std::max<qreal>(16, characters * c.size * 0.6);
    }
    // Numbers end at this tab, so their dots line up, and the text starts 8 points further.
    // Bullets at indent 0 end at 12 with the text at 20.
    const qreal markerTab = c.indent + markerWidth;
    const qreal contentIndent = markerTab + 8;
    const qreal after = l.tight ? 2 : 6;

    Context item = c;
    item.indent = contentIndent;
    item.listDepth = depth + 1;
    item.list = handle;
    item.spacingAfter = after;
    item.tight = l.tight;

    const qreal u = TextPage::qtUnitsPerPoint();
    QTextBlockFormat format = paragraphStyle(c, 0, after);
    format.setLeftMargin(contentIndent);
    // Pulls the first line back to 0, from where the two tabs place the marker and the text.
    // Wrapped lines begin at the left margin, right under the text.
    format.setTextIndent(-contentIndent);
    format.setProperty(RichTextFormat::markerIndent, c.indent);
    format.setTabPositions({QTextOption::Tab(markerTab * u, QTextOption::RightTab),
                            QTextOption::Tab(contentIndent * u, QTextOption::LeftTab)});
    const QTextCharFormat markerFormat = plainFormat(bodyFont, c.size, c.color);

    for (qint64 i = 0; i < count; ++i) {
        if (i > 0 && blockMayGoOn(1)) {
            // The list goes on in the next document, numbered on.
            m_handOver();
            // The old Qt list went away with its document. With no list in the handle,
            // attachToList() makes a new one from the format, which now starts at this item's
            // number.
            handle->list = nullptr;
            handle->format.setProperty(RichTextFormat::listStart, int(l.start + i));
        }
        const MarkdownBlocks &blocks = l.items[std::size_t(i)];
        const QString label = l.ordered ? QString::number(qint64(l.start) + i) + u'.'
                                        : QString::fromUtf16(Style::bullets[std::size_t(depth % 3)]);
        QTextBlockFormat itemFormat = format;
        // The label and its two tabs: "12." has a marker length of 5. It must match the text
        // appended below.
        itemFormat.setProperty(RichTextFormat::markerLength, int(label.size() + 2));
        beginParagraph(itemFormat);
        attachToList(item);
        appendText(u'\t' + label + u'\t', markerFormat);
        std::size_t first = 0;
        // Only a leading paragraph shares the line with the marker. If the item is empty or begins
        // with a lone picture, code or another block, the marker stands in a paragraph of its own.
        if (!blocks.empty() && blocks.front().kind == MarkdownBlock::Kind::paragraph && !isLoneImage(blocks.front())) {
            append(blocks.front().content, item, {});
            first = 1;
        }
        endParagraph();
        for (std::size_t j = first; j < blocks.size(); ++j)
            block(blocks[j], item);
    }
    // The end of the list takes the spacing of the text around it in place of the item spacing. In
    // a nested list the outer one sets it again if nothing follows.
    setSpacingAfterLastParagraph(c.tight ? 2 : c.spacingAfter);
}

void MarkdownRichText::table(const MarkdownTable &t, const Context &c)
{
    const qreal small = 0.95 * c.size;
    if (t.caption) {
        Context caption = c;
        caption.size = small;
        caption.color = Style::muted;
        caption.alignment = Qt::AlignHCenter;
        QTextBlockFormat format = paragraphStyle(caption, 4, 4);
        beginParagraph(format);
        InlineStyle italic;
        italic.italic = true;
        append(*t.caption, caption, italic);
        endParagraph();
    }

    const int columns = int(t.alignments.size());
    bool showHeader = false;
    // A header with only empty cells is left out. If it is shown, it is row 0 and the body rows
    // move down by one.
    if (t.header)
        showHeader =
            std::any_of(t.header->begin(), t.header->end(), [](const MarkdownInlines &cell) { return !cell.empty(); });
    const int rows = int(t.rows.size()) + (showHeader ? 1 : 0);
    if (columns == 0 || rows == 0)
        return;

    QTextTableFormat format;
    format.setBorder(0);
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(0);
    format.setMargin(0);
    const qreal u = TextPage::qtUnitsPerPoint();
    format.setLeftMargin(c.indent * u);
    format.setAlignment(Qt::AlignLeft);
    format.setHeaderRowCount(showHeader ? 1 : 0);
    RichTextFormat::setBars(format, c.bars);
    if (t.widths) {
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        QList<QTextLength> constraints;
        for (int column = 0; column < columns; ++column) {
            // Widths are shares of the whole, so 0.25 becomes 25 percent. Columns without a given
            // width are left for Qt to size.
            if (std::size_t(column) < t.widths->size())
                constraints.append(QTextLength(QTextLength::PercentageLength, (*t.widths)[std::size_t(column)] * 100));
            else
                constraints.append(QTextLength());
        }
        format.setColumnWidthConstraints(constraints);
    } else {
        // Sized by content: no column breaks a word while another has room to spare.
        MarkdownTableWidths::Measure measure;
        measure.available = std::max<qreal>(40, c.width - c.indent);
        measure.size = small;
        // The left and right cell padding of 7 points each, set further down; the two places must
        // agree.
        measure.padding = 14;
        QList<QTextLength> constraints;
        for (const qreal width : MarkdownTableWidths::columns(t, measure))
            constraints.append(QTextLength(QTextLength::FixedLength, width * u));
        format.setColumnWidthConstraints(constraints);
    }
    // Rows are added in batches as they are filled: a stop is heard between them, where Qt
    // would make a huge table in one call.
    constexpr int rowBatch = 64;
    QTextTable *table = insertTable(std::min(rows, rowBatch), columns, format);
    ++m_held;
    const auto done = qScopeGuard([this] { --m_held; });

    int first = 0; // the row of the table that is the first of the current piece
    for (int row = 0; row < rows; ++row) {
        throwIfCancelled(m_cancel);
        // Asked only past the first row of a piece, so each piece has at least one. Rows made
        // ahead but not filled are removed: stopping at row 70 of the first piece, with 128 rows
        // made, takes away 58.
        if (row > first && blockMayGoOn(1)) {
            // The table goes on in the next document with the same columns.
            if (table->rows() > row - first)
                table->removeRows(row - first, table->rows() - (row - first));
            // leaveTable() still needs the old table, so it comes before the hand-over; afterwards
            // `table` must be set anew before it is used.
            leaveTable(table);
            m_handOver();
            // The header row stayed in the first piece, so this one has none to repeat.
            format.setHeaderRowCount(0);
            first = row;
            table = insertTable(std::min(rows - row, rowBatch), columns, format);
        }
        // All rows made so far are filled. A table of 200 rows grows by 64, 64, 64 and 8.
        if (row - first == table->rows())
            table->appendRows(std::min(rowBatch, rows - row));
        const bool header = showHeader && row == 0;
        const std::vector<MarkdownInlines> &cells =
            header ? *t.header : t.rows[std::size_t(row - (showHeader ? 1 : 0))];
        for (int column = 0; column < columns; ++column) {
            QTextTableCell cell = table->cellAt(row - first, column);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setTopPadding(4 * u);
            cellFormat.setBottomPadding(4 * u);
            cellFormat.setLeftPadding(7 * u);
            cellFormat.setRightPadding(7 * u);
            cellFormat.setBorder(0);
            cellFormat.setBottomBorder((header ? 1 : 0.5) * u);
            cellFormat.setBottomBorderBrush(header ? Style::text : Style::rule);
            cellFormat.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            if (header)
                cellFormat.setBackground(Style::headerBackground);
            cell.setFormat(cellFormat);

            Context inner = c;
            inner.indent = 0;
            inner.size = small;
            inner.alignment = cellAlignment(t.alignments[std::size_t(column)]);
            m_cursor = cell.firstCursorPosition();
            m_fresh = true;
            QTextBlockFormat paragraph = paragraphStyle(inner, 0, 0);
            beginParagraph(paragraph);
            const int before = m_cursor.position();
            // A row with fewer cells than columns is filled up with blanks; cells beyond the last
            // column are left out.
            if (std::size_t(column) < cells.size()) {
                InlineStyle style;
                style.bold = header;
                append(cells[std::size_t(column)], inner, style);
            }
            // Compares positions and not the cell's inlines, because these may produce no text.
            // The space gives the empty cell a run in the table's font, and with it a normal
            // height.
            if (m_cursor.position() == before)
                appendText(QStringLiteral(" "), plainFormat(bodyFont, small, c.color));
            endParagraph();
        }
    }
    leaveTable(table);
    beginParagraph(paragraphStyle(c, 0, c.tight ? 2 : 6));
    // No text is written here, so the format is set by hand for endParagraph() to give the empty
    // paragraph a 4-point font. The paragraph carries the spacing after the table, and enclosing
    // blocks can change it.
    m_lastFormat = plainFormat(bodyFont, 4, c.color);
    endParagraph();
}

// Inline runs

QTextCharFormat MarkdownRichText::plainFormat(const QString &fontName, qreal size, const QColor &color)
{
    QTextCharFormat format;
    // The code font is known by its name and asks for the monospace role; the math font counts as
    // body. All font properties are set, which leaves none to the document's default font.
    format.setFont(
        FontTable::font(fontName, size, fontName == codeFont ? FontTable::Role::monospace : FontTable::Role::body),
        QTextCharFormat::FontPropertiesAll);
    format.setForeground(color);
    return format;
}

QTextCharFormat MarkdownRichText::attributes(const Context &c, const InlineStyle &style)
{
    // Flags take the low four bits, the colour 24 bits above them without its alpha, and the size
    // in hundredths of a point the upper half: 11 points are 1100. Anything new that changes the
    // cached format must enter the key or be applied after the lookup.
    const quint64 key = (quint64(qRound(c.size * 100)) << 32) | (quint64(c.color.rgba() & 0xFFFFFF) << 4)
                        | (style.bold ? 1 : 0) | (style.italic ? 2 : 0) | (style.code ? 4 : 0)
                        | (style.link.isEmpty() ? 0 : 8);
    auto found = m_formats.constFind(key);
    QTextCharFormat format;
    if (found != m_formats.constEnd()) {
        format = *found;
    } else {
        const qreal size = style.code ? 0.9 * c.size : c.size;
        format = plainFormat(style.code ? codeFont : bodyFont, size, style.link.isEmpty() ? c.color : Style::link);
        if (style.bold)
            format.setFontWeight(QFont::Bold);
        if (style.italic)
            format.setFontItalic(true);
        m_formats.insert(key, format);
    }
    // Strike and link target are put on the copy after caching. The key knows only whether there
    // is a link, so a cached target would turn up under other links.
    if (style.strike)
        format.setFontStrikeOut(true);
    if (!style.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(style.link);
    }
    return format;
}

void MarkdownRichText::appendText(const QString &text, const QTextCharFormat &format)
{
    if (text.isEmpty())
        return;
    if ((++m_steps & 255) == 0)
        throwIfCancelled(m_cancel); // a long paragraph holds many runs
    insertText(text, format);
    m_lastFormat = format;
}

// Writes one run and, if splitting is on, divides an overlong paragraph at spaces. Each turn ends
// a piece, hands over the document and goes on in the first block of the next one.
void MarkdownRichText::insertText(const QString &text, const QTextCharFormat &format)
{
    // Asked again on every turn, since the cursor is then in another document. Headings stay
    // whole, and so do paragraphs with a text indent, the form of list items.
    const auto splits = [&] {
        // Qt knows the tables of an open edit block only once it ends: count them ourselves.
        if (m_pieceCharacters <= 0 || m_held > 0)
            return false;
        const QTextBlockFormat block = m_cursor.blockFormat();
        return block.headingLevel() == 0 && block.textIndent() == 0;
    };
    qsizetype from = 0;
    while (splits()) {
        // The piece ends after the first space past its length.
        const qsizetype room = m_pieceCharacters - (m_cursor.block().length() - 1);
        // The block's length counts its separator, hence the 1 taken off. With pieces of 10 and 4
        // characters already there, 6 are left, so the search starts at index 5: a space there
        // ends the piece at exactly 10. If the paragraph is already too long, the next space is
        // taken.
        const qsizetype space = text.indexOf(u' ', from + std::max<qsizetype>(0, room - 1));
        // Without a space the rest goes in whole and the piece grows past its length; a later run
        // of the paragraph may still divide it.
        if (space < 0)
            break;
        m_cursor.insertText(text.mid(from, space + 1 - from), format);
        from = space + 1;
        // Read before the piece's own format is merged in, so that the rest keeps the original
        // bottom margin for its real end.
        QTextBlockFormat next = m_cursor.blockFormat();
        next.setTopMargin(0);
        next.setProperty(RichTextFormat::continuedBelow, false);
        QTextBlockFormat piece;
        piece.setBottomMargin(0);
        piece.setProperty(RichTextFormat::continuedBelow, true);
        // The piece's margin is set to 0 at the cut; the spacing of the whole paragraph is kept
        // here.
        piece.setProperty(RichTextFormat::wholeSpacingAfter, next.bottomMargin());
        m_cursor.mergeBlockFormat(piece);
        m_handOver();
        // Does by hand what beginParagraph() does for a fresh block. If m_fresh stayed set, the
        // next paragraph would take over this block and its format.
        m_cursor.setBlockFormat(next);
        m_fresh = false;
        m_collapsed = false;
    }
    // Nothing is left if the cut fell behind the last character; later runs then go into the block
    // just opened.
    if (from < text.size())
        m_cursor.insertText(from == 0 ? text : text.mid(from), format);
}

void MarkdownRichText::appendMath(const QString &tex, qreal size, const QColor &color)
{
    QTextCharFormat format;
    // Without the math font the body font in italics stands in, at the plain size.
    if (!FontTable::family(mathFont).isEmpty()) {
        format = plainFormat(mathFont, 1.1 * size, color);
    } else {
        format = plainFormat(bodyFont, size, color);
        format.setFontItalic(true);
    }
    appendText(inlineText(MarkdownMath::unicode(tex)), format);
}

// Walks the inlines and goes down into nested ones with a copy of the style, so bold inside
// emphasis gives both and the text after it has neither.
void MarkdownRichText::append(const MarkdownInlines &inlines, const Context &c, const InlineStyle &style)
{
    using Kind = MarkdownInline::Kind;
    for (const MarkdownInline &i : inlines) {
        switch (i.kind) {
        case Kind::text:
            appendText(inlineText(i.text), attributes(c, style));
            break;
        case Kind::emphasis: {
            InlineStyle inner = style;
            inner.italic = true;
            append(i.children, c, inner);
            break;
        }
        case Kind::strong: {
            InlineStyle inner = style;
            inner.bold = true;
            append(i.children, c, inner);
            break;
        }
        case Kind::strikethrough: {
            InlineStyle inner = style;
            inner.strike = true;
            append(i.children, c, inner);
            break;
        }
        case Kind::code: {
            InlineStyle inner = style;
            inner.code = true;
            QTextCharFormat format = attributes(c, inner);
            format.setBackground(Style::codeBackground);
            appendText(inlineText(i.text), format);
            break;
        }
        case Kind::math:
            appendMath(i.text, c.size, c.color);
            break;
        case Kind::link: {
            const QUrl url(i.url());
            // A target that fails these tests loses only the link: its text is still written, in
            // the surrounding style. A relative target such as "notes.md" has no scheme and ends
            // up here.
            if (MarkdownHTML::isSafe(i.url()) && url.isValid() && !url.scheme().isEmpty()) {
                InlineStyle inner = style;
                inner.link = i.url();
                append(i.content(), c, inner);
            } else {
                append(i.content(), c, style);
            }
            break;
        }
        case Kind::image:
            appendPicture(image(i.source(), i.alt(), c));
            break;
        case Kind::footnote: {
            QTextCharFormat format = plainFormat(bodyFont, 0.7 * c.size, c.color);
            // Qt's offset is a share of the run's font height, about 1.15 × its size.
            format.setBaselineOffset(0.35 / (0.7 * 1.15) * 100);
            // The same rise in points, 3.85 at size 11, beside Qt's share of about 43.5 percent. A
            // change to one needs the other.
            format.setProperty(RichTextFormat::raise, 0.35 * c.size);
            appendText(QString::number(i.number), format);
            break;
        }
        case Kind::lineBreak:
            appendText(QStringLiteral("\u2028"), attributes(c, style));
            break;
        case Kind::softBreak:
            appendText(QStringLiteral(" "), attributes(c, style));
            break;
        }
    }
}

// Returns either a sized picture, with `attachment` set, or a placeholder with its text format;
// appendPicture() looks at the flag to choose.
MarkdownRichText::Picture MarkdownRichText::image(const QString &source, const MarkdownInlines &alt, const Context &c)
{
    Picture picture;
    if (const auto path = MarkdownImages::localURL(source, m_baseFolder)) {
        if (const auto file = MarkdownImages::load(*path)) {
            // Pixels become points through the file's resolution: 1440 pixels at 144 per inch are
            // 720 points. Without a usable resolution a pixel counts as one point.
            const qreal width = file->pixels.width() * 72.0 / (file->dpiX > 0 ? file->dpiX : 72.0);
            const qreal height = file->pixels.height() * 72.0 / (file->dpiY > 0 ? file->dpiY : 72.0);
            if (width > 0 && height > 0) {
                const qreal available = std::max<qreal>(40, c.width - c.indent - 16);
                // Pictures are shrunk to the free width and to 380 points of height, but not
                // enlarged. With 452 points free, 720 × 360 becomes 452 × 226.
                const qreal scale = std::min({available / width, qreal(1), 380 / height});
                // A picture used twice in a document is stored once. The map is emptied in open(),
                // so each document numbers its pictures from 1 and holds its own.
                QString name = m_resources.value(*path);
                if (name.isEmpty()) {
                    name = QStringLiteral("tovi-picture:%1").arg(m_resources.size() + 1);
                    m_document->addResource(QTextDocument::ImageResource, QUrl(name), file->bytes);
                    m_resources.insert(*path, name);
                }
                picture.attachment = true;
                picture.name = name;
                picture.width = width * scale;
                picture.height = height * scale;
                return picture;
            }
        }
    }
    // Reached if the path is not resolved, the file does not load or a side is zero. The alt text
    // stands in brackets, or "[image]" if there is none.
    const QString text = MarkdownInline::plainText(alt);
    picture.placeholder = u'[' + (text.isEmpty() ? QStringLiteral("image") : inlineText(text)) + u']';
    Context muted = c;
    muted.color = Style::muted;
    InlineStyle italic;
    italic.italic = true;
    picture.format = attributes(muted, italic);
    return picture;
}

void MarkdownRichText::appendPicture(const Picture &picture)
{
    if (!picture.attachment) {
        appendText(picture.placeholder, picture.format);
        return;
    }
    const qreal u = TextPage::qtUnitsPerPoint();
    QTextImageFormat format;
    format.setName(picture.name);
    format.setWidth(picture.width * u);
    format.setHeight(picture.height * u);
    m_cursor.insertImage(format);
    // Keeps endParagraph() from giving a paragraph that ends in a picture the font of the text
    // before it.
    m_lastFormat = QTextCharFormat();
}

} // namespace tovi
