/*
 * Checks the HTML and plain-text renderers by comparing their output with exact strings, with a
 * page made in one go or with another escaper. The input is either a block tree built by hand,
 * which reaches the renderer without the parser, or Markdown parsed on the spot. The tests of
 * writing in pieces collect what the callback receives, join it and compare it with the expected
 * whole, then look at the longest piece to see that nothing large was held back. A plain-text
 * writer is called in the order title, blocks, finish, and finish takes the footnotes.
 */
#include "Convert/Markdown/MarkdownPlainText.h"
#include "Foundation/XmlEscape.h"

#include "MarkdownTestSupport.h"

using namespace tovi;
using namespace tovi::test;

namespace {

using I = MarkdownInline;
using B = MarkdownBlock;

// Wraps one UTF-8 string as a single text inline, the shape that paragraphs, table cells and
// definition terms all take.
MarkdownInlines text(const char *t)
{
    return {I::makeText(QString::fromUtf8(t))};
}

TEST(MarkdownHTMLPage, WrapsTheBodyInAFixedHead)
{
    // Without a title or blocks the body is one empty line, and the fallback name goes into the
    // title element alone, escaped from <Me> to &lt;Me&gt;.
    const QString empty = MarkdownHTML::page(MarkdownDocument(), QStringLiteral("Read <Me>"));
    EXPECT_TRUE(
        empty.startsWith(QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
                                        "<title>Read &lt;Me&gt;</title>\n<style>\n:root {")));
    EXPECT_TRUE(empty.endsWith(
        QStringLiteral(".footnote-ref { text-decoration: none; }\n</style>\n</head>\n<body>\n\n</body>\n</html>\n")));
    // The opening tag and its newline are 8 characters, so adding 8 lands on the first character
    // of the stylesheet. The size is counted in UTF-8 bytes, so an edit to the stylesheet that
    // changes its length has to change the 2057 here too.
    const qsizetype styleStart = empty.indexOf(QStringLiteral("<style>\n")) + 8;
    const qsizetype styleEnd = empty.indexOf(QStringLiteral("\n</style>"));
    EXPECT_EQ(empty.mid(styleStart, styleEnd - styleStart).toUtf8().size(), 2057);

    MarkdownDocument titled;
    titled.title = QStringLiteral("T & U");
    const QString page = MarkdownHTML::page(titled, QStringLiteral("fallback"));
    EXPECT_TRUE(page.contains(QStringLiteral("<title>T &amp; U</title>")));
    // A title of the document's own wins over the fallback and is also written as a heading in the
    // body, which the fallback never was above.
    EXPECT_TRUE(page.contains(QStringLiteral("<body>\n<h1 class=\"title\">T &amp; U</h1>\n</body>")));
}

TEST(MarkdownHTMLPage, UrlSafety)
{
    // Letter case, leading blanks (a no-break space too) and tabs, newlines or control characters
    // within the scheme must not hide it. The literal with \x01 is split in two because a hex
    // escape runs on over hex digits and would swallow the following a.
    for (const char *url : {"javascript:x", "JAVASCRIPT:x", "  javascript:x", "\tvbscript:x", "data:text/html,x",
                            "file:///etc/passwd", "java\tscript:x", "java\nscript:x",
                            "j\x01"
                            "avascript:x",
                            "\xC2\xA0javascript:x", "javascript\t:x"}) {
        EXPECT_FALSE(MarkdownHTML::isSafe(QString::fromUtf8(url))) << url;
    }
    // The word counts only as the scheme at the very start: after a slash, # or ? it is part of a
    // path, fragment or query, and notjavascript is a different scheme. An empty address passes as
    // well.
    for (const char *url : {"", "https://x", "mailto:a@b", "rel/javascript:x", "#javascript:x", "?data:x",
                            "notjavascript:x", "page.html"}) {
        EXPECT_TRUE(MarkdownHTML::isSafe(QString::fromUtf8(url))) << url;
    }
}

