// Hostile inputs: each must parse and render (no crash, no runaway time or stack). No timing
// asserts here; bench/ measures them.

#include "Convert/Markdown/MarkdownPlainText.h"

#include "MarkdownTestSupport.h"

using namespace tovi;

namespace {

// Appends whole copies until the text has at least the asked length, so the second argument is a
// total length and not a count. repeated("[a](", 65536) gives 16384 copies; a length that is no
// multiple of the piece is passed by part of one copy. An empty piece would never end the loop.
QString repeated(const char *piece, qsizetype bytes)
{
    const QString p = QString::fromUtf8(piece);
    QString out;
    // The extra piece leaves room for the last copy to pass the asked length without a new
    // allocation.
    out.reserve(bytes + p.size());
    while (out.size() < bytes)
        out += p;
    return out;
}

// A list of leaves has depth 0 and a level of children adds one, so "*a*" gives 1.
int depthOf(const MarkdownInlines &inlines)
{
    int d = 0;
    for (const MarkdownInline &i : inlines)
        d = std::max(d, i.children.empty() ? 0 : 1 + depthOf(i.children));
    return d;
}

int depthOf(const MarkdownBlocks &blocks)
{
    int d = 0;
    for (const MarkdownBlock &b : blocks) {
        int inner = depthOf(b.content);
        inner = std::max(inner, b.children.empty() ? 0 : 1 + depthOf(b.children));
        // An item counts as one level even when it is empty.
        for (const auto &item : b.list.items)
            inner = std::max(inner, 1 + depthOf(item));
        d = std::max(d, inner);
    }
    return d;
}

// Parses once and gives the same document to both renderers. The depth limit makes the parser
// flatten deep nesting, since walking the tree recurses once for a level. The plain text must not
// be empty either, so markup that matches nothing may not just vanish.
void render(const QString &markdown, int maximumDepth = 80)
{
    const MarkdownDocument document = MarkdownParser::parse(markdown);
    EXPECT_LE(depthOf(document.blocks), maximumDepth);
    const QString page = MarkdownHTML::page(document, QStringLiteral("t"));
    EXPECT_FALSE(page.isEmpty());
    EXPECT_FALSE(MarkdownPlainText::text(document).isEmpty());
}

constexpr qsizetype megabyte = 1 << 20;

TEST(MarkdownHostileInput, OneMegabyteInputsFinish)
{
    // The classic ones at a full megabyte.
    render(repeated("[", megabyte / 2) + repeated("]", megabyte / 2));
    render(repeated("[", megabyte));
    render(repeated("*", megabyte));
    render(repeated("`", megabyte));
    render(repeated("- ", megabyte));
}

TEST(MarkdownHostileInput, QuarterMegabyteInputsFinish)
{
    constexpr qsizetype size = megabyte / 4;
    render(repeated("[a](", size / 4));
    render(repeated("*a ", size / 3));
    // The two halves mirror each other, so all the delimiters could pair up, 131072 deep, if
    // nesting had no limit.
    render(repeated("*_", size / 2) + QStringLiteral("x") + repeated("_*", size / 2));
    QString runs;
    // No two runs of backticks have the same length, so none closes another. A run and its letter
    // take n + 1 characters, which makes 723 runs to reach 262144.
    for (int n = 1; runs.size() < size; ++n)
        runs += QString(n, u'`') + QLatin1Char('a');
    render(runs);
    render(repeated("- a\n", size / 4));
    render(repeated("1. ", size / 3));
    render(repeated(">", size) + QStringLiteral(" x"));
    render(repeated("$a $", size / 4));
    render(repeated("$a ", size / 3));
    render(repeated("<!--", size / 4));
    render(repeated("[^", size / 2) + QStringLiteral("]"));
    render(repeated("^[", size / 2) + repeated("]", size / 2));
    render(repeated("![", size / 2));
    render(repeated("_http://", size / 8));
    render(repeated("<a:", size / 3));
    render(repeated("&#", size / 2));
    render(repeated("$`$[", size / 4) + QStringLiteral("`"));
}

TEST(MarkdownHostileInput, DeepContainersStayText)
{
    QString list;
    // The last item is indented by 998 spaces, one list level for two spaces.
    for (int i = 0; i < 500; ++i)
        list += QString(i * 2, u' ') + QStringLiteral("- item\n");
    render(list);
    render(repeated("> ", 5000) + QStringLiteral("deep"));
    QString footnotes = QStringLiteral("start[^1]\n\n");
    // Note 1 refers to note 2 and so on, a chain 999 notes long. The last one refers to [^1000],
    // which has no definition, hence 999 footnotes.
    for (int i = 1; i < 1000; ++i)
        footnotes += QStringLiteral("[^%1]: note[^%2]\n").arg(i).arg(i + 1);
    const MarkdownDocument d = MarkdownParser::parse(footnotes);
    EXPECT_EQ(d.footnotes.size(), 999u);
    render(footnotes);
    QString headings;
    // All 5000 headings ask for the same identifier.
    for (int i = 0; i < 5000; ++i)
        headings += QStringLiteral("# Intro\n");
    render(headings);
}

} // namespace
