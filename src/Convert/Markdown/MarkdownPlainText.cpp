/*
 * Renders a parsed document as plain text, with underlined headings, indents, list markers and
 * padded table columns standing in for markup. The anonymous helpers turn inlines into strings and
 * blocks into vectors of lines, and containers recurse and prefix the lines of what they hold.
 * Writer sends the result through line() and put() into a buffer that flush() hands to the output
 * callback in large pieces. Its calls must come in order: title(), then block() for each top-level
 * block, then finish(), because the separators and the held line breaks depend on what was written
 * before. text() runs that whole sequence over a complete document and collects the pieces in one
 * string.
 */
#include "Convert/Markdown/MarkdownPlainText.h"

#include "Convert/Markdown/MarkdownMath.h"
#include "Convert/Markdown/MarkdownText.h"

#include <algorithm>
#include <functional>

namespace tovi::MarkdownPlainText {

namespace {

using Lines = std::vector<QString>;

// Declared ahead because block() and blocks() call each other for nested containers.
Lines block(const MarkdownBlock &block, const CancelToken &cancel);

QString inlineText(const MarkdownInlines &inlines);

// Hands text on once this much is gathered, so that a long paragraph is never held whole.
constexpr qsizetype spillCharacters = 1 << 16;
using Spill = std::function<void(QString &)>;

// Adds one inline's text to `out`. Without `spill` everything gathers there; with it, `out` is
// handed over whenever it reaches the limit, so it is below the limit each time a node starts. The
// callback must empty the string it is given, as the splitting loop counts on the room that frees.
void appendInline(QString &out, const MarkdownInline &node, const Spill *spill = nullptr)
{
    using Kind = MarkdownInline::Kind;
    switch (node.kind) {
    case Kind::text:
    case Kind::code:
        if (spill) {
            // A long text goes on in pieces too (never between the halves of a pair).
            QStringView rest = node.text;
            while (out.size() + rest.size() > spillCharacters) {
                // Fills `out` exactly to the limit: with 65,530 characters gathered and 100 to
                // come, 6 are taken, and the other 94 follow after the spill. The loop condition
                // leaves more than `take` characters in `rest`, so stepping past a high surrogate
                // stays in range.
                qsizetype take = std::max<qsizetype>(spillCharacters - out.size(), 1);
                if (rest[take - 1].isHighSurrogate())
                    ++take;
                out += rest.first(take);
                (*spill)(out);
                rest = rest.sliced(take);
            }
            out += rest;
        } else {
            out += node.text;
        }
        break;
    case Kind::emphasis:
    case Kind::strong:
    case Kind::strikethrough:
        for (const MarkdownInline &child : node.children)
            appendInline(out, child, spill);
        break;
    case Kind::math:
        out += MarkdownMath::unicode(node.text);
        break;
    case Kind::link: {
        const QString label = inlineText(node.content());
        QString shown = node.url();
        shown.remove(QLatin1String("mailto:"));
        out += label;
        // The target follows in parentheses only when it adds something: not for a link within the
        // document (#...), nor when the label already is the URL, with or without its mailto:
        // prefix.
        if (!node.url().startsWith(u'#') && label != node.url() && label != shown) {
            out += QLatin1String(" (");
            out += shown;
            out += QLatin1Char(')');
        }
        break;
    }
    case Kind::image: {
        const QString alt = inlineText(node.alt());
        out += QLatin1Char('[');
        out += alt.isEmpty() ? QStringLiteral("image") : alt;
        out += QLatin1Char(']');
        break;
    }
    case Kind::footnote:
        out += QLatin1Char('[') + QString::number(node.number) + QLatin1Char(']');
        break;
    case Kind::lineBreak:
        out += QLatin1Char('\n');
        break;
    case Kind::softBreak:
        out += QLatin1Char(' ');
        break;
    }
    if (spill && out.size() >= spillCharacters)
        (*spill)(out);
}

QString inlineText(const MarkdownInlines &inlines)
{
    QString out;
    for (const MarkdownInline &i : inlines)
        appendInline(out, i);
    return out;
}

// Puts `first` before the first line, even an empty one, and `rest` before the others. Later empty
// lines stay empty, so they gain no trailing spaces. No lines in means no lines out, hence no
// marker.
Lines prefixed(const Lines &lines, const QString &first, const QString &rest)
{
    Lines out;
    out.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0)
            out.push_back(first + lines[i]);
        else
            out.push_back(lines[i].isEmpty() ? QString() : rest + lines[i]);
    }
    return out;
}

void append(Lines &out, Lines lines)
{
    for (QString &l : lines)
        out.push_back(std::move(l));
}

Lines blocks(const MarkdownBlocks &list, bool tight, const CancelToken &cancel)
{
    Lines out;
    for (const MarkdownBlock &b : list) {
        if (!tight && !out.empty())
            out.push_back(QString());
        append(out, block(b, cancel));
    }
    return out;
}

