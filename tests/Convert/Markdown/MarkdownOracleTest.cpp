// Pandoc (`-f markdown`) is the reference reader of this dialect. This test parses a small
// corpus with both and compares the structure of the two documents (block and inline kinds,
// texts, levels, identifiers, list flags, table cells and alignments), not bytes. Snippets
// where the dialect knowingly differs from Pandoc are listed with the reason and reported.

#include "Convert/Markdown/MarkdownParser.h"
#include "support/Installed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tovi;

namespace {

// One piece of Markdown to compare. The snippets are parsed as a single document, so link labels,
// footnote labels and heading identifiers are shared between them, and a label used twice would
// change another snippet's result.
struct Snippet
{
    const char *name;
    const char *markdown;
    // With a reason given, a mismatch is printed and doesn't fail the test.
    const char *difference; // why the dialect differs from Pandoc here; null when it must not
};

// The position in this array is also the number of the snippet's section in both results. A
// snippet has to end its own blocks: an unclosed fence would swallow the separator after it, and
// the count of sections would no longer fit.
const Snippet corpus[] = {
    {"atx headings", "# One\n\n## Two ##\n\n### Three {#custom .cls}\n\n#### Hello, World!", nullptr},
    {"setext headings", "Setext One\n==========\n\nSetext Two\n----------", nullptr},
    {"duplicate ids", "# Same\n\n# Same", nullptr},
    {"paragraph breaks", "line one\nline two  \nline three\\\nline four", nullptr},
    {"emphasis", "*em* **strong** ~~gone~~ snake_case_word", nullptr},
    {"triple emphasis", "***both***",
     "a run of three pairs strong first, so ***a*** is emphasis around strong; Pandoc nests them the other way"},
    {"nested emphasis", "*a **b** c* and __d__", nullptr},
    {"code spans", "use `code` and ``a ` b``", nullptr},
    {"smart punctuation", "\"Quoted\" and 'single' -- en --- em ... it's", nullptr},
    {"entities", "&copy; &amp; &#65; &#x42;", nullptr},
    {"links", "[text](http://example.com \"Title\") and [ref][r] and <http://auto.org>\n\n[r]: /url", nullptr},
    {"image figure", "![Alt text](pic.png)", nullptr},
    {"inline image", "see ![alt](pic.png) here", nullptr},
    {"tight bullet list", "- one\n- two\n- three", nullptr},
    {"loose bullet list", "- one\n\n- two", nullptr},
    {"nested lists", "- a\n  - b\n    - c\n- d", nullptr},
    {"ordered list start", "3. three\n4. four", nullptr},
    {"ordered list in bullets", "- item\n\n  1. first\n  2. second", nullptr},
    {"task list", "- [ ] open\n- [ ] also open", nullptr},
    {"checked task", "- [x] done", "a checked box is U+2611 (ballot box with check); Pandoc writes U+2612"},
    {"block quote", "> quoted *text*\n> more\n>\n> second para", nullptr},
    {"fenced code", "```python\nprint(1)\n\n  x = 2\n```", nullptr},
    {"tilde fence with attributes", "~~~ {.haskell .numberLines}\nmain = pure ()\n~~~", nullptr},
    {"indented code", "    indented\n    code", nullptr},
    {"horizontal rules", "above\n\n* * *\n\nbelow", nullptr},
    {"inline math", "Euler: $e^{i\\pi} + 1 = 0$ costs $5", nullptr},
    {"display math", "$$\n\\int_0^1 x\\,dx\n$$", nullptr},
    {"pipe table",
     "| Left | Center | Right | None |\n|:-----|:------:|------:|------|\n| a | b | c | d |\n| e | f | g | h |",
     nullptr},
    {"pipe table with caption", "| A | B |\n|---|---|\n| 1 | 2 |\n\nTable: The caption", nullptr},
    {"simple table",
     "  Right     Left     Center     Default\n-------     ------ ----------   -------\n     12     12        12       "
     "     12\n    123     123       123          123",
     nullptr},
    {"multiline table",
     "-------------------------------------------------------------\n Centered   Default           Right Left\n  "
     "Header    Aligned         Aligned Aligned\n----------- ------- --------------- -------------------------\n   "
     "First    row                12.0 Example of a row that\n                                    spans multiple "
     "lines.\n\n  Second    row                 5.0 Here's another "
     "one.\n-------------------------------------------------------------\n\nTable: Here's the caption.",
     nullptr},
    {"footnotes", "Text[^1] and more[^big].\n\n[^1]: Short note.\n[^big]: Long note.\n\n    With a second paragraph.",
     nullptr},
    {"inline footnote", "Inline^[A note *inside*.] here.", nullptr},
    {"definition list", "Term 1\n:   Definition 1\n\nTerm 2\n:   Definition 2a\n:   Definition 2b", nullptr},
    {"line block", "| The first line\n|    indented\n| continued\n  here", nullptr},
    // Raw HTML is dropped here (a br tag is a hard break); Pandoc keeps raw inlines, which the
    // comparison drops the same way.
    {"raw html", "a <b>bold</b> word<br>next <!-- gone --> end",
     "the white space around dropped markup collapses to one space; Pandoc keeps both"},
    {"bare url", "Visit www.example.com or https://example.org/path.",
     "bare web addresses become links in this dialect; Pandoc's markdown reader leaves them as text"},
    {"escapes", "\\*not emphasis\\* and \\[not a link\\]", nullptr},
    {"strikeout and superscript", "~~strike~~ H~2~O x^2^",
     "single tildes and carets (subscript, superscript) are not part of the dialect"},
    {"span", "[span text]{.red}", nullptr},
    {"hard break html", "one<br/>two", nullptr},
    {"lazy list continuation", "- item\nlazy line\n- next", nullptr},
    {"definition with paragraphs", "Term\n\n:   First para.\n\n    Second para.", nullptr},
    {"heading closing hashes", "## Closed ##\n\n### Trailing #s ###", nullptr},
    {"quote with list", "> - a\n> - b", nullptr},
    {"reference image", "![logo][l]\n\n[l]: logo.png \"Logo\"", nullptr},
};

// ---- Signatures ------------------------------------------------------------------------------

QString pandocInlines(const QJsonArray &inlines, const QJsonObject &root);
// Needed before the definitions because the two call each other: a note is an inline that holds
// blocks, and blocks hold inlines.
QString pandocBlocks(const QJsonArray &blocks, const QJsonObject &root);

// Writes one inline node of Pandoc's JSON in the notation that Ours also uses. A node has its kind
// in "t" and its content in "c", whose layout depends on the kind: an array of inlines for
// emphasis, but attributes first for code, links and spans.
QString pandocInline(const QJsonObject &node, const QJsonObject &root)
{
    const QString t = node[QLatin1String("t")].toString();
    const QJsonValue c = node[QLatin1String("c")];
    if (t == u"Str")
        return c.toString();
    // Pandoc splits text into words with spaces between them, while ours keeps whole texts.
    // Written one after another, both give the same string. A soft break counts as a space on both
    // sides.
    if (t == u"Space" || t == u"SoftBreak")
        return QStringLiteral(" ");
    if (t == u"LineBreak")
        return QStringLiteral("\n");
    if (t == u"Emph")
        return QLatin1String("_{") + pandocInlines(c.toArray(), root) + QLatin1Char('}');
    if (t == u"Strong")
        return QLatin1String("*{") + pandocInlines(c.toArray(), root) + QLatin1Char('}');
    if (t == u"Strikeout")
        return QLatin1String("~{") + pandocInlines(c.toArray(), root) + QLatin1Char('}');
    // The content is the attributes, then the text; the attributes are not compared.
    if (t == u"Code")
        return QLatin1Char('`') + c.toArray()[1].toString() + QLatin1Char('`');
    // The content is the type, then the TeX. Trimmed as on our side, so white space next to the
    // dollars makes no difference.
    if (t == u"Math")
        return QLatin1Char('$') + c.toArray()[1].toString().trimmed() + QLatin1Char('$');
    if (t == u"Link" || t == u"Image") {
        // Attributes, then the inlines, then a pair of address and title.
        const QJsonArray a = c.toArray();
        QString title = a[2].toArray()[1].toString();
        // Pandoc may mark a picture that is a figure by "fig:" in front of its title. The mark is
        // no part of the title, so it is cut off.
        if (title.startsWith(QLatin1String("fig:")))
            title = title.mid(4);
        return (t == u"Image" ? QLatin1String("![") : QLatin1String("[")) + pandocInlines(a[1].toArray(), root)
               + QLatin1String("](") + a[2].toArray()[0].toString()
               + (title.isEmpty() ? QString() : QLatin1String(" ") + title) + QLatin1Char(')');
    }
    // The text of a note is written at the place of its reference, so note numbers and the place
    // of the definitions don't matter.
    if (t == u"Note")
        return QLatin1String("^(") + pandocBlocks(c.toArray(), root) + QLatin1Char(')');
    // Pandoc has a node for quoted text where our parser puts curly quotes into the text itself.
    // Writing the quotes out makes the two comparable.
    if (t == u"Quoted") {
        const QJsonArray a = c.toArray();
        const bool dbl = a[0].toObject()[QLatin1String("t")].toString() == u"DoubleQuote";
        return (dbl ? QStringLiteral("\u201C") : QStringLiteral("\u2018")) + pandocInlines(a[1].toArray(), root)
               + (dbl ? QStringLiteral("\u201D") : QStringLiteral("\u2019"));
    }
    // Our parser keeps only the content of a span, so its attributes are skipped here.
    if (t == u"Span")
        return pandocInlines(c.toArray()[1].toArray(), root);
    // Raw HTML other than a br tag gives nothing, as our parser drops it; the br tag is a hard
    // break on both sides. Lower case first, so that the case of the tag doesn't matter.
    if (t == u"RawInline") {
        const QString raw = c.toArray()[1].toString().toLower();
        return raw.startsWith(QLatin1String("<br")) ? QStringLiteral("\n") : QString();
    }
    // A kind without a rule above, such as a superscript, shows up as its name in angle brackets,
    // so it can be seen in the output and isn't lost without a trace.
    return QLatin1String("<") + t + QLatin1String(">");
}

QString pandocInlines(const QJsonArray &inlines, const QJsonObject &root)
{
    QString out;
    for (const QJsonValue &v : inlines)
        out += pandocInline(v.toObject(), root);
    return out;
}

QString pandocCell(const QJsonArray &cell, const QJsonObject &root)
{
    // [attr, alignment, rowspan, colspan, blocks]
    QString out;
    // Reads the content of a block as inlines, which fits the plain paragraphs that cells hold in
    // this corpus.
    for (const QJsonValue &b : cell[4].toArray()) {
        const QJsonObject o = b.toObject();
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += pandocInlines(o[QLatin1String("c")].toArray(), root);
    }
    return out;
}

QString alignmentName(const QString &pandoc)
{
    if (pandoc == u"AlignLeft")
        return QStringLiteral("L");
    if (pandoc == u"AlignRight")
        return QStringLiteral("R");
    if (pandoc == u"AlignCenter")
        return QStringLiteral("C");
    // Stands for the default alignment, where the table sets none.
    return QStringLiteral("D");
}

// Writes one block in the common notation: a short tag, the properties that are compared, then the
// content in brackets. "### Three {#custom .cls}" gives "H3#custom{Three}", without the class.
QString pandocBlock(const QJsonObject &node, const QJsonObject &root)
{
    const QString t = node[QLatin1String("t")].toString();
    const QJsonValue c = node[QLatin1String("c")];
    // Para and Plain look the same here; the difference between them counts only for lists, where
    // it tells loose from tight.
    if (t == u"Para" || t == u"Plain") {
        const QJsonArray inl = c.toArray();
        // Display math alone in a paragraph is a block of its own in our parser, so it is written
        // as one here too.
        if (inl.size() == 1 && inl[0].toObject()[QLatin1String("t")].toString() == u"Math"
            && inl[0].toObject()[QLatin1String("c")].toArray()[0].toObject()[QLatin1String("t")].toString()
                   == u"DisplayMath")
            return QLatin1String("M{") + inl[0].toObject()[QLatin1String("c")].toArray()[1].toString().trimmed()
                   + QLatin1Char('}');
        return QLatin1String("P{") + pandocInlines(inl, root) + QLatin1Char('}');
    }
    if (t == u"Header") {
        const QJsonArray a = c.toArray();
        return QLatin1Char('H') + QString::number(a[0].toInt()) + QLatin1Char('#') + a[1].toArray()[0].toString()
               + QLatin1Char('{') + pandocInlines(a[2].toArray(), root) + QLatin1Char('}');
    }
    if (t == u"CodeBlock") {
        const QJsonArray a = c.toArray();
        // The first class is taken as the language: "{.haskell .numberLines}" gives "C[haskell]",
        // and a block without classes gives "C[]".
        const QJsonArray classes = a[0].toArray()[1].toArray();
        return QLatin1String("C[") + (classes.isEmpty() ? QString() : classes[0].toString()) + QLatin1String("]{")
               + a[1].toString() + QLatin1Char('}');
    }
    if (t == u"BlockQuote")
        return QLatin1String("Q(") + pandocBlocks(c.toArray(), root) + QLatin1Char(')');
    if (t == u"BulletList" || t == u"OrderedList") {
        const bool ordered = t == u"OrderedList";
        // A bullet list is just its items. An ordered list has its numbering first, with the start
        // number in front, and then the items.
        const QJsonArray items = ordered ? c.toArray()[1].toArray() : c.toArray();
        bool tight = true;
        QString out =
            ordered ? QLatin1String("OL") + QString::number(c.toArray()[0].toArray()[0].toInt()) : QStringLiteral("UL");
        QString body;
        for (const QJsonValue &item : items) {
            const QJsonArray blocks = item.toArray();
            // Pandoc has no flag for a loose list but uses Para instead of Plain in its items. One
            // item that starts with Para makes the list loose: "- one" and "- two" with a blank
            // line between give "ULl(|P{one}|P{two})".
            if (!blocks.isEmpty() && blocks[0].toObject()[QLatin1String("t")].toString() == u"Para")
                tight = false;
            body += QLatin1Char('|') + pandocBlocks(blocks, root);
        }
        return out + (tight ? QLatin1String("t(") : QLatin1String("l(")) + body + QLatin1Char(')');
    }
    if (t == u"DefinitionList") {
        QString out = QStringLiteral("DL(");
        // An entry is a pair of the term's inlines and the list of its definitions, and a
        // definition is a list of blocks. "Term 2" of the corpus gives "Term 2:|P{Definition
        // 2a}|P{Definition 2b}".
        for (const QJsonValue &entry : c.toArray()) {
            const QJsonArray e = entry.toArray();
            out += pandocInlines(e[0].toArray(), root) + QLatin1Char(':');
            for (const QJsonValue &d : e[1].toArray())
                out += QLatin1Char('|') + pandocBlocks(d.toArray(), root);
        }
        return out + QLatin1Char(')');
    }
    if (t == u"LineBlock") {
        QString out = QStringLiteral("LB(");
        for (const QJsonValue &line : c.toArray())
            out += QLatin1Char('|') + pandocInlines(line.toArray(), root);
        return out + QLatin1Char(')');
    }
    if (t == u"HorizontalRule")
        return QStringLiteral("HR");
    // The content is attributes, caption, columns, head and bodies, in this order. A table of A
    // and B over 1 and 2 with a caption gives "T{The caption}[DD]h(|A|B)b(|1|2)".
    if (t == u"Table") {
        const QJsonArray a = c.toArray();
        QString caption;
        // The caption is a pair of a short form and blocks; only the blocks are read.
        for (const QJsonValue &b : a[1].toArray()[1].toArray())
            caption += pandocInlines(b.toObject()[QLatin1String("c")].toArray(), root);
        QString out = QLatin1String("T{") + caption + QLatin1String("}[");
        // A column is a pair of alignment and width. Widths are not compared.
        for (const QJsonValue &spec : a[2].toArray())
            out += alignmentName(spec.toArray()[0].toObject()[QLatin1String("t")].toString());
        out += QLatin1Char(']');
        // Shared by the head and the bodies, as a row is attributes and cells in both.
        const auto rows = [&](const QJsonArray &list) -> QString {
            QString r;
            for (const QJsonValue &row : list) {
                r += QLatin1Char('(');
                for (const QJsonValue &cell : row.toArray()[1].toArray())
                    r += QLatin1Char('|') + pandocCell(cell.toArray(), root);
                r += QLatin1Char(')');
            }
            return r;
        };
        out += QLatin1String("h") + rows(a[3].toArray()[1].toArray());
        out += QLatin1String("b");
        // A body has its attributes, a number of heading columns and heading rows of its own
        // before the plain rows, which come fourth.
        for (const QJsonValue &body : a[4].toArray())
            out += rows(body.toArray()[3].toArray());
        return out;
    }
    return QLatin1String("<") + t + QLatin1String(">");
}

QString pandocBlocks(const QJsonArray &blocks, const QJsonObject &root)
{
    QStringList parts;
    for (const QJsonValue &b : blocks)
        parts << pandocBlock(b.toObject(), root);
    return parts.join(QLatin1Char(' '));
}

// Ours, in the same notation.
struct Ours
{
    // A reference, so the document has to outlive this object; footnotes are looked up in it.
    const MarkdownDocument &document;
    // How many footnotes are being written out right now, one inside another.
    int depth = 0;