TEST(MarkdownHTMLPage, BlocksAsTheRendererWritesThem)
{
    MarkdownHTML html;
    MarkdownList list;
    list.ordered = true;
    list.start = 1;
    list.tight = false;
    list.items = {{B::makeParagraph(text("a"))}};
    // A loose list keeps the paragraph tags inside its items, and a start of 1 is left out because
    // it is HTML's default. The tight list below drops the tags and has to state its start of 7.
    EXPECT_EQ(html.block(B::makeList(list), false), QStringLiteral("<ol>\n<li><p>a</p></li>\n</ol>"));
    list.start = 7;
    list.tight = true;
    EXPECT_EQ(html.block(B::makeList(list), false), QStringLiteral("<ol start=\"7\">\n<li>a</li>\n</ol>"));

    MarkdownDefinition d;
    d.term = text("T");
    // A definition of one paragraph is written without paragraph tags, while one of two paragraphs
    // needs them to keep the two apart.
    d.definitions = {{B::makeParagraph(text("one"))}, {B::makeParagraph(text("a")), B::makeParagraph(text("b"))}};
    EXPECT_EQ(html.block(B::makeDefinitions({d}), false),
              QStringLiteral("<dl>\n<dt>T</dt>\n<dd>one</dd>\n<dd><p>a</p>\n<p>b</p></dd>\n</dl>"));

    MarkdownTable t;
    t.alignments = {MarkdownAlignment::none, MarkdownAlignment::none};
    t.rows = {{text("1"), text("2")}};
    // The shares become whole percentages with halves rounded up: 12.5 gives 13 and 87.5 gives 88,
    // so the columns may add up to 101. With no header set, the table goes straight to its tbody.
    t.widths = std::vector<double>{0.125, 0.875};
    EXPECT_EQ(html.table(t),
              QStringLiteral("<table>\n<colgroup><col style=\"width: 13%\"/><col style=\"width: 88%\"/></colgroup>\n"
                             "<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table>"));

    // Double quotes are escaped and the apostrophe is left as it is; the language name goes into
    // the class with its plus signs unchanged.
    EXPECT_EQ(html.block(B::makeCode("<a & \"b\">'", QStringLiteral("c++")), false),
              QStringLiteral("<pre><code class=\"language-c++\">&lt;a &amp; &quot;b&quot;&gt;'</code></pre>"));
    // U+0001 and U+FFFE are not allowed in XML, so they are dropped and leave no substitute
    // behind.
    EXPECT_EQ(html.inlines({I::makeText(QString::fromUtf16(u"a\u0001b\uFFFEc"))}), QStringLiteral("abc"));
}

TEST(MarkdownHTMLPage, FootnoteBackLinks)
{
    MarkdownDocument d;
    // Note 1 is called twice. Both calls link to the note, but just one of them carries the id
    // fnref1, since an id must be unique in a page. Note numbers count from 1, so note 1 is the
    // first entry of footnotes.
    d.blocks = {B::makeParagraph({I::makeFootnote(1), I::makeFootnote(1), I::makeFootnote(2)})};
    MarkdownList list;
    list.items = {{B::makeParagraph(text("x"))}};
    d.footnotes = {{B::makeParagraph(text("p"))}, {B::makeList(list)}};
    const QString body = MarkdownHTML().body(d);
    EXPECT_EQ(body.count(QStringLiteral("id=\"fnref1\"")), 1);
    EXPECT_EQ(body.count(QStringLiteral("href=\"#fn1\"")), 2);
    // The link back goes inside the closing paragraph when the note ends with one. Note 2 ends
    // with a list, so its link follows the closing list tag instead.
    EXPECT_TRUE(body.contains(QStringLiteral("<li id=\"fn1\"><p>p <a href=\"#fnref1\"")));
    EXPECT_TRUE(body.contains(QStringLiteral(
        "</ul> <a href=\"#fnref2\" class=\"footnote-back\" role=\"doc-backlink\">\u21A9\uFE0E</a></li>")));
}

struct PlainCase
{
    const char16_t *markdown;
    const char16_t *text;
};

