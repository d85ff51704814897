/*
 * Renders a parsed Markdown document as HTML, either as a bare body or as a full page with its own
 * style sheet. Output is appended to a caller's string while the block, table and inline functions
 * call each other down the tree. A page can be written in pieces: beginPage, pageBlock for each
 * top-level block, then endPage, which adds the footnotes. Between blocks takeFinished may hand
 * over what is ready, and a spill callback can empty the string in the middle of a block. The
 * object therefore counts the characters already gone, so that its stored positions stay
 * comparable.
 */
#include "Convert/Markdown/MarkdownHTML.h"

#include "Convert/Markdown/MarkdownMath.h"
#include "Foundation/XmlEscape.h"

#include <cmath>
#include <utility>

namespace tovi {

namespace {

// Goes into the page unescaped and is read as Latin-1, so it must stay within that character set
// and must not contain a closing style tag. Colours are custom properties, which lets the dark
// scheme swap them in one rule. Class names here have to match those the append functions write.
const char *const styleSheet =
    ":root { color-scheme: light dark; --text: #1d1d1f; --muted: #6e6e73; --rule: #d2d2d7; --code: #f5f5f7; --link: "
    "#0066cc; }\n"
    "@media (prefers-color-scheme: dark) { :root { --text: #f5f5f7; --muted: #a1a1a6; --rule: #424245; --code: "
    "#2c2c2e; --link: #2997ff; } }\n"
    "body { font: 16px/1.6 -apple-system, BlinkMacSystemFont, \"Helvetica Neue\", Helvetica, Arial, sans-serif; color: "
    "var(--text); max-width: 46em; margin: 0 auto; padding: 2em 1.25em 4em; }\n"
    "h1, h2, h3, h4, h5, h6 { line-height: 1.25; margin: 1.6em 0 0.6em; }\n"
    "h1 { font-size: 2em; } h2 { font-size: 1.5em; } h3 { font-size: 1.25em; } h4 { font-size: 1.05em; }\n"
    "h1.title { margin-top: 0; text-align: center; }\n"
    "a { color: var(--link); }\n"
    "p, ul, ol, dl, pre, blockquote, table, figure { margin: 0 0 1em; }\n"
    "code, pre { font-family: ui-monospace, Menlo, Consolas, monospace; font-size: 0.875em; }\n"
    "code { background: var(--code); border-radius: 4px; padding: 0.1em 0.35em; }\n"
    "pre { background: var(--code); border-radius: 8px; padding: 0.85em 1em; overflow-x: auto; line-height: 1.45; }\n"
    "pre code { background: none; padding: 0; font-size: 1em; }\n"
    "blockquote { border-left: 4px solid var(--rule); color: var(--muted); margin-left: 0; padding: 0 1em; }\n"
    "table { border-collapse: collapse; margin-left: auto; margin-right: auto; }\n"
    "caption { font-style: italic; color: var(--muted); padding-bottom: 0.4em; }\n"
    "th, td { border-bottom: 1px solid var(--rule); padding: 0.35em 0.8em; vertical-align: top; text-align: left; }\n"
    "thead th { border-bottom: 2px solid var(--text); }\n"
    "hr { border: none; border-top: 1px solid var(--rule); margin: 2em 0; }\n"
    "img { max-width: 100%; height: auto; }\n"
    "figure { text-align: center; } figcaption { font-style: italic; color: var(--muted); margin-top: 0.4em; }\n"
    "dt { font-weight: 600; } dd { margin: 0 0 0.6em 1.5em; }\n"
    ".line-block { margin: 0 0 1em; }\n"
    ".math { font-family: \"Times New Roman\", Times, serif; font-style: italic; }\n"
    ".math.display { text-align: center; font-size: 1.15em; }\n"
    ".footnotes { font-size: 0.9em; color: var(--muted); margin-top: 3em; }\n"
    ".footnote-ref { text-decoration: none; }";

void appendNumber(QString &out, long long n)
{
    out += QString::number(n);
}

// Space and the controls below it, DEL and the C1 controls, and Unicode white space. The zero
// width space and the byte order mark are named separately because QChar::isSpace does not count
// them.
bool isControlOrSpace(char32_t c)
{
    return c < 0x21 || (c >= 0x7F && c <= 0x9F) || QChar::isSpace(c) || c == 0x200B || c == 0xFEFF;
}

// The attribute comes with its leading space, so it can be put straight after a tag name; no
// alignment gives an empty string and leaves the tag bare.
QLatin1String alignmentAttribute(MarkdownAlignment alignment)
{
    switch (alignment) {
    case MarkdownAlignment::none:
        return QLatin1String("");
    case MarkdownAlignment::left:
        return QLatin1String(" style=\"text-align: left\"");
    case MarkdownAlignment::center:
        return QLatin1String(" style=\"text-align: center\"");
    case MarkdownAlignment::right:
        return QLatin1String(" style=\"text-align: right\"");
    }
    return QLatin1String("");
}

} // namespace

MarkdownHTML::MarkdownHTML(ImageSource imageSource)
    : m_imageSource(std::move(imageSource))
{}

// Uses a fresh renderer, so the record of footnotes already referred to starts out empty for this
// document.
QString MarkdownHTML::page(const MarkdownDocument &document, const QString &fallbackTitle)
{
    MarkdownHTML renderer;
    QString out;
    renderer.beginPage(out, document.title, fallbackTitle);
    for (const MarkdownBlock &block : document.blocks)
        renderer.pageBlock(out, block);
    renderer.endPage(out, document);
    return out;
}

// The fallback title fills only the title element; the visible heading appears just when the
// document has a title of its own. beginBody runs last because it records where the body starts in
// `out`. From here on the caller should remove text through takeFinished, as clearing the string
// itself would put the stored positions out of step.
void MarkdownHTML::beginPage(QString &out, const std::optional<QString> &title, const QString &fallbackTitle)
{
    out += QLatin1String("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n<title>");
    appendXmlEscaped(out, title ? *title : fallbackTitle);
    out += QLatin1String("</title>\n<style>\n");
    out += QLatin1String(styleSheet);
    out += QLatin1String("\n</style>\n</head>\n<body>\n");
    beginBody(out, title);
}

// m_page marks the one string that may be spilled, and only while a block is being written.
// Strings built on the side never match it, and footnotes, written later by endPage, are not
// spilled either.
void MarkdownHTML::pageBlock(QString &out, const MarkdownBlock &block)
{
    m_page = &out;
    bodyBlock(out, block);
    m_page = nullptr;
}

// `characters` is a threshold and not a limit: it is tested after an inline is complete, so a
// piece can be longer. A code block has no inlines and stays whole in the output string.
void MarkdownHTML::spillInlines(Spill spill, qsizetype characters)
{
    m_spill = std::move(spill);
    m_spillCharacters = characters;
}

// Takes the footnotes from `document`; its blocks are not read again, as they have already been
// written through pageBlock.
void MarkdownHTML::endPage(QString &out, const MarkdownDocument &document)
{
    endBody(out, document);
    out += QLatin1String("\n</body>\n</html>\n");
}

QString MarkdownHTML::takeFinished(QString &out)
{
    // Until a second block, endBody may still take back the line feed before the first.
    if (m_blockCount < 2)
        return {};
    // Adding the length before the string is handed over keeps m_taken + out.size() equal to
    // everything written, which is what endBody compares with its stored positions.
    m_taken += out.size();
    return std::exchange(out, QString());
}

// Returns false when the URL's scheme is javascript, vbscript, data or file, in any letter case. A
// URL without a scheme passes, an empty one included. For example "Java script:x" is reduced to
// "Javascript:", lowered and refused, while "a/b:c" stops at the slash, has no scheme and passes.
bool MarkdownHTML::isSafe(const QString &url)
{
    // Browsers ignore control characters and white space in a scheme; so does this test.
    QString cleaned;
    cleaned.reserve(url.size());
    for (qsizetype i = 0; i < url.size(); ++i) {
        char32_t c = url[i].unicode();
        // A surrogate pair is copied whole and untested, since its halves mean nothing to the
        // character test; the extra increment skips the second half.
        if (url[i].isHighSurrogate() && i + 1 < url.size() && url[i + 1].isLowSurrogate()) {
            cleaned += url[i];
            cleaned += url[++i];
            continue;
        }
        if (!isControlOrSpace(c))
            cleaned += url[i];
        if (c == u':' || c == u'/' || c == u'#' || c == u'?')
            break; // the scheme candidate ends here
    }
    qsizetype end = 0;
    while (end < cleaned.size() && cleaned[end] != u':' && cleaned[end] != u'/' && cleaned[end] != u'#'
           && cleaned[end] != u'?')
        ++end;
    // The loop above stops at the first delimiter. If that is not a colon, or there is none, the
    // text is a relative path, a query or a fragment and names no scheme.
    if (end >= cleaned.size() || cleaned[end] != u':')
        return true;
    const QString scheme = cleaned.left(end).toLower();
    return scheme != u"javascript" && scheme != u"vbscript" && scheme != u"data" && scheme != u"file";
}

QString MarkdownHTML::body(const MarkdownDocument &document)
{
    QString out;
    appendBody(out, document);
    return out;
}

// The page functions share these same three steps, so a body and a page get identical markup for
// the same blocks. Nothing is spilled here, because m_page is not set.
void MarkdownHTML::appendBody(QString &out, const MarkdownDocument &document)
{
    beginBody(out, document.title);
    for (const MarkdownBlock &block : document.blocks)
        bodyBlock(out, block);
    endBody(out, document);
}

// Resets the counters for a new body. `out` may already hold text, such as the page head, so
// emptiness is later judged against m_bodyStart and not against zero.
void MarkdownHTML::beginBody(QString &out, const std::optional<QString> &title)
{
    m_taken = 0;
    m_bodyStart = out.size();
    if (title) {
        out += QLatin1String("<h1 class=\"title\">");
        appendXmlEscaped(out, *title);
        out += QLatin1String("</h1>");
    }
    m_blockCount = 0;
}

void MarkdownHTML::bodyBlock(QString &out, const MarkdownBlock &block)
{
    // The blocks follow the title on a new line, one per line.
    if (m_blockCount == 0) {
        // Remembers the end of the title, then the place after the line feed, so that endBody can
        // tell whether the first block wrote anything and can cut back to the title. Without a
        // title no line feed is needed.
        m_beforeBlocks = out.size();
        if (out.size() > m_bodyStart)
            out += QLatin1Char('\n');
        m_blocksStart = out.size();
    } else {
        out += QLatin1Char('\n');
    }
    appendBlock(out, block, false);
    ++m_blockCount;
}

// Positions are compared through m_taken + out.size(), since part of the body may have left the
// string by now. The truncation is reached only while nothing has been taken, because takeFinished
// waits for a second block and a spilled piece makes the total larger than m_blocksStart.
void MarkdownHTML::endBody(QString &out, const MarkdownDocument &document)
{
    // A lone block that wrote nothing takes its line feed with it.
    if (m_blockCount == 1 && m_taken + out.size() == m_blocksStart)
        out.truncate(m_beforeBlocks);
    if (!document.footnotes.empty()) {
        // The line feed separates the notes from a title or blocks before them; an empty body gets
        // none.
        if (m_taken + out.size() > m_bodyStart)
            out += QLatin1Char('\n');
        out += QLatin1String("<section class=\"footnotes\" role=\"doc-endnotes\">\n<hr/>\n<ol>\n");
        for (size_t i = 0; i < document.footnotes.size(); ++i) {
            const long long n = (long long)i + 1;
            // Each note is built on its own first, because its end has to be inspected and changed
            // before it goes out. Numbers count from 1, so footnotes[0] becomes "fn1" and links
            // back to "fnref1".
            QString item;
            appendBlocks(item, document.footnotes[i], false);
            // The second character, U+FE0E, asks for the arrow's plain text form where a system
            // would otherwise show an emoji.
            QString back = QLatin1String(" <a href=\"#fnref") + QString::number(n)
                           + QLatin1String("\" class=\"footnote-back\" role=\"doc-backlink\">") + QChar(0x21A9)
                           + QChar(0xFE0E) + QLatin1String("</a>");
            // The back link belongs inside the last paragraph, or it would drop to a line of its
            // own. Cutting the 4 characters of "</p>" makes room: "<p>Note</p>" becomes "<p>Note",
            // then the link, then "</p>". A note that ends in a list or code block gets the link
            // after it.
            if (item.endsWith(QLatin1String("</p>"))) {
                item.chop(4);
                item += back;
                item += QLatin1String("</p>");
            } else {
                item += back;
            }
            out += QLatin1String("<li id=\"fn");
            appendNumber(out, n);
            out += QLatin1String("\">");
            out += item;
            out += QLatin1String("</li>\n");
        }
        out += QLatin1String("</ol>\n</section>");
    }
}

// This and the next four functions return a string of their own for callers that want one
// fragment. Each wraps the append function of the same name, which avoids building temporary
// strings at every level of nesting.
QString MarkdownHTML::blocks(const MarkdownBlocks &blocks, bool tight)
{
    QString out;
    appendBlocks(out, blocks, tight);
    return out;
}

QString MarkdownHTML::block(const MarkdownBlock &block, bool tight)
{
    QString out;
    appendBlock(out, block, tight);
    return out;
}

QString MarkdownHTML::inlines(const MarkdownInlines &inlines)
{
    QString out;
    appendInlines(out, inlines);
    return out;
}

QString MarkdownHTML::table(const MarkdownTable &table)
{
    QString out;
    appendTable(out, table);
    return out;
}

QString MarkdownHTML::image(const QString &source, const std::optional<QString> &title, const QString &alt)
{
    QString out;
    appendImage(out, source, title, alt);
    return out;
}

// Line feeds go between blocks and not after the last, so the caller decides what follows. `tight`
// is passed to each block but changes only how paragraphs are written.
void MarkdownHTML::appendBlocks(QString &out, const MarkdownBlocks &blocks, bool tight)
{
    bool first = true;
    for (const MarkdownBlock &b : blocks) {
        if (!first)
            out += QLatin1Char('\n');
        first = false;
        appendBlock(out, b, tight);
    }
}

// Writes one block without a trailing line feed. Only appends are allowed here: a spill may empty
// `out` during any call that writes inlines, so a position in `out` remembered across such a call
// would no longer hold.
void MarkdownHTML::appendBlock(QString &out, const MarkdownBlock &block, bool tight)
{
    using Kind = MarkdownBlock::Kind;
    switch (block.kind) {
    case Kind::heading:
        out += QLatin1String("<h");
        appendNumber(out, block.level);
        out += QLatin1String(" id=\"");
        appendXmlEscaped(out, block.id);
        out += QLatin1String("\">");
        appendInlines(out, block.content);
        out += QLatin1String("</h");
        appendNumber(out, block.level);
        out += QLatin1Char('>');
        break;
    case Kind::paragraph:
        // A paragraph with a single image and nothing else becomes a figure, even in a tight list.
        // Its alt text serves twice: flattened for the attribute, and with its formatting as the
        // caption. When the flattened text is empty there is no caption.
        if (block.content.size() == 1 && block.content.front().kind == MarkdownInline::Kind::image) {
            const MarkdownInline &img = block.content.front();
            const QString alt = MarkdownInline::plainText(img.alt());
            out += QLatin1String("<figure>");
            appendImage(out, img.source(), img.title.value(), alt);
            if (!alt.isEmpty()) {
                out += QLatin1String("<figcaption>");
                appendInlines(out, img.alt());
                out += QLatin1String("</figcaption>");
            }
            out += QLatin1String("</figure>");
        } else if (tight) {
            // In a tight list the text stands directly in the item, so "- a" gives <li>a</li>
            // without a paragraph and its margins.
            appendInlines(out, block.content);
        } else {
            out += QLatin1String("<p>");
            appendInlines(out, block.content);
            out += QLatin1String("</p>");
        }
        break;
    case Kind::code:
        out += QLatin1String("<pre><code");
        if (block.language) {
            out += QLatin1String(" class=\"language-");
            appendXmlEscaped(out, *block.language);
            out += QLatin1Char('"');
        }
        out += QLatin1Char('>');
        appendXmlEscaped(out, block.text);
        out += QLatin1String("</code></pre>");
        break;
    case Kind::math:
        out += QLatin1String("<p class=\"math display\">");
        appendXmlEscaped(out, MarkdownMath::unicode(block.text));
        out += QLatin1String("</p>");
        break;
    case Kind::quote:
        out += QLatin1String("<blockquote>\n");
        // A quote starts afresh with loose paragraphs, even when it sits inside a tight list item.
        appendBlocks(out, block.children, false);
        out += QLatin1String("\n</blockquote>");
        break;
    case Kind::list: {
        const MarkdownList &list = block.list;
        out += list.ordered ? QLatin1String("<ol") : QLatin1String("<ul");
        // HTML numbers from 1 by default, so only another first number needs the attribute.
        if (list.ordered && list.start != 1) {
            out += QLatin1String(" start=\"");
            appendNumber(out, list.start);
            out += QLatin1Char('"');
        }
        out += QLatin1String(">\n");
        bool first = true;
        for (const MarkdownBlocks &item : list.items) {
            if (!first)
                out += QLatin1Char('\n');
            first = false;
            out += QLatin1String("<li>");
            // The list's own tightness counts here and not that of the list around it, so a loose
            // list inside a tight one keeps its paragraphs.
            appendBlocks(out, item, list.tight);
            out += QLatin1String("</li>");
        }
        out += list.ordered ? QLatin1String("\n</ol>") : QLatin1String("\n</ul>");
        break;
    }
    case Kind::table:
        appendTable(out, block.table);
        break;
    case Kind::definitions:
        out += QLatin1String("<dl>");
        for (const MarkdownDefinition &d : block.definitions) {
            out += QLatin1String("\n<dt>");
            appendInlines(out, d.term);
            out += QLatin1String("</dt>");
            for (const MarkdownBlocks &blocks : d.definitions) {
                out += QLatin1String("\n<dd>");
                // A definition made of a single block is written tight, as plain text inside the
                // dd. With two or more blocks the paragraph tags are needed to keep them apart.
                appendBlocks(out, blocks, blocks.size() == 1);
                out += QLatin1String("</dd>");
            }
        }
        out += QLatin1String("\n</dl>");
        break;
    case Kind::lines: {
        out += QLatin1String("<div class=\"line-block\">");
        bool first = true;
        for (const MarkdownInlines &line : block.lines) {
            // Breaks go between lines only; an empty line still gets its break and shows as a gap.
            if (!first)
                out += QLatin1String("<br/>");
            first = false;
            appendInlines(out, line);
        }
        out += QLatin1String("</div>");
        break;
    }
    case Kind::rule:
        out += QLatin1String("<hr/>");
        break;
    }
}

void MarkdownHTML::appendTable(QString &out, const MarkdownTable &table)
{
    out += QLatin1String("<table>");
    if (table.caption) {
        out += QLatin1String("\n<caption>");
        appendInlines(out, *table.caption);
        out += QLatin1String("</caption>");
    }
    // Widths are fractions of the whole table, written as whole percentages: 0.333 becomes 33%.
    if (table.widths) {
        out += QLatin1String("\n<colgroup>");
        for (double w : *table.widths) {
            out += QLatin1String("<col style=\"width: ");
            const double percent = std::round(w * 100.0);
            // Infinity, NaN and huge values become 0, because converting a double that does not
            // fit into an integer is undefined behaviour.
            appendNumber(out, std::isfinite(percent) && std::fabs(percent) < 1e15 ? (long long)percent : 0);
            out += QLatin1String("%\"/>");
        }
        out += QLatin1String("</colgroup>");
    }
    // A row may have more cells than there are alignments; the cells beyond them get no attribute.
    const auto alignment = [&](size_t column) {
        return column < table.alignments.size() ? alignmentAttribute(table.alignments[column]) : QLatin1String("");
    };
    if (table.header) {
        // A header whose cells are all empty is left out, so that no blank row with a heavy line
        // under it appears above the body.
        bool any = false;
        for (const MarkdownInlines &cell : *table.header)
            any = any || !cell.empty();
        if (any) {
            out += QLatin1String("\n<thead>\n<tr>");
            for (size_t i = 0; i < table.header->size(); ++i) {
                out += QLatin1String("<th");
                out += alignment(i);
                out += QLatin1Char('>');
                appendInlines(out, (*table.header)[i]);
                out += QLatin1String("</th>");
            }
            out += QLatin1String("</tr>\n</thead>");
        }
    }
    out += QLatin1String("\n<tbody>");
    for (const auto &row : table.rows) {
        out += QLatin1String("\n<tr>");
        for (size_t i = 0; i < row.size(); ++i) {
            out += QLatin1String("<td");
            out += alignment(i);
            out += QLatin1Char('>');
            appendInlines(out, row[i]);
            out += QLatin1String("</td>");
        }
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("\n</tbody>\n</table>");
}

// Writes inlines in order and, after each, passes the text on once it reaches the threshold. The
// address test limits this to the page's own string, at any depth of nesting, so a piece may end
// inside an open element such as <em> or a table cell. Pieces are therefore valid HTML only when
// joined in order.
void MarkdownHTML::appendInlines(QString &out, const MarkdownInlines &inlines)
{
    for (const MarkdownInline &i : inlines) {
        appendInline(out, i);
        if (m_spill && &out == m_page && out.size() >= m_spillCharacters) {
            // The length has to be counted before the string is emptied, or endBody would compare
            // against too small a total.
            m_taken += out.size();
            m_spill(out);
            out.truncate(0);
        }
    }
}

void MarkdownHTML::appendInline(QString &out, const MarkdownInline &node)
{
    using Kind = MarkdownInline::Kind;
    switch (node.kind) {
    case Kind::text:
        appendXmlEscaped(out, node.text);
        break;
    case Kind::emphasis:
        out += QLatin1String("<em>");
        appendInlines(out, node.children);
        out += QLatin1String("</em>");
        break;
    case Kind::strong:
        out += QLatin1String("<strong>");
        appendInlines(out, node.children);
        out += QLatin1String("</strong>");
        break;
    case Kind::strikethrough:
        out += QLatin1String("<del>");
        appendInlines(out, node.children);
        out += QLatin1String("</del>");
        break;
    case Kind::code:
        out += QLatin1String("<code>");
        appendXmlEscaped(out, node.text);
        out += QLatin1String("</code>");
        break;
    case Kind::math:
        out += QLatin1String("<span class=\"math\">");
        // Formulas are shown as Unicode text made by MarkdownMath, so the page needs no script or
        // math font; the result is escaped like other text.
        appendXmlEscaped(out, MarkdownMath::unicode(node.text));
        out += QLatin1String("</span>");
        break;
    case Kind::link:
        // A link whose URL isSafe refuses loses its anchor but keeps its content, formatting
        // included, so the reader misses no text.
        if (!isSafe(node.url())) {
            appendInlines(out, node.content());
            break;
        }
        out += QLatin1String("<a href=\"");
        appendXmlEscaped(out, node.url());
        out += QLatin1Char('"');
        if (node.title) {
            out += QLatin1String(" title=\"");
            appendXmlEscaped(out, *node.title);
            out += QLatin1Char('"');
        }
        out += QLatin1Char('>');
        appendInlines(out, node.content());
        out += QLatin1String("</a>");
        break;
    case Kind::image:
        appendImage(out, node.source(), node.title.value(), MarkdownInline::plainText(node.alt()));
        break;
    case Kind::footnote:
        out += QLatin1String("<sup><a href=\"#fn");
        appendNumber(out, node.number);
        out += QLatin1Char('"');
        // insert reports whether the number is new, so only the first reference to a note carries
        // the id. Ids must be unique in a page, and the note's back link leads to that first
        // place; later references still link forward to the note.
        if (m_referencedFootnotes.insert(node.number).second) {
            out += QLatin1String(" id=\"fnref");
            appendNumber(out, node.number);
            out += QLatin1Char('"');
        }
        out += QLatin1String(" class=\"footnote-ref\" role=\"doc-noteref\">");
        appendNumber(out, node.number);
        out += QLatin1String("</a></sup>");
        break;
    case Kind::lineBreak:
        out += QLatin1String("<br/>");
        break;
    case Kind::softBreak:
        // A line feed in the source shows as a space in the browser, unlike the explicit break
        // above.
        out += QLatin1Char('\n');
        break;
    }
}

// A source refused by isSafe leaves the alt text in place of the picture.
void MarkdownHTML::appendImage(QString &out, const QString &source, const std::optional<QString> &title,
                               const QString &alt)
{
    if (!isSafe(source)) {
        appendXmlEscaped(out, alt);
        return;
    }
    out += QLatin1String("<img src=\"");
    // The test above looked at the source as the document gives it; the callback, when set, then
    // supplies the address that is written, which may be of another form. It is called once for
    // each image written.
    appendXmlEscaped(out, m_imageSource ? m_imageSource(source) : source);
    out += QLatin1String("\" alt=\"");
    appendXmlEscaped(out, alt);
    out += QLatin1Char('"');
    if (title) {
        out += QLatin1String(" title=\"");
        appendXmlEscaped(out, *title);
        out += QLatin1Char('"');
    }
    out += QLatin1String("/>");
}

} // namespace tovi