    QString inlines(const MarkdownInlines &list)
    {
        QString out;
        for (const MarkdownInline &i : list)
            out += inlineOf(i);
        return out;
    }

    QString inlineOf(const MarkdownInline &i)
    {
        using K = MarkdownInline::Kind;
        switch (i.kind) {
        case K::text:
            return i.text;
        case K::emphasis:
            return QLatin1String("_{") + inlines(i.children) + QLatin1Char('}');
        case K::strong:
            return QLatin1String("*{") + inlines(i.children) + QLatin1Char('}');
        case K::strikethrough:
            return QLatin1String("~{") + inlines(i.children) + QLatin1Char('}');
        case K::code:
            return QLatin1Char('`') + i.text + QLatin1Char('`');
        case K::math:
            return QLatin1Char('$') + i.text.trimmed() + QLatin1Char('$');
        // The text of a link or picture is its address. An empty title is written like a missing
        // one, because Pandoc gives an empty string for both.
        case K::link:
        case K::image:
            return (i.kind == K::image ? QLatin1String("![") : QLatin1String("[")) + inlines(i.children)
                   + QLatin1String("](") + i.text
                   + (i.title && !i.title->isEmpty() ? QLatin1String(" ") + *i.title : QString()) + QLatin1Char(')');
        case K::footnote:
            // A note may refer to itself, or two to each other, which would go on without end.
            // Five notes inside one another are written out and a sixth is cut short.
            if (depth > 4)
                return QStringLiteral("^(...)");
            ++depth;
            {
                // Footnote numbers start at 1 and the list at 0.
                const QString note =
                    QLatin1String("^(") + blocks(document.footnotes[size_t(i.number - 1)]) + QLatin1Char(')');
                // Taken back before returning, so that notes side by side don't add up to the
                // limit, only nested ones.
                --depth;
                return note;
            }
        case K::lineBreak:
            return QStringLiteral("\n");
        case K::softBreak:
            return QStringLiteral(" ");
        }
        // The switch has no default, so a kind it doesn't name ends here as an empty string.
        return {};
    }