TEST(MarkdownPlainText, RendersReadableText)
{
    // Underlines follow the visible width: A, a combining accent and b are three code units but
    // get two signs. Markers are padded to the widest in their list, so 9. takes two spaces beside
    // 10. and the continuation line starts at column 4. An all-blank table header is not drawn,
    // and blanks at line ends are trimmed.
    const PlainCase cases[] = {
        {u"", u"\n"},
        {u"% Titl\u00E9", u"Titl\u00E9\n=====\n"},
        {u"# A\u0301b\n\n## Two\n\n### Three", u"A\u0301b\n==\n\nTwo\n---\n\nThree\n"},
        {u"a  \nb c\nd", u"a\nb c d\n"},
        {u"- a\n\n- b", u"\u2022 a\n\n\u2022 b\n"},
        {u"- a\n- b", u"\u2022 a\n\u2022 b\n"},
        {u"9. a\n   more  \n   line\n10. b", u"9.  a more\n    line\n10. b\n"},
        {u"- a\n\n  1. x\n  2. y", u"\u2022 a\n\n  1. x\n  2. y\n"},
        {u"- a\n-\n- b", u"\u2022 a\n\n\u2022 b\n"},
        {u"> a\n>\n> b", u"> a\n>\n> b\n"},
        {u"    x\n\n    y", u"    x\n\n    y\n"},
        {u"[t](http://u) <http://u> <me@x.org> [s](#s)", u"t (http://u) http://u me@x.org s\n"},
        {u"![](i.png) ![d](i.png)", u"[image] [d]\n"},
        {u"|   |   |\n|--:|---|\n| 1 | 22 |\n| 333 | |", u"1  22\n333\n"},
        {u"| a | b |\n|---|---|\n| x |  |", u"a  b\n-  -\nx\n"},
        {u"| a  \\| |\n|---|\n| x |", u"a  |\n----\nx\n"},
        {u"x[^1]\n\n[^1]: one\n\n    two", u"x[1]\n\n---\n\n[1] one\n\n    two\n"},
        {u"Term\n: def\n\nT2\n: d2", u"Term\n    def\n\nT2\n    d2\n"},
        {u"| a\n|  b", u"a\n b\n"},
        {u"***", u"* * *\n"},
        {u"$$\\alpha$$", u"    \u03B1\n"},
    };
    for (const PlainCase &c : cases) {
        const QString markdown = QString::fromUtf16(c.markdown);
        // Both sides become UTF-8 std::string so that a failure prints readable text.
        EXPECT_EQ(MarkdownPlainText::text(MarkdownParser::parse(markdown)).toStdString(),
                  QString::fromUtf16(c.text).toStdString())
            << "input: " << markdown.toStdString();
    }
}

} // namespace

