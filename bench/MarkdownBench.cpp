// Markdown conversions for bench/markdown-bench.sh.
//   tovi_markdown_bench generate FILE [BYTES]   writes a realistic Markdown document
//   tovi_markdown_bench line FILE [BYTES]       the same sentences as one paragraph on one line
//   tovi_markdown_bench html|docx|txt|pdf|rtf FILE OUT
//                                               converts FILE as the application does (read,
//                                               decode, parse, render, publish; the process's
//                                               memory set up as the command line sets it) and
//                                               prints how long the conversion itself took to stderr
//   tovi_markdown_bench hostile [NAME]          times parse + render of hostile 1 MB inputs

#include "Convert/Markdown/MarkdownConversion.h"
#include "Convert/Markdown/MarkdownHTML.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownPlainText.h"
#include "Convert/Route.h"
#include "Foundation/MemoryFootprint.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

using namespace tovi;

namespace {

// Builds the text section by section from a small pseudo-random generator. Each section has a
// heading, three paragraphs and one block chosen by section number, so six sections in a row cover
// every block kind. Size is tested only before a new section and the footnote definitions come
// after the loop, so the result runs past the size asked for. With zero or less, only the front
// matter is returned.
QString realisticDocument(qsizetype bytes)
{
    static const char *const words[] = {"conversion", "the",      "file",    "wheel",  "of",     "a",    "format",
                                        "quickly",    "document", "and",     "image",  "table",  "is",   "with",
                                        "markdown",   "to",       "pointer", "output", "source", "every"};
    // The fixed start value makes runs of one build comparable: the same size gives the same text.
    quint32 seed = 12345;
    const auto next = [&](quint32 n) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator that wraps at 32 bits repeat after short cycles, so the
        // lowest eight are dropped before the remainder is taken. n must not be zero.
        return (seed >> 8) % n;
    };
    // Every word costs two draws, one for the word and one for its markup. Seven of the 24
    // outcomes add markup or punctuation, the other 17 leave the word plain.
    const auto sentence = [&](int length) -> QString {
        QString s;
        for (int i = 0; i < length; ++i) {
            if (i > 0)
                s += QLatin1Char(' ');
            const QString w = QString::fromLatin1(words[next(20)]);
            switch (next(24)) {
            case 0:
                s += QLatin1Char('*') + w + QLatin1Char('*');
                break;
            case 1:
                s += QLatin1String("**") + w + QLatin1String("**");
                break;
            case 2:
                s += QLatin1Char('`') + w + QLatin1String("()`");
                break;
            case 3:
                s += QLatin1Char('[') + w + QLatin1String("](https://example.com/") + w + QLatin1Char(')');
                break;
            case 4:
                s += QLatin1String("\"") + w + QLatin1String("\"");
                break;
            case 5:
                s += w + QLatin1String("'s");
                break;
            case 6:
                // Only the first letter goes into the formula: "wheel" gives $x^2 + w_1$.
                s += QLatin1String("$x^2 + ") + w.left(1) + QLatin1String("_1$");
                break;
            default:
                s += w;
            }
        }
        return s + QLatin1Char('.');
    };
    QString out = QStringLiteral("---\ntitle: \"Benchmark document\"\nauthor: bench\n---\n\n");
    int section = 0, note = 0;
    while (out.size() < bytes) {
        out += QStringLiteral("## Section %1 -- %2\n\n").arg(++section).arg(sentence(3));
        for (int p = 0; p < 3; ++p) {
            for (int l = 0; l < 4; ++l)
                out += sentence(12) + QLatin1Char('\n');
            // About one paragraph in three gets a footnote reference. No blank line comes before
            // it, so it belongs to the paragraph above, and note counts the definitions owed at
            // the end.
            if (next(3) == 0)
                out += QStringLiteral("A remark[^n%1].\n").arg(++note);
            out += QLatin1Char('\n');
        }
        // section was already raised for the heading, so the first section takes case 1, the
        // table, and the list of case 0 first appears in section 6.
        switch (section % 6) {
        case 0:
            for (int i = 0; i < 5; ++i) {
                out += QStringLiteral("- ") + sentence(8) + QLatin1Char('\n');
                // After the third bullet comes a numbered list. Its two-space indent lines up with
                // the text of the bullet, which nests it there.
                if (i == 2)
                    out += QStringLiteral("  1. ") + sentence(5) + QStringLiteral("\n  2. ") + sentence(5)
                           + QLatin1Char('\n');
            }
            break;
        case 1:
            out += QStringLiteral("| Name | Size | Note |\n|:-----|-----:|:----:|\n");
            for (int i = 0; i < 8; ++i)
                out += QStringLiteral("| %1 | %2 | %3 |\n")
                           .arg(QString::fromLatin1(words[next(20)]))
                           .arg(next(10000))
                           .arg(sentence(3));
            out += QStringLiteral("\nTable: Sizes of things\n");
            break;
        case 2:
            out += QStringLiteral(
                "```cpp\nint main(int argc, char **argv)\n{\n    return argc > 1 ? 0 : 1; // <ok>\n}\n```\n");
            break;
        case 3:
            out += QStringLiteral("> ") + sentence(15) + QStringLiteral("\n> ") + sentence(10)
                   + QStringLiteral("\n\n$$\n\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}\n$$\n");
            break;
        case 4:
            out += QStringLiteral("Term one\n: ") + sentence(10) + QStringLiteral("\n\nTerm two\n: ") + sentence(6)
                   + QLatin1Char('\n');
            break;
        default:
            out +=
                QStringLiteral("1. [x] ") + sentence(6) + QStringLiteral("\n2. [ ] ") + sentence(6) + QLatin1Char('\n');
            break;
        }
        out += QLatin1Char('\n');
    }
    // One definition for each reference numbered above, so none is left dangling.
    for (int n = 1; n <= note; ++n)
        out += QStringLiteral("[^n%1]: ").arg(n) + sentence(10) + QLatin1String("\n\n");
    return out;
}