    QString blocks(const MarkdownBlocks &list)
    {
        QStringList parts;
        for (const MarkdownBlock &b : list)
            parts << block(b);
        return parts.join(QLatin1Char(' '));
    }

    // Must give the same string as pandocBlock for the same structure, down to the brackets and
    // spaces. A change to the notation has to be made in both.
    QString block(const MarkdownBlock &b)
    {
        using K = MarkdownBlock::Kind;
        switch (b.kind) {
        case K::heading:
            return QLatin1Char('H') + QString::number(b.level) + QLatin1Char('#') + b.id + QLatin1Char('{')
                   + inlines(b.content) + QLatin1Char('}');
        case K::paragraph:
            return QLatin1String("P{") + inlines(b.content) + QLatin1Char('}');
        case K::code:
            return QLatin1String("C[") + b.language.value_or(QString()) + QLatin1String("]{") + b.text
                   + QLatin1Char('}');
        case K::math:
            return QLatin1String("M{") + b.text.trimmed() + QLatin1Char('}');
        case K::quote:
            return QLatin1String("Q(") + blocks(b.children) + QLatin1Char(')');
        case K::list: {
            QString out = b.list.ordered ? QLatin1String("OL") + QString::number(b.list.start) : QStringLiteral("UL");
            // The parser sets this flag itself, where the Pandoc side has to work it out from the
            // items.
            out += b.list.tight ? QLatin1String("t(") : QLatin1String("l(");
            for (const MarkdownBlocks &item : b.list.items)
                out += QLatin1Char('|') + blocks(item);
            return out + QLatin1Char(')');
        }
        case K::table: {
            // A missing caption and an empty one both give "T{}", as they do on the Pandoc side.
            QString out =
                QLatin1String("T{") + (b.table.caption ? inlines(*b.table.caption) : QString()) + QLatin1String("}[");
            for (MarkdownAlignment a : b.table.alignments)
                out += a == MarkdownAlignment::left     ? QLatin1Char('L')
                       : a == MarkdownAlignment::right  ? QLatin1Char('R')
                       : a == MarkdownAlignment::center ? QLatin1Char('C')
                                                        : QLatin1Char('D');
            out += QLatin1String("]h");
            const auto row = [&](const std::vector<MarkdownInlines> &cells) -> QString {
                QString r = QStringLiteral("(");
                for (const MarkdownInlines &cell : cells)
                    r += QLatin1Char('|') + inlines(cell);
                return r + QLatin1Char(')');
            };
            // A header whose cells are all empty is written as no header, which leaves the "h"
            // directly before the "b".
            bool headerShown = false;
            if (b.table.header) {
                for (const auto &cell : *b.table.header)
                    headerShown = headerShown || !cell.empty();
            }
            if (headerShown)
                out += row(*b.table.header);
            out += QLatin1Char('b');
            for (const auto &r : b.table.rows)
                out += row(r);
            return out;
        }
        case K::definitions: {
            QString out = QStringLiteral("DL(");
            for (const MarkdownDefinition &d : b.definitions) {
                out += inlines(d.term) + QLatin1Char(':');
                for (const MarkdownBlocks &def : d.definitions)
                    out += QLatin1Char('|') + blocks(def);
            }
            return out + QLatin1Char(')');
        }
        case K::lines: {
            QString out = QStringLiteral("LB(");
            for (const MarkdownInlines &line : b.lines)
                out += QLatin1Char('|') + inlines(line);
            return out + QLatin1Char(')');
        }
        case K::rule:
            return QStringLiteral("HR");
        }
        return {};
    }
};

// Stands between snippets as a paragraph of its own. No snippet may hold it as a paragraph, or the
// sections would shift.
const char *const separator = "ORACLESPLIT";

TEST(MarkdownOracle, StructureMatchesPandoc)
{
    ASSERT_TRUE(tovi::test::installed({QStringLiteral("pandoc")}));
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));

    // The stars in the title show a known difference, checked apart from the corpus: our parser
    // keeps them as text and Pandoc reads emphasis.
    QString source = QStringLiteral("---\ntitle: \"Oracle *corpus*\"\nauthor: test\n---\n\n");
    for (const Snippet &s : corpus)
        source +=
            QString::fromUtf8(s.markdown) + QLatin1String("\n\n") + QLatin1String(separator) + QLatin1String("\n\n");

    QProcess process;
    process.start(pandoc,
                  {QStringLiteral("-f"), QStringLiteral("markdown"), QStringLiteral("-t"), QStringLiteral("json")});
    ASSERT_TRUE(process.waitForStarted(30000));
    process.write(source.toUtf8());
    // Pandoc reads its input to the end before it writes, so without this it would wait until the
    // timeout below.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    // Output that isn't a JSON object gives an empty one, which would otherwise look like a
    // document without blocks.
    ASSERT_FALSE(root.isEmpty());

    // Parses the very string that Pandoc got, so shared labels and repeated identifiers work out
    // the same way on both sides.
    const MarkdownDocument document = MarkdownParser::parse(source);
    Ours ours{document};

    // Title (the dialect keeps it as plain text; Pandoc parses it).
    ASSERT_TRUE(document.title.has_value());
    EXPECT_EQ(*document.title, QStringLiteral("Oracle *corpus*"));
    EXPECT_EQ(
        pandocInlines(
            root[QLatin1String("meta")].toObject()[QLatin1String("title")].toObject()[QLatin1String("c")].toArray(),
            root),
        QStringLiteral("Oracle _{corpus}"));

    // Split both block lists at the separator paragraphs.
    QStringList theirs(1), mine(1);
    // Both lists start with one empty section. A separator opens the next section, and the
    // signatures of other blocks are added to the current one with a space between.
    for (const QJsonValue &b : root[QLatin1String("blocks")].toArray()) {
        const QString sig = pandocBlock(b.toObject(), root);
        if (sig == QLatin1String("P{") + QLatin1String(separator) + QLatin1Char('}'))
            theirs << QString();
        else
            theirs.back() += (theirs.back().isEmpty() ? QString() : QStringLiteral(" ")) + sig;
    }
    for (const MarkdownBlock &b : document.blocks) {
        const QString sig = ours.block(b);
        if (sig == QLatin1String("P{") + QLatin1String(separator) + QLatin1Char('}'))
            mine << QString();
        else
            mine.back() += (mine.back().isEmpty() ? QString() : QStringLiteral(" ")) + sig;
    }
    // A separator follows the last snippet too and opens one more, empty section, hence the one
    // extra. Checked before the loop because it reads both lists by the snippet's position; a
    // wrong count means that a separator was swallowed or split.
    ASSERT_EQ(theirs.size(), qsizetype(std::size(corpus)) + 1);
    ASSERT_EQ(mine.size(), qsizetype(std::size(corpus)) + 1);

    for (size_t i = 0; i < std::size(corpus); ++i) {
        const Snippet &s = corpus[i];
        if (s.difference) {
            // Prints both sides next to the reason, for a reader to judge. When the two agree
            // after all, nothing is printed.
            if (theirs[qsizetype(i)] != mine[qsizetype(i)])
                std::printf("[ dialect  ] %s: %s\n    pandoc: %s\n    ours:   %s\n", s.name, s.difference,
                            qPrintable(theirs[qsizetype(i)]), qPrintable(mine[qsizetype(i)]));
            continue;
        }
        // Plain strings, so that a failure shows both signatures as readable text.
        EXPECT_EQ(mine[qsizetype(i)].toStdString(), theirs[qsizetype(i)].toStdString()) << "snippet: " << s.name;
    }
}

} // namespace