// Keeps empty pieces: "a\n" gives "a" and "", and an empty text gives one empty line, so the
// result never is an empty vector.
Lines splitAtLineFeeds(const QString &text)
{
    Lines out;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(u'\n', start);
        out.push_back(text.mid(start, end < 0 ? -1 : end - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    return out;
}

// Works in two passes, since a column's width is known only after all its cells have been turned
// into text. The alignments set the number of columns: surplus cells of a row are left out, and a
// short row simply ends early.
Lines table(const MarkdownTable &t)
{
    const size_t columns = t.alignments.size();
    std::vector<qsizetype> widths(columns, 0);
    const auto cellText = [](const MarkdownInlines &cell) {
        QString text = inlineText(cell);
        // A line feed inside a cell would break the row apart.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return text;
    };
    std::optional<std::vector<QString>> header;
    bool headerShown = false;
    if (t.header) {
        header.emplace();
        for (const MarkdownInlines &cell : *t.header) {
            header->push_back(cellText(cell));
            // A header whose cells are all empty is not shown, and neither is its separator.
            headerShown = headerShown || !header->back().isEmpty();
        }
    }
    std::vector<std::vector<QString>> rows;
    for (const auto &row : t.rows) {
        rows.emplace_back();
        for (const MarkdownInlines &cell : row)
            rows.back().push_back(cellText(cell));
    }
    const auto widen = [&](const std::vector<QString> &cells) {
        for (size_t c = 0; c < cells.size() && c < columns; ++c)
            widths[c] = std::max(widths[c], MarkdownText::length(cells[c]));
    };
    if (header)
        widen(*header);
    for (const auto &row : rows)
        widen(row);
    const auto line = [&](const std::vector<QString> &cells) {
        QString out;
        for (size_t c = 0; c < cells.size() && c < columns; ++c) {
            if (c > 0)
                out += QLatin1String("  ");
            // With a column width of 3, the cell "a" gets two spaces of fill, before it when
            // right-aligned and after it for any other alignment.
            const QString fill(std::max<qsizetype>(0, widths[c] - MarkdownText::length(cells[c])), u' ');
            if (t.alignments[c] == MarkdownAlignment::right)
                out += fill + cells[c];
            else
                out += cells[c] + fill;
        }
        return MarkdownText::trimmedHorizontal(out).toString();
    };
    Lines out;
    if (t.caption) {
        out.push_back(inlineText(*t.caption));
        out.push_back(QString());
    }
    if (header && headerShown) {
        out.push_back(line(*header));
        QString separator;
        for (size_t c = 0; c < columns; ++c) {
            if (c > 0)
                separator += QLatin1String("  ");
            // At least one dash, so that a column with only empty cells still shows in the
            // separator.
            separator += QString(std::max<qsizetype>(widths[c], 1), u'-');
        }
        out.push_back(separator);
    }
    for (const auto &row : rows)
        out.push_back(line(row));
    return out;
}

Lines block(const MarkdownBlock &b, const CancelToken &cancel)
{
    // Nested blocks come through here too, so a stop is heard inside a large list or quote, not
    // just between top-level blocks.
    throwIfCancelled(cancel);
    using Kind = MarkdownBlock::Kind;
    switch (b.kind) {
    case Kind::heading: {
        const QString text = inlineText(b.content);
        if (b.level == 1 || b.level == 2)
            return {text, QString(MarkdownText::length(text), b.level == 1 ? u'=' : u'-')};
        return {text};
    }
    case Kind::paragraph:
        return splitAtLineFeeds(inlineText(b.content));
    case Kind::code: {
        Lines out = splitAtLineFeeds(b.text);
        for (QString &l : out) {
            if (!l.isEmpty())
                l.prepend(QLatin1String("    "));
        }
        return out;
    }
    case Kind::math:
        return {QStringLiteral("    ") + MarkdownMath::unicode(b.text)};
    case Kind::quote: {
        Lines out = blocks(b.children, false, cancel);
        // Applied once per level, so a quote within a quote gets "> > ".
        for (QString &l : out)
            l = l.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + l;
        return out;
    }
    case Kind::list: {
        const MarkdownList &list = b.list;
        // Room for the last item's number plus ". ", so that all items' text lines up. A list of
        // three starting at 9 ends at 11, which makes the width 4: "9." is padded with two spaces
        // and continuation lines are indented by four. The sum is made in 64 bits so that a large
        // start cannot overflow.
        const qsizetype width =
            list.ordered ? QString::number(qint64(list.start) + qint64(list.items.size()) - 1).size() + 2 : 2;
        Lines out;
        for (size_t i = 0; i < list.items.size(); ++i) {
            Lines lines = blocks(list.items[i], list.tight, cancel);
            // An item without lines gets no marker, but the numbers come from the index, so later
            // items keep theirs.
            if (lines.empty())
                continue;
            if (!list.tight && i > 0)
                out.push_back(QString());
            QString marker = list.ordered ? QString::number(qint64(list.start) + qint64(i)) + QLatin1String(". ")
                                          : QStringLiteral("\u2022 ");
            while (marker.size() < width)
                marker += QLatin1Char(' ');
            append(out, prefixed(lines, marker, QString(width, u' ')));
        }
        return out;
    }
    case Kind::table:
        return table(b.table);
    case Kind::definitions: {
        Lines out;
        bool first = true;
        for (const MarkdownDefinition &d : b.definitions) {
            if (!first)
                out.push_back(QString());
            first = false;
            out.push_back(inlineText(d.term));
            for (const MarkdownBlocks &definition : d.definitions) {
                for (QString &l : blocks(definition, false, cancel))
                    out.push_back(l.isEmpty() ? l : QStringLiteral("    ") + l);
            }
        }
        return out;
    }
    case Kind::lines: {
        Lines out;
        for (const MarkdownInlines &line : b.lines) {
            QString text = inlineText(line);
            text.replace(QChar(0x00A0), QLatin1Char(' '));
            out.push_back(text);
        }
        return out;
    }
    case Kind::rule:
        return {QStringLiteral("* * *")};
    }
    return {};
}

// Spaces and tabs do not count, so put() leaves the indent of a first line alone.
bool isLineBreakCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

QString text(const MarkdownDocument &document, const CancelToken &cancel)
{
    QString out;
    Writer writer([&](const QString &piece) { out += piece; }, cancel);
    writer.title(document.title);
    for (const MarkdownBlock &b : document.blocks)
        writer.block(b);
    writer.finish(document.footnotes);
    return out;
}

Writer::Writer(Out out, CancelToken cancel)
    : m_out(std::move(out))
    , m_cancel(std::move(cancel))
{}

// Ends with an empty line and leaves m_bodyHasLines unset, so the first block adds no second
// separator.
void Writer::title(const std::optional<QString> &title)
{
    if (!title)
        return;
    line(*title);
    line(QString(MarkdownText::length(*title), u'='));
    line(QString());
}

void Writer::block(const MarkdownBlock &b)
{
    if (b.kind == MarkdownBlock::Kind::paragraph) {
        // Written as its inlines come: the same text as its lines joined.
        throwIfCancelled(m_cancel);
        if (m_bodyHasLines)
            line(QString());
        m_bodyHasLines = true;
        // Only starts the paragraph's line; the text then goes straight to put(), because line()
        // would insert a line feed before each piece.
        line(QString());
        QString text;
        const Spill spill = [this](QString &gathered) {
            throwIfCancelled(m_cancel);
            put(gathered);
            gathered.truncate(0);
        };
        for (const MarkdownInline &node : b.content)
            appendInline(text, node, &spill);
        put(text);
        return;
    }
    Lines lines = tovi::MarkdownPlainText::block(b, m_cancel);
    // Checked before the separator is written, so a block with nothing to show leaves no gap.
    if (lines.empty())
        return;
    if (m_bodyHasLines)
        line(QString());
    m_bodyHasLines = true;
    for (const QString &l : lines)
        line(l);
}

void Writer::finish(const std::vector<MarkdownBlocks> &footnotes)
{
    if (!footnotes.empty()) {
        line(QString());
        line(QStringLiteral("---"));
        line(QString());
        for (size_t n = 0; n < footnotes.size(); ++n) {
            // The number is the entry's index plus one, matching the "[n]" that appendInline()
            // writes at the reference.
            const QString first = QLatin1Char('[') + QString::number(qint64(n) + 1) + QLatin1String("] ");
            for (const QString &l : prefixed(blocks(footnotes[n], false, m_cancel), first, QStringLiteral("    ")))
                line(l);
        }
    }
    // Exactly one line feed ends the text; the held line breaks are dropped.
    m_buffer += QLatin1Char('\n');
    // put() flushes only at its threshold, so whatever is shorter goes out here.
    flush();
}

// The line feed goes before every line but the first, so the last line is left open for put() to
// continue.
void Writer::line(const QString &text)
{
    if (!m_firstLine)
        put(u"\n");
    m_firstLine = false;
    put(text);
}

// After "a\n\n", the buffer has "a" and m_held the two line feeds. A following "b" releases them,
// giving "a\n\nb"; if nothing follows, they are never written.
void Writer::put(QStringView text)
{
    // Line breaks are dropped at the start and held at the end until more text follows.
    qsizetype last = text.size();
    while (last > 0 && isLineBreakCharacter(text[last - 1]))
        --last;
    if (last == 0) {
        if (m_started)
            m_held += text;
        return;
    }
    qsizetype first = 0;
    if (!m_started) {
        // Needs no bounds check: `last` is above zero, so a character that is not a line break
        // stops the loop.
        while (isLineBreakCharacter(text[first]))
            ++first;
        m_started = true;
    }
    m_buffer += m_held;
    m_held.clear();
    m_buffer += text.sliced(first, last - first);
    m_held += text.sliced(last);
    if (m_buffer.size() >= (1 << 16))
        flush();
}

void Writer::flush()
{
    if (m_buffer.isEmpty())
        return;
    m_out(m_buffer);
    m_buffer.clear();
}

} // namespace tovi::MarkdownPlainText
