/*
 * Feeds short Markdown texts to MarkdownParser::parse and checks the block structure that comes
 * out. Most tests pair a source with the exact HTML body expected and hand the list to
 * expectBodies. Where the numbering of notes or the kind of table matters, a test reads the
 * MarkdownDocument itself. Many cases differ from a neighbour by one blank line, space or marker,
 * which pins the point where a rule starts to apply.
 */
#include "MarkdownTestSupport.h"

using namespace tovi;
using namespace tovi::test;

namespace {

TEST(MarkdownBlocks, EmptyAndBlankTextsGiveEmptyDocuments)
{
    // A null string and whitespace-only lines must both equal a default document, so blank lines
    // may leave no empty paragraph behind.
    EXPECT_EQ(MarkdownParser::parse(QString()), MarkdownDocument());
    EXPECT_EQ(MarkdownParser::parse(QStringLiteral("\n  \n\t\n")), MarkdownDocument());
}

TEST(MarkdownBlocks, LinesTitlesAndFrontMatter)
{
    // A leading tab fills up to column four, so two spaces and a tab still make a code block,
    // while a tab inside text is kept. Front matter needs a key: with plain "text" between the
    // dashes, the first --- is a rule and the second underlines a level-two heading.
    const HtmlCase cases[] = {
        {u"a\r\nb\rc", u"<p>a\nb\nc</p>"},
        {u"\tx", u"<pre><code>x</code></pre>"},
        {u"ab\tc", u"<p>ab\tc</p>"},
        {u"  \tx", u"<pre><code>x</code></pre>"},
        {u"% Title\n% Author\n% Date\n\nBody", u"<h1 class=\"title\">Title</h1>\n<p>Body</p>"},
        {u"%Title", u"<p>%Title</p>"},
        {u"---\ntitle: 'My Doc'\n---\nBody", u"<h1 class=\"title\">My Doc</h1>\n<p>Body</p>"},
        {u"---\nauthor: x\n...\nBody", u"<p>Body</p>"},
        {u"---\ntext\n---", u"<hr/>\n<h2 id=\"text\">text</h2>"},
    };
    expectBodies(cases);
    EXPECT_EQ(MarkdownParser::parse(QStringLiteral("---\ntitle: \"Quoted\"\n---\n")).title, QStringLiteral("Quoted"));
    // An empty title line must give no title rather than an empty one, and the next % line must
    // not move up to take its place.
    EXPECT_EQ(MarkdownParser::parse(QStringLiteral("% \n% x\n")).title, std::nullopt);
}

// An underline of dashes turns the paragraph above into a heading, but "- - -" has gaps and so
// stays a rule. A heading's {#intro} replaces the derived id, while {.big} is only dropped from
// the text. Display math must stand alone: text after the closing $$ makes it inline, and a blank
// line inside breaks it into paragraphs.
TEST(MarkdownBlocks, CodeMathHeadingsRules)
{
    // A fence closes on the same character at equal or greater length, so five backticks close
    // three but ~~~ does not. A backtick in the info string means no fence opens; the last line of
    // that case then opens an empty, unclosed one. Content loses the opening fence's indent: after
    // a two-space fence, four spaces become two.
    const HtmlCase cases[] = {
        {u"```json\n{}\n```", u"<pre><code class=\"language-json\">{}</code></pre>"},
        {u"``` {.haskell .numberLines}\nx\n```", u"<pre><code class=\"language-haskell\">x</code></pre>"},
        {u"~~~ {#id .c}\nx\n~~~", u"<pre><code>x</code></pre>"},
        {u"```a`b\nx\n```", u"<p>```a`b\nx</p>\n<pre><code></code></pre>"},
        {u"```\nx\n`````\ny", u"<pre><code>x</code></pre>\n<p>y</p>"},
        {u"```\nx\n~~~\ny", u"<pre><code>x\n~~~\ny</code></pre>"},
        {u"> ```\n> x\n\nafter", u"<blockquote>\n<pre><code>x</code></pre>\n</blockquote>\n<p>after</p>"},
        {u"  ```\n  a\n    b\n  ```", u"<pre><code>a\n  b</code></pre>"},
        {u"$$ x = y $$", u"<p class=\"math display\">x = y</p>"},
        {u"$$x$$ more", u"<p><span class=\"math\">x</span> more</p>"},
        {u"$$\na\n\n$$", u"<p>$$\na</p>\n<p>$$</p>"},
        {u"$$\n\\alpha\n+ 1\n$$", u"<p class=\"math display\">\u03B1\n+ 1</p>"},
        {u"## Title ##", u"<h2 id=\"title\">Title</h2>"},
        {u"# Title {#intro .big}", u"<h1 id=\"intro\">Title</h1>"},
        {u"# Title {.big}", u"<h1 id=\"title\">Title</h1>"},
        {u"#5 and #hashtag\n\n#######", u"<p>#5 and #hashtag</p>\n<p>#######</p>"},
        {u"Title\n===", u"<h1 id=\"title\">Title</h1>"},
        {u"Title\n---", u"<h2 id=\"title\">Title</h2>"},
        {u"Title {#t}\n---", u"<h2 id=\"t\">Title</h2>"},
        {u"para\n- - -", u"<p>para</p>\n<hr/>"},
        {u"***\n___\n- - -", u"<hr/>\n<hr/>\n<hr/>"},
    };
    expectBodies(cases);
}

// A quote takes in an unmarked line that continues its paragraph. A truly blank line ends the
// quote, while a lone > only separates paragraphs inside it.
TEST(MarkdownBlocks, QuotesLineBlocksCommentsParagraphs)
{
    // One space after the bar of a line block is a separator and the rest become no-break spaces,
    // so four spaces give three. An unclosed comment swallows everything to the end of the text. A
    // numbered list can interrupt a paragraph only when it starts at 1, which keeps a wrapped line
    // such as "2. item" as text.
    const HtmlCase cases[] = {
        {u"> quote\nlazy", u"<blockquote>\n<p>quote\nlazy</p>\n</blockquote>"},
        {u"> a\n\n> b", u"<blockquote>\n<p>a</p>\n</blockquote>\n<blockquote>\n<p>b</p>\n</blockquote>"},
        {u"> a\n>\n> b", u"<blockquote>\n<p>a</p>\n<p>b</p>\n</blockquote>"},
        {u"| line\n  continued", u"<div class=\"line-block\">line continued</div>"},
        {u"|    x\n| y", u"<div class=\"line-block\">\u00A0\u00A0\u00A0x<br/>y</div>"},
        {u"<!-- note -->\ntext", u"<p>text</p>"},
        {u"a\n\n<!--\nb\n\nc", u"<p>a</p>"},
        {u"one  \ntwo   ", u"<p>one<br/>two</p>"},
        {u"text\n2. item", u"<p>text\n2. item</p>"},
        {u"text\n1. item", u"<p>text</p>\n<ol>\n<li>item</li>\n</ol>"},
        {u"text\n- item", u"<p>text</p>\n<ul>\n<li>item</li>\n</ul>"},
        {u"text\n    more", u"<p>text\nmore</p>"},
    };
    expectBodies(cases);
}

// A blank line between items, or between the blocks of one item, makes the list loose and wraps
// its text in <p>; a nested list keeps its own setting. Switching from - to * starts a new list,
// but "1." and "2)" share one.
TEST(MarkdownBlocks, Lists)
{
    // With five spaces after the dash, one belongs to the marker and the other four make an
    // indented code block. Ten digits are too many for a list number. A task box needs text after
    // it, so a bare "[x]" stays literal.
    const HtmlCase cases[] = {
        {u"- a\n- b", u"<ul>\n<li>a</li>\n<li>b</li>\n</ul>"},
        {u"1. a\n2) b", u"<ol>\n<li>a</li>\n<li>b</li>\n</ol>"},
        {u"3. a", u"<ol start=\"3\">\n<li>a</li>\n</ol>"},
        {u"- a\n* b", u"<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>"},
        {u"- a\n\n- b", u"<ul>\n<li><p>a</p></li>\n<li><p>b</p></li>\n</ul>"},
        {u"- a\n\n  b", u"<ul>\n<li><p>a</p>\n<p>b</p></li>\n</ul>"},
        {u"- a\n  - b", u"<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul></li>\n</ul>"},
        {u"- a\n\n  - b", u"<ul>\n<li><p>a</p>\n<ul>\n<li>b</li>\n</ul></li>\n</ul>"},
        {u"- a\nb", u"<ul>\n<li>a\nb</li>\n</ul>"},
        {u"- a\n\nb", u"<ul>\n<li>a</li>\n</ul>\n<p>b</p>"},
        {u"- a\n2. x", u"<ul>\n<li>a\n2. x</li>\n</ul>"},
        {u"-     code", u"<ul>\n<li><pre><code>code</code></pre></li>\n</ul>"},
        {u"-\n  x", u"<ul>\n<li>x</li>\n</ul>"},
        {u"-a\n\n1.a\n\n    - a\n\n1234567890. x",
         u"<p>-a</p>\n<p>1.a</p>\n<pre><code>- a</code></pre>\n<p>1234567890. x</p>"},
        {u"- [ ] task\n- [x] done\n- [X] done",
         u"<ul>\n<li>\u2610 task</li>\n<li>\u2611 done</li>\n<li>\u2611 done</li>\n</ul>"},
        {u"- [x]", u"<ul>\n<li>[x]</li>\n</ul>"},
        {u"1. [ ] first", u"<ol>\n<li>\u2610 first</li>\n</ol>"},
    };
    expectBodies(cases);
}

// One blank line may stand between a term and its definition, two may not. A blank line before the
// next term leaves definitions tight; only a second block inside a definition brings in <p>.
TEST(MarkdownBlocks, DefinitionLists)
{
    const HtmlCase cases[] = {
        {u"Term\n: Def", u"<dl>\n<dt>Term</dt>\n<dd>Def</dd>\n</dl>"},
        {u"Term\n\n: Def", u"<dl>\n<dt>Term</dt>\n<dd>Def</dd>\n</dl>"},
        {u"Term\n\n\n: Def", u"<p>Term</p>\n<p>: Def</p>"},
        {u"Term\n: a\n~ b", u"<dl>\n<dt>Term</dt>\n<dd>a</dd>\n<dd>b</dd>\n</dl>"},
        {u"Term\n:a", u"<p>Term\n:a</p>"},
        {u"T1\n: d1\nT2\n: d2", u"<dl>\n<dt>T1</dt>\n<dd>d1</dd>\n<dt>T2</dt>\n<dd>d2</dd>\n</dl>"},
        {u"T1\n: d1\n\nT2\n: d2", u"<dl>\n<dt>T1</dt>\n<dd>d1</dd>\n<dt>T2</dt>\n<dd>d2</dd>\n</dl>"},
        {u"Term\n: a\nb", u"<dl>\n<dt>Term</dt>\n<dd>a\nb</dd>\n</dl>"},
        {u"Term\n: a\n\n  b", u"<dl>\n<dt>Term</dt>\n<dd><p>a</p>\n<p>b</p></dd>\n</dl>"},
        {u"Term\n: a\n\nb", u"<dl>\n<dt>Term</dt>\n<dd>a</dd>\n</dl>\n<p>b</p>"},
    };
    expectBodies(cases);
}

// A pipe table needs as many delimiter cells as header cells, otherwise its lines fall back to a
// line block, heading or paragraph. Short rows are padded and long ones cut to the header's width.
// Escaped pipes and pipes in code do not split cells. When captions stand both before and after a
// table, the later one wins and the earlier stays a paragraph.
TEST(MarkdownBlocks, Tables)
{
    // Dash tables take alignment from where the header sits over its dashes: Qty is flush right,
    // Name flush left, Note touches neither edge and is centred, and Flag fills its column and
    // gets no alignment. Multiline tables also get widths from the dash counts: 10, 6 and 4 of 20
    // give 50%, 30% and 20%.
    const HtmlCase cases[] = {
        {u"| a | b |\n|:--|--:|\n| 1 | 2 |",
         u"<table>\n<thead>\n<tr><th style=\"text-align: left\">a</th><th style=\"text-align: right\">b</th></tr>\n"
         u"</thead>\n<tbody>\n<tr><td style=\"text-align: left\">1</td><td style=\"text-align: right\">2</td></tr>\n"
         u"</tbody>\n</table>"},
        {u"| a | b |\n|:-:|---|\n| 1 |\n| 1 | 2 | 3 |",
         u"<table>\n<thead>\n<tr><th style=\"text-align: center\">a</th><th>b</th></tr>\n</thead>\n<tbody>\n"
         u"<tr><td style=\"text-align: center\">1</td><td></td></tr>\n"
         u"<tr><td style=\"text-align: center\">1</td><td>2</td></tr>\n</tbody>\n</table>"},
        {u"| a \\| b | `x|y` | \\* |\n|---|---|---|",
         u"<table>\n<thead>\n<tr><th>a | "
         u"b</th><th><code>x|y</code></th><th>*</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>"},
        {u"| a | b |\n|---|", u"<div class=\"line-block\">a | b |</div>\n<p>|\u2014|</p>"},
        {u"a | b\n-----", u"<h2 id=\"a--b\">a | b</h2>"},
        {u"| a |\n-----", u"<table>\n<thead>\n<tr><th>a</th></tr>\n</thead>\n<tbody>\n</tbody>\n</table>"},
        {u"| a |\n|---|\n| 1 |\nafter", u"<table>\n<thead>\n<tr><th>a</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td></"
                                        u"tr>\n</tbody>\n</table>\n<p>after</p>"},
        {u"text\n-----\nmore", u"<h2 id=\"text\">text</h2>\n<p>more</p>"},
        {u"   Qty  Name      Note    Flag\n------  ------  --------  ----\n     1  x         y       z",
         u"<table>\n<thead>\n<tr><th style=\"text-align: right\">Qty</th><th style=\"text-align: left\">Name</th>"
         u"<th style=\"text-align: center\">Note</th><th>Flag</th></tr>\n</thead>\n<tbody>\n"
         u"<tr><td style=\"text-align: right\">1</td><td style=\"text-align: left\">x</td>"
         u"<td style=\"text-align: center\">y</td><td>z</td></tr>\n</tbody>\n</table>"},
        {u"a  b\n-  -\n1  2\n-  -\nafter",
         u"<table>\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n"
         u"</tbody>\n</table>\n<p>after</p>"},
        {u"----------  ------  ----\nUnit        x       y\nPrice\n----------  ------  ----\nr1          a       "
         u"b\n\nr2          c       d\n----------  ------  ----",
         u"<table>\n<colgroup><col style=\"width: 50%\"/><col style=\"width: 30%\"/><col style=\"width: "
         u"20%\"/></colgroup>\n"
         u"<thead>\n<tr><th style=\"text-align: left\">Unit\nPrice</th><th style=\"text-align: left\">x</th>"
         u"<th style=\"text-align: left\">y</th></tr>\n</thead>\n<tbody>\n"
         u"<tr><td style=\"text-align: left\">r1</td><td style=\"text-align: left\">a</td><td style=\"text-align: "
         u"left\">b</td></tr>\n"
         u"<tr><td style=\"text-align: left\">r2</td><td style=\"text-align: left\">c</td><td style=\"text-align: "
         u"left\">d</td></tr>\n"
         u"</tbody>\n</table>"},
        {u"| a |\n|---|\n| 1 |\n\nTable: The caption\ncontinued",
         u"<table>\n<caption>The caption continued</caption>\n<thead>\n<tr><th>a</th></tr>\n</thead>\n<tbody>\n"
         u"<tr><td>1</td></tr>\n</tbody>\n</table>"},
        {u"| a |\n|---|\n| 1 |\n: Short",
         u"<table>\n<caption>Short</caption>\n<thead>\n<tr><th>a</th></tr>\n</thead>\n<tbody>\n"
         u"<tr><td>1</td></tr>\n</tbody>\n</table>"},
        {u"Table: Before\n\n| a |\n|---|\n| 1 |",
         u"<table>\n<caption>Before</caption>\n<thead>\n<tr><th>a</th></tr>\n</thead>\n<tbody>\n"
         u"<tr><td>1</td></tr>\n</tbody>\n</table>"},
        {u"Table: Before\n\n| a |\n|---|\n| 1 |\n\nTable: After",
         u"<p>Table: Before</p>\n<table>\n<caption>After</caption>\n<thead>\n<tr><th>a</th></tr>\n</thead>\n<tbody>\n"
         u"<tr><td>1</td></tr>\n</tbody>\n</table>"},
        {u"|   |   |\n|---|---|\n| 1 | 2 |", u"<table>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table>"},
    };
    expectBodies(cases);
}

// The closing dashes are followed directly by text here, whereas the multiline case in the Tables
// test ends at its closing dashes.
TEST(MarkdownBlocks, MultilineTableNeedsAFittingLineAfterIt)
{
    // Not a multiline table: the lines fall to a rule and a simple table (no widths).
    const QString text = QStringLiteral(
        "----------  ------\nUnit        x\n----------  ------\nr1          a\n----------  ------\ntext after");
    const MarkdownDocument document = MarkdownParser::parse(text);
    // Stops the test on a wrong count, since the lines below index all three blocks.
    ASSERT_EQ(document.blocks.size(), 3u);
    EXPECT_EQ(document.blocks[0].kind, MarkdownBlock::Kind::rule);
    EXPECT_EQ(document.blocks[1].kind, MarkdownBlock::Kind::table);
    EXPECT_FALSE(document.blocks[1].table.widths);
    EXPECT_EQ(document.blocks[2].kind, MarkdownBlock::Kind::paragraph);
}

TEST(MarkdownBlocks, ReferencesFootnotesAndIdentifiers)
{
    // Labels match without regard to case or runs of spaces, and the first definition of a label
    // wins. A repeated id gets the next free suffix: the fourth heading's own id intro-1 is
    // already taken, so it becomes intro-1-1. An explicit {#intro} is numbered the same way.
    // Anything before the first letter is dropped, and a heading with no letters falls back to
    // "section".
    const HtmlCase cases[] = {
        {u"[Foo   Bar]: /path 'T'\n\n[foo bar][]", u"<p><a href=\"/path\" title=\"T\">foo bar</a></p>"},
        {u"[foo]: /one\n[foo]: /other\n\n[foo]", u"<p><a href=\"/one\">foo</a></p>"},
        {u"[foo]: <a b>\n\n[foo]", u"<p>[foo]:</p>\n<p>[foo]</p>"},
        {u"[x]: <url> \"t\"\n[x]", u"<p><a href=\"url\" title=\"t\">x</a></p>"},
        {u"# Intro\n# Intro\n# Intro\n# Intro-1", u"<h1 id=\"intro\">Intro</h1>\n<h1 id=\"intro-1\">Intro</h1>\n<h1 "
                                                  u"id=\"intro-2\">Intro</h1>\n<h1 id=\"intro-1-1\">Intro-1</h1>"},
        {u"# 2024\n# 2024\n# Intro\n# Other {#intro}",
         u"<h1 id=\"section\">2024</h1>\n<h1 id=\"section-1\">2024</h1>\n<h1 id=\"intro\">Intro</h1>\n<h1 "
         u"id=\"intro-1\">Other</h1>"},
        {u"# Hello, World!\n# 1. Introduction\n# Größe und Maß",
         u"<h1 id=\"hello-world\">Hello, World!</h1>\n<h1 id=\"introduction\">1. Introduction</h1>\n"
         u"<h1 id=\"größe-und-maß\">Größe und Maß</h1>"},
    };
    expectBodies(cases);
}

TEST(MarkdownBlocks, FootnoteNumbering)
{
    // Numbers follow the first reference, not the order of definitions: b is defined first, yet a
    // is referenced first and becomes note 1. [^A] finds a again, and the undefined [^nope] adds
    // no note.
    const MarkdownDocument d =
        MarkdownParser::parse(QStringLiteral("[^b]: B\n[^a]: A\n\nx[^a] y[^b] z[^A] w[^b] v[^nope]\n"));
    ASSERT_EQ(d.footnotes.size(), 2u);
    EXPECT_EQ(MarkdownInline::plainText(d.footnotes[0][0].content), QStringLiteral("A"));
    EXPECT_EQ(MarkdownInline::plainText(d.footnotes[1][0].content), QStringLiteral("B"));
    EXPECT_EQ(bodyOf(QStringLiteral("x[^1]\n\n[^1]: One")).toStdString(),
              "<p>x<sup><a href=\"#fn1\" id=\"fnref1\" class=\"footnote-ref\" role=\"doc-noteref\">1</a></sup></p>\n"
              "<section class=\"footnotes\" role=\"doc-endnotes\">\n<hr/>\n<ol>\n"
              "<li id=\"fn1\"><p>One <a href=\"#fnref1\" class=\"footnote-back\" "
              "role=\"doc-backlink\">\u21A9\uFE0E</a></p></li>\n"
              "</ol>\n</section>");

    // A's text references B; C comes after: A = 1, B = 2, C = 3. A self-reference keeps its number.
    const MarkdownDocument chain =
        MarkdownParser::parse(QStringLiteral("x[^A] y[^C]\n\n[^C]: c\n[^A]: a[^B][^A]\n[^B]: b\n"));
    ASSERT_EQ(chain.footnotes.size(), 3u);
    EXPECT_EQ(MarkdownInline::plainText(chain.footnotes[1][0].content), QStringLiteral("b"));
    EXPECT_EQ(MarkdownInline::plainText(chain.footnotes[2][0].content), QStringLiteral("c"));
    // Footnote numbers count from 1 while the vector counts from 0, so note A at index 0 refers to
    // itself as 1.
    EXPECT_EQ(chain.footnotes[0][0].content.back(), MarkdownInline::makeFootnote(1));

    // Continuation lines of a footnote.
    const MarkdownDocument lazy =
        MarkdownParser::parse(QStringLiteral("x[^n]\n\n[^n]: one\ntwo\n\n    three\n\nafter"));
    ASSERT_EQ(lazy.footnotes.size(), 1u);
    // "two" joins the first paragraph without any indent, but after the blank line "three" needs
    // its four spaces to stay in the note.
    ASSERT_EQ(lazy.footnotes[0].size(), 2u);
    EXPECT_EQ(MarkdownInline::plainText(lazy.footnotes[0][0].content), QStringLiteral("one two"));
    // The two body blocks are the paragraph with the reference and "after", whose missing indent
    // ends the note.
    ASSERT_EQ(lazy.blocks.size(), 2u);

    // A footnote reference contributes nothing to the identifier.
    const MarkdownDocument heading = MarkdownParser::parse(QStringLiteral("# Word[^n]\n\n[^n]: note"));
    EXPECT_EQ(heading.blocks[0].id, QStringLiteral("word"));

    // A footnote that is never referenced is not in the document.
    EXPECT_TRUE(MarkdownParser::parse(QStringLiteral("[^x]: unused\n\ntext")).footnotes.empty());
}

} // namespace