// The sentences of the realistic document as one paragraph on a single line.
QString singleLine(qsizetype bytes)
{
    QString out;
    // The tokenizer hands out views into this string, so it has to stay alive and unchanged
    // through the loop.
    QString source = realisticDocument(bytes);
    for (const QStringView line : QStringTokenizer(source, u'\n')) {
        // Only the first character decides. That drops headings, tables, quotes, fences, bullets
        // and footnote definitions, but also a line of prose that happens to begin with a link, a
        // code span or a formula.
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'|') || line.startsWith(u'>')
            || line.startsWith(u'`') || line.startsWith(u'$') || line.startsWith(u'[') || line.startsWith(u'-')
            || line.startsWith(u':'))
            continue;
        out += line;
        out += u' ';
    }
    // The dropped lines are not made up for, so the result can be shorter than bytes, never longer
    // for a size of zero or more.
    return out.left(bytes);
}

// bytes is the total length wanted, not the number of copies, and is counted in UTF-16 units. Only
// whole copies are added: "$a " up to 349525 stops at 116509 copies, 349527 units. An empty piece
// would never end the loop.
QString repeated(const char *piece, qsizetype bytes)
{
    const QString p = QString::fromUtf8(piece);
    QString out;
    while (out.size() < bytes)
        out += p;
    return out;
}