namespace {

// The text goes out in pieces while the blocks come, not in one piece at the end.
TEST(MarkdownPlainText, WriterHandsTheTextOverWhileWriting)
{
    // The blank lines at the start must leave no trace in the output.
    QString markdown = QStringLiteral("\n\n");
    QString expected;
    for (int i = 0; i < 5000; ++i) {
        markdown += QStringLiteral("Paragraph number %1 of many.\n\n").arg(i);
        expected += QStringLiteral("Paragraph number %1 of many.\n\n").arg(i);
    }
    // Each paragraph added two newlines, but the text ends with a single one.
    expected.chop(1);
    const MarkdownDocument document = MarkdownParser::parse(markdown);
    QString out;
    int pieces = 0;
    MarkdownPlainText::Writer writer([&](const QString &piece) {
        out += piece;
        ++pieces;
    });
    writer.title(document.title);
    for (const MarkdownBlock &block : document.blocks)
        writer.block(block);
    // Measured before finish, so text held back until the end cannot count: more than half must
    // already have gone out with the blocks.
    const qsizetype beforeTheEnd = out.size();
    writer.finish(document.footnotes);
    EXPECT_EQ(out, expected);
    EXPECT_GT(pieces, 2);
    EXPECT_GT(beforeTheEnd, out.size() / 2);
}

// A paragraph on one long line goes out in pieces too, never whole: line breaks inside it
// (and at the ends of pieces) come out as in the text.
TEST(MarkdownPlainText, LongParagraphGoesOutInPieces)
{
    QString markdown = QStringLiteral("Start\n\n");
    QString expected = QStringLiteral("Start\n\n");
    for (int i = 0; i < 60000; ++i) {
        const bool last = i == 59999;
        // True for words 19999, 39999 and 59999. The last of these also ends the paragraph, so
        // last is tested first and no hard break is written there.
        const bool lineBreak = i % 20000 == 19999;
        markdown += QStringLiteral("w%1 *e* [l](#x)").arg(i) + (last ? "" : lineBreak ? "  \n" : " ");
        expected += QStringLiteral("w%1 e l").arg(i) + (last ? "\n" : lineBreak ? "\n" : " ");
    }
    const MarkdownDocument document = MarkdownParser::parse(markdown);
    // The long line must be one block, or the pieces could come from the gaps between blocks
    // instead of from inside the paragraph.
    ASSERT_EQ(document.blocks.size(), 2u);
    QString out;
    qsizetype longest = 0;
    int pieces = 0;
    MarkdownPlainText::Writer writer([&](const QString &piece) {
        out += piece;
        longest = std::max(longest, piece.size());
        ++pieces;
    });
    writer.title(document.title);
    for (const MarkdownBlock &block : document.blocks)
        writer.block(block);
    // Counted before finish, so these pieces left while the blocks were being written.
    EXPECT_GT(pieces, 4);
    writer.finish(document.footnotes);
    EXPECT_EQ(out, expected);
    EXPECT_LT(longest, out.size() / 4);
}

// Written as the HTML writer writes it, a long paragraph leaves in pieces, and the page is
// the same as the one made at once (with the paragraph alone, or after a heading and notes).
TEST(MarkdownHTMLPage, LongParagraphGoesOutInPieces)
{
    QString paragraph;
    for (int i = 0; i < 40000; ++i)
        paragraph += QStringLiteral("w%1 *e* [l](#x) ").arg(i);
    const QString withMore = QStringLiteral("# Start\n\n") + paragraph + QStringLiteral("[^1]\n\n[^1]: note");
    for (const QString &markdown : {paragraph, withMore}) {
        const MarkdownDocument document = MarkdownParser::parse(markdown);
        QString out;
        qsizetype longest = 0;
        // Serves both the inlines spilled in the middle of a paragraph and the finished parts of
        // the page, so out grows in the order the page is read.
        const auto write = [&](const QString &piece) {
            out += piece;
            longest = std::max(longest, piece.size());
        };
        MarkdownHTML html;
        html.spillInlines(write, 1 << 16);
        QString page;
        html.beginPage(page, document.title, QStringLiteral("fallback"));
        for (const MarkdownBlock &block : document.blocks) {
            html.pageBlock(page, block);
            write(html.takeFinished(page));
        }
        html.endPage(page, document);
        // takeFinished may leave a rest in page, and endPage adds the notes and closing tags
        // there, so without this last write the end would be missing.
        write(page);
        EXPECT_EQ(out, MarkdownHTML::page(document, QStringLiteral("fallback")));
        EXPECT_LT(longest, out.size() / 4);
    }
}

// One long text, as a paragraph without marks is, leaves in pieces that never split a
// character, at every offset of the pairs against the piece size.
TEST(MarkdownPlainText, LongTextGoesOutInWholeCharacters)
{
    // The emoji is two UTF-16 units. With no lead the pairs start at even offsets, with one letter
    // at odd ones, so a cut at a fixed size falls inside a pair in one of the two rounds.
    for (const QString &lead : {QString(), QStringLiteral("a")}) {
        QString text = lead;
        while (text.size() < 300000)
            text += QString::fromUtf16(u"\U0001F600");
        QString out;
        qsizetype longest = 0;
        bool split = false;
        MarkdownPlainText::Writer writer([&](const QString &piece) {
            out += piece;
            longest = std::max(longest, piece.size());
            // A piece ending in a high surrogate was cut in the middle of a character.
            split = split || (!piece.isEmpty() && piece.back().isHighSurrogate());
        });
        writer.title(std::nullopt);
        writer.block(B::makeParagraph({I::makeText(text)}));
        writer.finish({});
        EXPECT_EQ(out, text + QLatin1Char('\n'));
        EXPECT_LT(longest, out.size() / 4);
        EXPECT_FALSE(split);
    }
}

TEST(MarkdownHTMLPage, EscapesLikeTheXmlEscaper)
{
    // The last sample is joined from QChar values because a literal cannot name a lone surrogate:
    // a high one before x, a low one with nothing before it to pair with, and a high one at the
    // very end.
    const QString samples[] = {
        QString::fromUtf16(u"plain <a href=\"x\">&amp;</a> 'q'"),
        QString::fromUtf16(u"ctl \u0001\u0008\t\n\r\u001F\u007F end"),
        QString::fromUtf16(u"\uFFFE\uFFFF\uFFFD\uE000 \U0001F600"),
        QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDC00) + QChar(0xD83D),
    };
    // The expected text comes from xmlEscaped and not from literals, so a change to the escaping
    // rules in one of the two has to be made in the other.
    for (const QString &s : samples)
        EXPECT_EQ(MarkdownHTML().inlines({MarkdownInline::makeText(s)}), xmlEscaped(s));
}

} // namespace
