/*
 * Checks what the inline parts of Markdown become. Most tests hold a table of Markdown and the
 * HTML body expected for it, and hand it to expectBodies. The others parse and look at the
 * MarkdownInline tree itself, for what HTML can't show: how texts are joined, which buffer they
 * share and how footnotes are numbered. The last two build inlines and blocks by hand to check
 * plainText and map without the parser.
 */
#include "MarkdownTestSupport.h"

#include <QStringList>

using namespace tovi;
using namespace tovi::test;

namespace {

// Entity names are case-sensitive and a lone surrogate is no character, so &Copy; and &#xD800;
// stay text with their ampersand escaped. Two spaces or a backslash before a newline make a hard
// break, while one space is dropped and the newline stays.
TEST(MarkdownInlines, EscapesCodeMathBreaksEntities)
{
    // A code span closes at a run of backticks as long as its opener, so ``a`b`` keeps the single
    // one. One space is taken off both ends, which lets "` `` `" hold backticks, but a span of
    // nothing but spaces keeps them. A dollar opens no math before a space, and closes none before
    // a digit, so prices such as "$5 and $6" stay text.
    const HtmlCase cases[] = {
        {u"\\*a\\*", u"<p>*a*</p>"},
        {u"\\a and end\\", u"<p>\\a and end\\</p>"},
        {u"``a`b``", u"<p><code>a`b</code></p>"},
        {u"` `` `", u"<p><code>``</code></p>"},
        {u"`  `", u"<p><code>  </code></p>"},
        {u"` a", u"<p>` a</p>"},
        {u"`a\nb`{.x}", u"<p><code>a b</code></p>"},
        {u"$x^2$", u"<p><span class=\"math\">x\u00B2</span></p>"},
        {u"$5 and $6", u"<p>$5 and $6</p>"},
        {u"$x$5", u"<p>$x$5</p>"},
        {u"$ x$", u"<p>$ x$</p>"},
        {u"$$ a $$", u"<p class=\"math display\">a</p>"},
        {u"x $$ $$ y", u"<p>x $$ $$ y</p>"},
        {u"a $\\$x$ b", u"<p>a <span class=\"math\">$x</span> b</p>"},
        {u"&copy; &#65; &#x41; &Copy; &#xD800; & x", u"<p>\u00A9 A A &amp;Copy; &amp;#xD800; &amp; x</p>"},
        {u"a  \nb", u"<p>a<br/>b</p>"},
        {u"a \nb", u"<p>a\nb</p>"},
        {u"a\\\nb", u"<p>a<br/>b</p>"},
        {u"a--b---c...", u"<p>a\u2013b\u2014c\u2026</p>"},
        {u"\"word\" it's 'quoted'", u"<p>\u201Cword\u201D it\u2019s \u2018quoted\u2019</p>"},
    };
    expectBodies(cases);
}

TEST(MarkdownInlines, Emphasis)
{
    // In "**a*" the closer takes one star of the opener, and the star left over stays as text in
    // front of the emphasis. Strikethrough needs a run of exactly two tildes, and an underscore
    // between letters opens nothing.
    const HtmlCase cases[] = {
        {u"*a*", u"<p><em>a</em></p>"},
        {u"**a**", u"<p><strong>a</strong></p>"},
        {u"***a***", u"<p><em><strong>a</strong></em></p>"},
        {u"**a*", u"<p>*<em>a</em></p>"},
        {u"~~a~~", u"<p><del>a</del></p>"},
        {u"~a~ ~~~a~~~", u"<p>~a~ ~~~a~~~</p>"},
        {u"snake_case_name", u"<p>snake_case_name</p>"},
        {u"*a **b** c*", u"<p><em>a <strong>b</strong> c</em></p>"},
        {u"_a_ __b__", u"<p><em>a</em> <strong>b</strong></p>"},
        {u"*a", u"<p>*a</p>"},
    };
    expectBodies(cases);
}

// A picture alone in its paragraph becomes a figure: the alt text is the plain text of the
// description, while the caption keeps its emphasis. With other text beside it, it stays an inline
// image.
TEST(MarkdownInlines, LinksImagesAndSpans)
{
    const HtmlCase cases[] = {
        {u"[a](b \"t\")", u"<p><a href=\"b\" title=\"t\">a</a></p>"},
        {u"[a](<b c>)", u"<p><a href=\"b c\">a</a></p>"},
        {u"[a](b(c)d)", u"<p><a href=\"b(c)d\">a</a></p>"},
        {u"[a](b", u"<p>[a](b</p>"},
        {u"[a]()", u"<p><a href=\"\">a</a></p>"},
        {u"[x]: /u\n\n[x] [x][] [text][X] [text][nope]",
         u"<p><a href=\"/u\">x</a> <a href=\"/u\">x</a> <a href=\"/u\">text</a> [text][nope]</p>"},
        {u"[span]{.red}", u"<p>span</p>"},
        {u"![alt]{.red}", u"<p>!alt</p>"},
        {u"[a `]` b](u)", u"<p><a href=\"u\">a <code>]</code> b</a></p>"},
        {u"[a `]` `[` b](u)", u"<p><a href=\"u\">a <code>]</code> <code>[</code> b</a></p>"},
        {u"[^1]\n\n[^nope] [^a b]", u"<p>[^1]</p>\n<p>[^nope] [^a b]</p>"},
        {u"![a *b*](i.png \"T\")",
         u"<figure><img src=\"i.png\" alt=\"a b\" title=\"T\"/><figcaption>a <em>b</em></figcaption></figure>"},
        {u"![](i.png)", u"<figure><img src=\"i.png\" alt=\"\"/></figure>"},
        {u"x ![a](i.png)", u"<p>x <img src=\"i.png\" alt=\"a\"/></p>"},
        {u"<https://x.org/a> <me@x.org> <mailto:a@b>",
         u"<p><a href=\"https://x.org/a\">https://x.org/a</a> <a href=\"mailto:me@x.org\">me@x.org</a> "
         u"<a href=\"mailto:a@b\">mailto:a@b</a></p>"},
        {u"<b>bold</b> a<br>b <!-- c --> < 3", u"<p>bold a<br/>b &lt; 3</p>"},
        {u"See www.example.com.", u"<p>See <a href=\"http://www.example.com\">www.example.com</a>.</p>"},
        {u"(https://x.org/a_(b))", u"<p>(<a href=\"https://x.org/a_(b)\">https://x.org/a_(b)</a>)</p>"},
        {u"ahttp://x.org www. http://abc", u"<p>ahttp://x.org www. http://abc</p>"},
        {u"[a](javascript:alert(1)) [b](<java\tscript:x>) [c]( JavaScript:x) ![d](data:x) [e](file:///etc)",
         u"<p>a b c d e</p>"},
        {u"[a](vbscript:x) [b](https://ok) [c](#frag) [d](rel/path?q=javascript:)",
         u"<p>a <a href=\"https://ok\">b</a> <a href=\"#frag\">c</a> <a href=\"rel/path?q=javascript:\">d</a></p>"},
    };
    expectBodies(cases);
}

// Brackets are matched the same wherever they sit in a long paragraph, among other brackets,
// on either side of every 64th character.
TEST(MarkdownInlines, BracketsMatchAnywhereInALongParagraph)
{
    // The first bracket after the lead is at offset pad + 3, so it moves from 3 to 142 and crosses
    // 64 and 128. With a pad of 60 it is the last character before offset 64, with 61 the first
    // one from there.
    for (int pad = 0; pad < 140; ++pad) {
        const QString lead = QString(pad, u'x') + QStringLiteral("y [");
        // The lead's own bracket and the one before "d" are never closed, and "[b]" has no
        // definition. They stay text, yet the links after and inside them must still be found.
        const QString markdown = lead + QStringLiteral("[a](u) [b] [[c](v)] [d [e](w)");
        const QString expected = QStringLiteral("<p>") + lead
                                 + QStringLiteral("<a href=\"u\">a</a> [b] [<a href=\"v\">c</a>] [d "
                                                  "<a href=\"w\">e</a></p>");
        EXPECT_EQ(bodyOf(markdown).toStdString(), expected.toStdString()) << "after " << pad << " characters";
    }
}

// A link can't hold another link, so an address in link text stays text, even inside emphasis. A
// span in brackets with attributes is no link, so there the address becomes one.
TEST(MarkdownInlines, LinkTextHoldsNoLinkOfABareAddress)
{
    const test::HtmlCase cases[] = {
        {u"[www.tcl-lang.org](https://www.tcl-lang.org)",
         u"<p><a href=\"https://www.tcl-lang.org\">www.tcl-lang.org</a></p>"},
        {u"[see https://a.org/x and *www.b.org*](https://c.org)",
         u"<p><a href=\"https://c.org\">see https://a.org/x and <em>www.b.org</em></a></p>"},
        {u"[x]: https://u.org\n\n[www.example.com][x]", u"<p><a href=\"https://u.org\">www.example.com</a></p>"},
        // Outside link text, and in the description of a picture, the addresses are links.
        {u"[a](https://c.org) www.example.com",
         u"<p><a href=\"https://c.org\">a</a> <a href=\"http://www.example.com\">www.example.com</a></p>"},
        {u"[span www.example.com]{.x}", u"<p>span <a href=\"http://www.example.com\">www.example.com</a></p>"},
    };
    test::expectBodies(cases);
}

// White space on both sides of a dropped tag becomes one piece: a newline if it held one, as
// between the cells of the table, else a space. At the ends of the paragraph it goes altogether.
TEST(MarkdownInlines, DroppedTagsLeaveNoRunsOfSpace)
{
    const test::HtmlCase cases[] = {
        // An HTML table written one tag a line: its cells' text, one space apart.
        {u"<table>\n  <tr>\n    <th>Constant</th>\n    <th>Description</th>\n  </tr>\n  <tr>\n"
         u"    <td><code>F_OK</code></td>\n    <td>Flag indicating\n     the file is visible.</td>\n  </tr>\n"
         u"</table>",
         u"<p>Constant\nDescription\nF_OK\nFlag indicating\nthe file is visible.</p>"},
        {u"<span>a</span> <span>b</span>", u"<p>a b</p>"},
        {u"a <!-- gone --> b <i></i> c", u"<p>a b c</p>"},
        // Spaces that no dropped tag touches stay as written.
        {u"a  b <b>c</b>d", u"<p>a  b cd</p>"},
    };
    test::expectBodies(cases);
}

TEST(MarkdownInlines, InlineFootnotesAreNumberedInReadingOrder)
{
    // The note [^x] is defined last but gets number 2, since its reference comes second. The two
    // inline notes have the same text and still count as two.
    const MarkdownDocument d = MarkdownParser::parse(QStringLiteral("a^[one] b[^x] c^[one]\n\n[^x]: ex"));
    ASSERT_EQ(d.footnotes.size(), 3u);
    // A footnote is a list of blocks; the second index takes its first paragraph.
    EXPECT_EQ(MarkdownInline::plainText(d.footnotes[0][0].content), QStringLiteral("one"));
    EXPECT_EQ(MarkdownInline::plainText(d.footnotes[1][0].content), QStringLiteral("ex"));
    EXPECT_EQ(MarkdownInline::plainText(d.footnotes[2][0].content), QStringLiteral("one"));
}

// "text(a) em(text(b))": the shape of inlines, for failure messages.
std::string shape(const MarkdownInlines &inlines)
{
    std::string out;
    for (const MarkdownInline &i : inlines) {
        if (!out.empty())
            out += ' ';
        // The kind is printed as its number, then the text and the children in parentheses. Titles
        // and footnote numbers are left out.
        out += std::to_string(int(i.kind)) + '(' + i.text.toStdString();
        if (!i.children.empty())
            out += (i.text.isEmpty() ? "" : " ") + shape(i.children);
        out += ')';
    }
    return out;
}

// Texts next to each other in one list are one text, however they came apart while scanning.
TEST(MarkdownInlines, NeighbouringTextsAreOne)
{
    using I = MarkdownInline;
    // A delimiter that finds no partner falls back to text and has to join the text beside it. In
    // "*a **b c*" the last star pairs with one of the two in the middle, which leaves "*a *" as
    // one text before the emphasis. Brackets of a span and comments vanish, and the texts around
    // them must join too.
    const struct
    {
        const char16_t *markdown;
        MarkdownInlines inlines;
    } cases[] = {
        {u"x *a", {I::makeText("x *a")}},
        {u"a _ b", {I::makeText("a _ b")}},
        {u"**a*", {I::makeText("*"), I::makeEmphasis({I::makeText("a")})}},
        {u"*a **b c*", {I::makeText("*a *"), I::makeEmphasis({I::makeText("b c")})}},
        {u"x ~~a ~ b~~ y__", {I::makeText("x "), I::makeStrikethrough({I::makeText("a ~ b")}), I::makeText(" y__")}},
        {u"[a *b](u) c*", {I::makeLink("u", std::nullopt, {I::makeText("a *b")}), I::makeText(" c*")}},
        {u"[a]{.x}*b", {I::makeText("a*b")}},
        {u"a<!-- c -->b", {I::makeText("ab")}},
        {u"a\\*b* c", {I::makeText("a*b* c")}},
    };
    for (const auto &c : cases) {
        const MarkdownDocument d = MarkdownParser::parse(QString::fromUtf16(c.markdown));
        // Stops here on a wrong count, as the lines below read the first block.
        ASSERT_EQ(d.blocks.size(), 1u) << QString::fromUtf16(c.markdown).toStdString();
        EXPECT_EQ(shape(d.blocks[0].content), shape(c.inlines)) << QString::fromUtf16(c.markdown).toStdString();
        // Compares whole inlines, so it also catches a difference that shape doesn't print, such
        // as a link's title.
        EXPECT_EQ(d.blocks[0].content, c.inlines);
    }
}

// A long paragraph holds one inline per piece of it: the texts of one scan share one buffer
// (each ending in a NUL, as every string does), and changing one copies it out alone.
TEST(MarkdownInlines, TextsOfAScanShareOneBuffer)
{
    static_assert(sizeof(MarkdownInline) <= 48);
    const MarkdownDocument d =
        MarkdownParser::parse(QStringLiteral("a *b* `c` $d$ [e](f) g_h **i** &amp; j\\*k ~~l~~ m"));
    ASSERT_EQ(d.blocks.size(), 1u);
    std::vector<const MarkdownInline *> texts;
    // A lambda can't call itself by name, so it is passed to itself. The return type must be
    // written out, because the recursive call needs it before it could be deduced.
    const auto collect = [&](const auto &self, const MarkdownInlines &inlines) -> void {
        for (const MarkdownInline &i : inlines) {
            if (i.kind == MarkdownInline::Kind::text || i.kind == MarkdownInline::Kind::code
                || i.kind == MarkdownInline::Kind::math || i.kind == MarkdownInline::Kind::link)
                texts.push_back(&i);
            if (i.kind != MarkdownInline::Kind::link) // its text has a scan of its own
                self(self, i.children);
        }
    };
    collect(collect, d.blocks[0].content);
    // In order: "a ", "b", " ", the code c, " ", the math d, " ", the link with its address f, "
    // g_h ", "i", " & j*k ", "l" and " m". The entity and the escaped star join the text around
    // them.
    ASSERT_EQ(texts.size(), 13u) << shape(d.blocks[0].content);
    const QString &first = texts.front()->text;
    for (const MarkdownInline *i : texts) {
        // The pointer to the header of the string's allocation: equal pointers mean one shared
        // buffer, not just equal characters.
        EXPECT_EQ(i->text.data_ptr().d, first.data_ptr().d) << i->text.toStdString();
        EXPECT_EQ(i->text.constData()[i->text.size()], u'\0') << i->text.toStdString();
    }
    EXPECT_EQ(MarkdownInline::plainText(d.blocks[0].content), QStringLiteral("a b c d e g_h i & j*k l m"));

    // The copy shares the buffer. Appending and writing must first give it a buffer of its own, or
    // they could run over the texts of its neighbours, which the lines below check.
    QString changed = texts[1]->text;
    changed += QStringLiteral("xyz");
    changed[0] = u'!';
    EXPECT_EQ(changed, QStringLiteral("!xyz"));
    EXPECT_EQ(texts[1]->text, QStringLiteral("b"));
    EXPECT_EQ(texts[2]->text, QStringLiteral(" "));
    EXPECT_EQ(MarkdownInline::plainText(d.blocks[0].content), QStringLiteral("a b c d e g_h i & j*k l m"));
}

TEST(MarkdownInlines, PlainTextOfInlines)
{
    using I = MarkdownInline;
    EXPECT_EQ(I::plainText({}), QString());
    EXPECT_EQ(I::plainText({I::makeText("a"), I::makeLineBreak(), I::makeText("b")}), QStringLiteral("a\nb"));
    EXPECT_EQ(I::plainText({I::makeText("a"), I::makeSoftBreak(), I::makeText("b")}), QStringLiteral("a b"));
    // A footnote reference adds nothing, and links and pictures add their content but not their
    // address.
    EXPECT_EQ(I::plainText({I::makeFootnote(1), I::makeLink("u", std::nullopt, {I::makeText("t")}),
                            I::makeImage("i", std::nullopt, {I::makeText("d")})}),
              QStringLiteral("td"));
    EXPECT_EQ(I::plainText({I::makeStrong({I::makeLink("u", {}, {I::makeEmphasis({I::makeText("x")})})}),
                            I::makeMath("\\alpha")}),
              QStringLiteral("x\u03B1"));
    // A missing title and an empty one are different values.
    EXPECT_NE(I::makeLink("u", std::nullopt, {}), I::makeLink("u", QString(), {}));
}

TEST(MarkdownInlines, MapVisitsContentInOrder)
{
    using Raw = MarkdownBlockOf<QString>;
    int calls = 0;
    const auto count = [&](const QString &s) {
        ++calls;
        return s;
    };
    // Rules, code and math hold no inline content, so map copies them and never calls the
    // function.
    EXPECT_EQ(Raw::makeRule().map(count), Raw::makeRule());
    EXPECT_EQ(Raw::makeCode("x", "c").map(count), Raw::makeCode("x", "c"));
    EXPECT_EQ(Raw::makeMath("x").map(count), Raw::makeMath("x"));
    EXPECT_EQ(calls, 0);

    MarkdownTableOf<QString> t;
    t.header = std::vector<QString>{"h1", "h2"};
    t.rows = {{"a", "b"}, {"c", "d"}};
    t.alignments = {MarkdownAlignment::none, MarkdownAlignment::left};
    t.caption = QStringLiteral("cap");
    QStringList seen;
    Raw::makeTable(t).map([&](const QString &s) {
        seen << s;
        return s;
    });
    // The header comes first, then the rows from left to right, and the caption last. A function
    // that keeps state, like this one, sees the cells in that order.
    EXPECT_EQ(seen, (QStringList{"h1", "h2", "a", "b", "c", "d", "cap"}));
}

} // namespace