// Builds all inputs first, then times those whose name contains the given text: "list" picks the
// list markers, the list items and the nested list. A null pointer runs them all, and a text that
// matches nothing prints nothing and still returns 0.
int hostile(const char *only)
{
    constexpr qsizetype mb = 1 << 20;
    // Backtick runs of length 1, 2, 3 and so on, up to 1447, each followed by an "a". A code span
    // closes only on a run as long as its opener, and here no two runs are equally long, so every
    // search for a closer fails.
    QString runs;
    for (int n = 1; runs.size() < mb; ++n)
        runs += QString(n, u'`') + QLatin1Char('a');
    QString nestedList;
    // The indent grows by two spaces an item, from 0 to 398, and falls back to 0 after every 200
    // items.
    for (int i = 0; nestedList.size() < mb; ++i)
        nestedList += QString((i % 200) * 2, u' ') + QStringLiteral("- item\n");
    const std::pair<const char *, QString> inputs[] = {
        {"nested brackets", repeated("[", mb / 2) + repeated("]", mb / 2)},
        {"unmatched [", repeated("[", mb)},
        {"[a]( runs", repeated("[a](", mb / 4)},
        {"* run", repeated("*", mb)},
        {"*a runs", repeated("*a ", mb / 3)},
        {"*_ nesting", repeated("*_", mb / 4) + QStringLiteral("x") + repeated("_*", mb / 4)},
        {"backtick run", repeated("`", mb)},
        {"backtick runs 1..n", runs},
        {"list markers", repeated("- ", mb)},
        {"list items", repeated("- a\n", mb / 4)},
        {"nested list", nestedList},
        {"quote markers", repeated(">", mb) + QStringLiteral(" x")},
        {"dollars", repeated("$a ", mb / 3)},
        {"comments", repeated("<!--", mb / 4)},
        {"footnote openers", repeated("[^", mb / 2) + QStringLiteral("]")},
        {"inline footnotes", repeated("^[", mb / 4) + repeated("]", mb / 4)},
        {"bare urls", repeated("_http://", mb / 8)},
        {"math/code overlap", repeated("$`$[", mb / 4) + QStringLiteral("`")},
    };
    for (const auto &[name, text] : inputs) {
        if (only && !std::strstr(name, only))
            continue;
        QElapsedTimer t;
        t.start();
        const MarkdownDocument d = MarkdownParser::parse(text);
        const double parsed = double(t.nsecsElapsed()) / 1e6;
        const QString page = MarkdownHTML::page(d, QStringLiteral("t"));
        // The timer is never restarted, so each stage is a difference. Readings of 10, 25 and 40
        // ms mean 10 for parse, 15 for HTML and 15 for plain text.
        const double html = double(t.nsecsElapsed()) / 1e6 - parsed;
        const QString plain = MarkdownPlainText::text(d);
        const double total = double(t.nsecsElapsed()) / 1e6;
        std::printf("%-22s %8.1f ms  (parse %.1f, html %.1f, text %.1f; %lld bytes in)\n", name, total, parsed, html,
                    total - parsed - html, (long long)text.toUtf8().size());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && (std::strcmp(argv[1], "generate") == 0 || std::strcmp(argv[1], "line") == 0)) {
        // A size that is not a number reads as 0.
        const qsizetype bytes = argc >= 4 ? std::atoll(argv[3]) : (1 << 20);
        QFile f(QString::fromLocal8Bit(argv[2]));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write((std::strcmp(argv[1], "line") == 0 ? singleLine(bytes) : realisticDocument(bytes)).toUtf8());
        return 0;
    }
    const auto format = argc == 4 ? Formats::fromRawValue(QString::fromLatin1(argv[1])) : std::nullopt;
    // The range test leans on the order of the enumerators: a format placed between pdf and html
    // would be accepted here. Anything outside falls through to the usage text.
    if (format && *format >= OutputFormat::pdf && *format <= OutputFormat::html) {
        if (!Routes::gainsFromHugePages(SourceFacts::of(QString::fromLocal8Bit(argv[2])), *format))
            MemoryFootprint::keepSmall();
        // Declared outside the branch so that the application object lives until the conversion
        // has returned. HTML and plain text run without one.
        std::optional<QGuiApplication> app; // rich text and DOCX table widths measure with fonts
        if (*format == OutputFormat::pdf || *format == OutputFormat::rtf || *format == OutputFormat::docx) {
            // Qt chooses its platform plugin while the application object is constructed, so this
            // must come first. The offscreen plugin needs no display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app.emplace(argc, argv);
        }
        // In the application the process is already running: this is the time a user waits.
        QElapsedTimer t;
        t.start();
        try {
            MarkdownConversion::convert(QString::fromLocal8Bit(argv[2]), *format, QString::fromLocal8Bit(argv[3]));
        } catch (const Error &error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description()));
            return 1;
        }
        std::fprintf(stderr, "conversion %.1f ms\n", double(t.nsecsElapsed()) / 1e6);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "hostile") == 0)
        return hostile(argc >= 3 ? argv[2] : nullptr);
    // An unknown format or a wrong number of arguments also ends here. Exit code 2 stands for
    // wrong usage, 1 for a file or conversion that failed.
    std::fprintf(stderr, "usage: %s generate|line FILE [BYTES] | html|docx|txt|pdf|rtf FILE OUT | hostile\n", argv[0]);
    return 2;
}
