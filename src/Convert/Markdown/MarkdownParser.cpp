/*
 * Parses Markdown in two stages. First the text is cut into lines, a title is taken off the top,
 * and a recursive block parser turns the lines into raw blocks with unscanned text, gathering link
 * references and footnote bodies in a shared state object. Only then is the inline markup of the
 * raw blocks scanned, so a link or note may be used before the line that defines it. Footnotes are
 * numbered when first cited, and those met too deep are queued until the body is done. Finished
 * blocks go into the document or singly to a sink.
 */
#include "Convert/Markdown/MarkdownParser.h"

#include "Convert/Markdown/MarkdownParserState.h"
#include "Convert/Markdown/MarkdownText.h"
#include "Foundation/MemoryFootprint.h"

#include <QStringList>

#include <algorithm>

namespace tovi {

namespace MarkdownInternal {

namespace {

using Lines = std::vector<QString>;

// ---- Line tests ----------------------------------------------------------------------------

bool isBlank(QStringView line)
{
    for (QChar c : line) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

// Counts spaces only. That is enough for document lines because expandedTabs has already turned
// their leading tabs into spaces.
int indentation(QStringView line)
{
    int n = 0;
    while (n < line.size() && line[n] == u' ')
        ++n;
    return n;
}

QString dropLeadingSpaces(const QString &line, int n)
{
    const int drop = std::min(n, indentation(line));
    return drop == 0 ? line : line.mid(drop);
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimmedString(QStringView text)
{
    return MarkdownText::trimmedHorizontal(text).toString();
}

bool isWhiteSpaceCode(QChar c)
{
    return MarkdownText::isWhiteSpace(c.unicode());
}

QStringView trimmedWhiteSpace(QStringView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isWhiteSpaceCode(text[b]))
        ++b;
    while (e > b && isWhiteSpaceCode(text[e - 1]))
        --e;
    return text.sliced(b, e - b);
}

// The id is set only by an attribute such as {#top}; without one, ParserState::resolve derives it
// from the heading's text.
struct Heading
{
    int level = 0;
    QString text;
    std::optional<QString> id;
};

// "^(#{1,6})(?:[ \t]+(.*?))?[ \t]*$", then the closing run and a {…} attribute block.
std::optional<Heading> atxHeading(QStringView line)
{
    int level = 0;
    while (level < line.size() && line[level] == u'#')
        ++level;
    // Seven or more hashes are no heading, and neither is a hash run with text right behind it, as
    // in #tag.
    if (level < 1 || level > 6)
        return std::nullopt;
    if (level < line.size() && !isSpaceOrTab(line[level]))
        return std::nullopt;
    // paragraph() passes its joined lines through here for underlined headings; text of several
    // lines is refused, and the caller then uses it unchanged.
    for (QChar c : line) {
        if (c == u'\n')
            return std::nullopt;
    }
    QStringView text = line.sliced(level);
    qsizetype b = 0;
    while (b < text.size() && isSpaceOrTab(text[b]))
        ++b;
    qsizetype e = text.size();
    while (e > b && isSpaceOrTab(text[e - 1]))
        --e;
    text = text.sliced(b, e - b);

    // Closing sequence: "(?:^|[ \t]+)#+$".
    qsizetype hashes = text.size();
    // Trailing hashes count as a closing run only after a blank or when nothing else is there:
    // Title ## becomes Title, while C# keeps its hash.
    while (hashes > 0 && text[hashes - 1] == u'#')
        --hashes;
    if (hashes < text.size()) {
        if (hashes == 0) {
            text = text.first(0);
        } else if (isSpaceOrTab(text[hashes - 1])) {
            qsizetype s = hashes;
            while (s > 0 && isSpaceOrTab(text[s - 1]))
                --s;
            text = text.first(s);
        }
    }

    Heading heading;
    heading.level = level;
    // Attributes: "[ \t]*\{([^}]*)\}$".
    if (!text.isEmpty() && text.back() == u'}') {
        // The attribute text may not contain a closing brace, so the search for the opening one
        // starts after the previous closing brace. For Intro {#top .wide} it is found at 6, the id
        // becomes top and the text is cut back to Intro.
        const qsizetype last = text.size() - 1;
        qsizetype previousClose = -1;
        for (qsizetype k = last - 1; k >= 0; --k) {
            if (text[k] == u'}') {
                previousClose = k;
                break;
            }
        }
        qsizetype open = -1;
        for (qsizetype k = previousClose + 1; k < last; ++k) {
            if (text[k] == u'{') {
                open = k;
                break;
            }
        }
        if (open >= 0) {
            const QStringView inside = text.sliced(open + 1, last - open - 1);
            for (QStringView piece : inside.split(u' ', Qt::SkipEmptyParts)) {
                if (piece.startsWith(u'#')) {
                    heading.id = piece.sliced(1).toString();
                    break;
                }
            }
            // The braces leave the text even when no piece in them named an id.
            qsizetype s = open;
            while (s > 0 && isSpaceOrTab(text[s - 1]))
                --s;
            text = text.first(s);
        }
    }
    heading.text = trimmedString(text);
    return heading;
}

// "^([-*_])(?:[ \t]*\1){2,}[ \t]*$"
bool isRule(QStringView line)
{
    if (line.isEmpty())
        return false;
    // The first character fixes the mark, so the line must come without its indentation and marks
    // can't be mixed: - - - is a rule, -*- is not.
    const QChar c = line[0];
    if (c != u'-' && c != u'*' && c != u'_')
        return false;
    int count = 0;
    for (QChar x : line) {
        if (x == c)
            ++count;
        else if (!isSpaceOrTab(x))
            return false;
    }
    return count >= 3;
}

struct ListMarker
{
    int indent = 0;
    bool ordered = false;
    QChar symbol;
    int number = 1;
    // Column where the item's text starts; lines indented at least this far belong to the item.
    // For two spaces, a dash, a space and the text it is 4.
    int contentIndent = 0;
    QString content;
};

std::optional<ListMarker> listMarker(const QString &line)
{
    const int indent = indentation(line);
    if (indent > 3)
        return std::nullopt;
    const QStringView rest = QStringView(line).sliced(indent);
    ListMarker m;
    m.indent = indent;
    int length = 0;
    if (!rest.isEmpty() && (rest[0] == u'-' || rest[0] == u'*' || rest[0] == u'+')) {
        m.symbol = rest[0];
        length = 1;
    } else {
        int digits = 0;
        // Reads up to ten digits so that a tenth can be noticed and refused; nine digits fit an
        // int.
        while (digits < rest.size() && digits < 10 && rest[digits] >= u'0' && rest[digits] <= u'9')
            ++digits;
        if (digits < 1 || digits > 9 || digits >= rest.size() || (rest[digits] != u'.' && rest[digits] != u')'))
            return std::nullopt;
        m.ordered = true;
        m.number = rest.first(digits).toInt();
        m.symbol = rest[digits];
        length = digits + 1;
    }
    // Needs a blank or the line's end behind the marker, which keeps -5 and 3.14 out of lists.
    if (length < rest.size() && !isSpaceOrTab(rest[length]))
        return std::nullopt;
    int spaces = 0;
    while (length + spaces < rest.size() && rest[length + spaces] == u' ')
        ++spaces;
    const QStringView after = rest.sliced(length + spaces);
    // With five or more spaces the item opens with indented code: only one space belongs to the
    // marker and the rest stay in the content. A dash and five spaces before x give column 2 and a
    // content of four spaces and x. An empty item also counts one space.
    if (spaces < 5 && !after.isEmpty()) {
        m.contentIndent = indent + length + spaces;
        m.content = after.toString();
    } else {
        m.contentIndent = indent + length + 1;
        m.content = spaces >= 5 ? QString(spaces - 1, u' ') + after : QString();
    }
    return m;
}

// Content without a task box comes back unchanged. With one, [x] done becomes a ticked box sign, a
// space and done; a blank must follow the bracket, so [x](url) remains a link.
QString taskBox(const QString &content)
{
    // "^\[([ xX])\][ \t]+"
    if (content.size() >= 4 && content[0] == u'[' && content[2] == u']' && isSpaceOrTab(content[3])) {
        const QChar box = content[1];
        if (box == u' ' || box == u'x' || box == u'X') {
            qsizetype k = 3;
            while (k < content.size() && isSpaceOrTab(content[k]))
                ++k;
            return (box == u' ' ? QStringLiteral("\u2610 ") : QStringLiteral("\u2611 ")) + content.mid(k);
        }
    }
    return content;
}

// Decides whether a line ends the running paragraph, quote, item or note instead of continuing it.
bool startsBlock(const QString &line)
{
    const int indent = indentation(line);
    if (indent > 3)
        return false;
    const QStringView t = QStringView(line).sliced(indent);
    if (t.startsWith(u'>') || t.startsWith(u"```") || t.startsWith(u"~~~") || t.startsWith(u"$$"))
        return true;
    if (atxHeading(t) || isRule(t))
        return true;
    const auto marker = listMarker(line);
    // A wrapped sentence may happen to start with a number such as 1986., so a numbered list
    // breaks into a paragraph only when it starts at 1, and a marker without content never does.
    if (!marker || marker->content.isEmpty())
        return false;
    return !marker->ordered || marker->number == 1;
}

// ---- Columns of dash lines (positions in user-perceived characters) ------------------------

struct Column
{
    qsizetype lo, hi;
};

// Code-unit offsets of every cluster boundary of a line: offsets[k] is where cluster k starts,
// offsets.back() the line's length.
std::vector<qsizetype> clusterOffsets(QStringView line)
{
    std::vector<qsizetype> offsets;
    for (const MarkdownText::Cluster &c : MarkdownText::clusters(line))
        offsets.push_back(c.position);
    // Closes the last cluster, so that offsets[k + 1] exists for each cluster k and a range may
    // end at the line's end.
    offsets.push_back(line.size());
    return offsets;
}

// One column per run of dashes: three dashes, two spaces and four dashes give 0 to 3 and 5 to 9. A
// line with another character or without a dash, blank ones included, gives nothing, so the
// callers also use it as a test for dash lines.
std::optional<std::vector<Column>> dashColumns(QStringView line)
{
    std::vector<Column> columns;
    for (QChar c : line) {
        if (c != u'-' && c != u' ')
            return std::nullopt;
    }
    // Only "-" and " ": every character is one cluster.
    qsizetype k = 0;
    while (k < line.size()) {
        if (line[k] == u'-') {
            const qsizetype lo = k;
            while (k < line.size() && line[k] == u'-')
                ++k;
            columns.push_back({lo, k});
        } else {
            ++k;
        }
    }
    if (columns.empty())
        return std::nullopt;
    return columns;
}

// A cell reaches from the start of its column to the start of the next, the first from the line's
// start and the last to its end. Text longer than its dashes therefore spills into the gap without
// loss.
std::vector<QString> cellsByColumns(QStringView line, const std::vector<Column> &columns)
{
    const std::vector<qsizetype> offsets = clusterOffsets(line);
    const qsizetype count = qsizetype(offsets.size()) - 1;
    std::vector<QString> cells;
    cells.reserve(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) {
        qsizetype lo = k == 0 ? 0 : columns[k].lo;
        qsizetype hi = k + 1 < columns.size() ? columns[k + 1].lo : count;
        // On a short line both ends are clamped to the cluster count, hi first, so columns past
        // the end become empty cells.
        hi = std::min(hi, count);
        lo = std::min(lo, hi);
        const QStringView cell = line.sliced(offsets[size_t(lo)], offsets[size_t(hi)] - offsets[size_t(lo)]);
        cells.push_back(MarkdownText::trimmedSpaces(cell).toString());
    }
    return cells;
}

// Judges by where the header text touches its dashes: only at the left end means left, only at the
// right end right, at neither end but inside means center. Touching both or having no text there
// means none. Over six dashes, two spaces and Name align right, Name alone left.
MarkdownAlignment alignmentOf(QStringView header, const std::vector<Column> &columns, size_t column)
{
    const auto cs = MarkdownText::clusters(header);
    const qsizetype length = qsizetype(cs.size());
    const qsizetype lo = columns[column].lo, hi = columns[column].hi;
    if (length <= lo)
        return MarkdownAlignment::none;
    const auto isSpace = [&](qsizetype k) { return cs[size_t(k)].single && cs[size_t(k)].first == U' '; };
    const bool left = !isSpace(lo);
    // The length test comes first, since hi - 1 may lie past the end of a short header.
    const bool right = length >= hi && !isSpace(hi - 1);
    if (left && right)
        return MarkdownAlignment::none;
    if (left)
        return MarkdownAlignment::left;
    if (right)
        return MarkdownAlignment::right;
    for (qsizetype k = lo; k < std::min(hi, length); ++k) {
        if (!isSpace(k))
            return MarkdownAlignment::center;
    }
    return MarkdownAlignment::none;
}

// Splits at pipes that are neither escaped nor inside backticks. The outer pipes are removed
// first, otherwise they would add an empty cell at each end.
std::vector<QString> pipeCells(QStringView line)
{
    QStringView t = MarkdownText::trimmedSpaces(line);
    if (t.startsWith(u'|'))
        t = t.sliced(1);
    if (t.endsWith(u'|') && !t.endsWith(u"\\|"))
        t.chop(1);
    std::vector<QString> cells;
    QString cell;
    bool inCode = false;
    for (qsizetype k = 0; k < t.size(); ++k) {
        const QChar c = t[k];
        if (c == u'\\') {
            if (k + 1 < t.size()) {
                // An escaped pipe loses its backslash here; other escapes keep theirs for the
                // inline scanner. Taking both characters at once also keeps an escaped backtick
                // from switching inCode.
                if (t[k + 1] != u'|')
                    cell += c;
                cell += t[k + 1];
                ++k;
            } else {
                cell += c;
            }
        } else if (c == u'`') {
            inCode = !inCode;
            cell += c;
        } else if (c == u'|' && !inCode) {
            cells.push_back(MarkdownText::trimmedSpaces(cell).toString());
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(MarkdownText::trimmedSpaces(cell).toString());
    return cells;
}

// Makes a row as wide as its table: missing cells become empty strings and surplus ones are cut
// off.
std::vector<QString> fitted(std::vector<QString> cells, size_t count)
{
    cells.resize(count);
    return cells;
}

// "^[ \t]*\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$"
bool isDelimiterRow(QStringView line)
{
    // The lambdas below share k as the reading position and move it forward as they match.
    qsizetype k = 0;
    const qsizetype n = line.size();
    const auto skipBlanks = [&] {
        while (k < n && isSpaceOrTab(line[k]))
            ++k;
    };
    const auto cell = [&] {
        if (k < n && line[k] == u':')
            ++k;
        const qsizetype dashes = k;
        while (k < n && line[k] == u'-')
            ++k;
        if (k == dashes)
            return false;
        if (k < n && line[k] == u':')
            ++k;
        skipBlanks();
        return true;
    };
    skipBlanks();
    if (k < n && line[k] == u'|')
        ++k;
    skipBlanks();
    if (!cell())
        return false;
    while (k < n) {
        if (line[k] != u'|')
            return false;
        ++k;
        skipBlanks();
        // A trailing pipe may end the row, so no further cell is demanded after it.
        if (k >= n)
            return true;
        if (!cell())
            return false;
    }
    return true;
}

// "^ {0,3}(?:Table)?:[ \t]+(.*)$" → group 1.
std::optional<QString> captionLine(QStringView line)
{
    const int indent = indentation(line);
    if (indent > 3)
        return std::nullopt;
    QStringView t = line.sliced(indent);
    if (t.startsWith(u"Table"))
        t = t.sliced(5);
    if (!t.startsWith(u':'))
        return std::nullopt;
    t = t.sliced(1);
    qsizetype k = 0;
    while (k < t.size() && isSpaceOrTab(t[k]))
        ++k;
    if (k == 0)
        return std::nullopt;
    return t.sliced(k).toString();
}

struct Definition
{
    QString content;
    // Column where the definition's text starts, blanks after the marker included; definitionList
    // derives from it how many spaces to drop from later lines.
    int indent = 0;
};

// "^( {0,3})[:~]([ \t]+)(.*)$"
std::optional<Definition> definitionMarker(QStringView line)
{
    const int indent = indentation(line);
    if (indent > 3 || indent >= line.size() || (line[indent] != u':' && line[indent] != u'~'))
        return std::nullopt;
    qsizetype k = indent + 1;
    while (k < line.size() && isSpaceOrTab(line[k]))
        ++k;
    if (k == indent + 1)
        return std::nullopt;
    return Definition{line.sliced(k).toString(), int(k)};
}

// ---- The block parser ----------------------------------------------------------------------

class BlockParser
{
public:
    explicit BlockParser(ParserState &state)
        : m_state(state)
    {}

    RawBlocks blocks(const Lines &lines) { return blocks(lines, nullptr); }
    // The blocks of the whole text, each line let go once read past.
    RawBlocks topLevel(Lines &lines) { return blocks(lines, &lines); }

private:
    // `consumed`, when given, is `lines` itself: the lines before the one being read are
    // cleared (no reader looks back).
    RawBlocks blocks(const Lines &lines, Lines *consumed);
    // Guards the block kinds that recurse through nested(). At the limit their lines are tried as
    // the remaining kinds and may end up as paragraphs, so deep nesting can't exhaust the stack.
    bool atDepthLimit() const { return m_state.blockDepth >= maximumDepth; }
    RawBlocks nested(const Lines &lines)
    {
        ++m_state.blockDepth;
        RawBlocks result = blocks(lines);
        --m_state.blockDepth;
        return result;
    }

    // The readers below start at line i and return the index of the first line they left unread.
    // An empty result means the lines are not of that kind, and then nothing has been added to
    // out.
    size_t indentedCode(const Lines &lines, size_t i, RawBlocks &out);
    std::optional<size_t> fencedCode(const Lines &lines, size_t i, RawBlocks &out);
    std::optional<size_t> displayMath(const Lines &lines, size_t i, RawBlocks &out);
    size_t quote(const Lines &lines, size_t i, RawBlocks &out);
    size_t lineBlock(const Lines &lines, size_t i, RawBlocks &out);
    // `consumed`: as in blocks(); the paragraph's first line is taken from it.
    size_t paragraph(const Lines &lines, size_t i, RawBlocks &out, Lines *consumed = nullptr);
    size_t list(const Lines &lines, size_t i, RawBlocks &out);
    std::optional<size_t> definitionList(const Lines &lines, size_t i, RawBlocks &out);
    std::optional<size_t> pipeTable(const Lines &lines, size_t i, RawBlocks &out);
    std::optional<size_t> simpleTable(const Lines &lines, size_t i, RawBlocks &out);
    std::optional<size_t> multilineTable(const Lines &lines, size_t i, RawBlocks &out);
    size_t caption(MarkdownTableOf<QString> table, const Lines &lines, size_t after, RawBlocks &out);
    std::optional<size_t> footnoteDefinition(const Lines &lines, size_t i);
    std::optional<size_t> referenceDefinition(const Lines &lines, size_t i);

    ParserState &m_state;
};

// Handles captions above a table: a paragraph starting with Table: or a colon and a blank, right
// before a table without caption, is replaced by the table, which takes over its text. A caption
// below the table was already set by caption() and wins.
RawBlocks attachingCaptions(RawBlocks blocks)
{
    RawBlocks out;
    out.reserve(blocks.size());
    for (RawBlock &b : blocks) {
        if (b.kind == RawBlock::Kind::table && !b.table.caption && !out.empty()
            && out.back().kind == RawBlock::Kind::paragraph) {
            // "^(?:Table)?:[ \t]+((?s).*)$"
            QStringView t = out.back().content;
            if (t.startsWith(u"Table"))
                t = t.sliced(5);
            if (t.startsWith(u':')) {
                qsizetype k = 1;
                while (k < t.size() && isSpaceOrTab(t[k]))
                    ++k;
                if (k > 1) {
                    QString caption = t.sliced(k).toString();
                    caption.replace(QLatin1Char('\n'), QLatin1Char(' '));
                    b.table.caption = std::move(caption);
                    out.back() = std::move(b);
                    continue;
                }
            }
        }
        out.push_back(std::move(b));
    }
    return out;
}

// Tries the block kinds in a fixed order at each line; the first that accepts moves i forward. The
// order decides ambiguous lines, and paragraph() comes last because it takes whatever is left,
// which also makes sure that the loop advances.
RawBlocks BlockParser::blocks(const Lines &lines, Lines *consumed)
{
    RawBlocks out;
    size_t i = 0;
    size_t cleared = 0;
    const size_t n = lines.size();
    while (i < n) {
        throwIfCancelled(m_state.cancel);
        if (consumed) {
            for (; cleared < i; ++cleared)
                (*consumed)[cleared] = QString();
        }
        const QString &line = lines[i];
        if (isBlank(line)) {
            ++i;
            continue;
        }
        const int indent = indentation(line);
        if (indent >= 4) {
            i = indentedCode(lines, i, out);
            continue;
        }
        // The line is now known to be indented by three spaces at most. Fences come first so that
        // nothing inside them is taken for another block.
        if (auto next = fencedCode(lines, i, out)) {
            i = *next;
            continue;
        }
        if (auto next = displayMath(lines, i, out)) {
            i = *next;
            continue;
        }
        // Tables are tried before headings, rules and lists, because their dash lines and headers
        // would otherwise be read as rules, underlined headings or paragraphs.
        if (auto next = multilineTable(lines, i, out)) {
            i = *next;
            continue;
        }
        if (auto next = pipeTable(lines, i, out)) {
            i = *next;
            continue;
        }
        if (auto next = simpleTable(lines, i, out)) {
            i = *next;
            continue;
        }
        const QStringView trimmedLeft = QStringView(line).sliced(indent);
        if (auto heading = atxHeading(trimmedLeft)) {
            out.push_back(RawBlock::makeHeading(heading->level, heading->text, heading->id.value_or(QString())));
            ++i;
            continue;
        }
        // Before lists, because - - - and * * * would also pass as list items.
        if (isRule(trimmedLeft)) {
            out.push_back(RawBlock::makeRule());
            ++i;
            continue;
        }
        if (trimmedLeft.startsWith(u'>') && !atDepthLimit()) {
            i = quote(lines, i, out);
            continue;
        }
        if (!atDepthLimit() && listMarker(line)) {
            i = list(lines, i, out);
            continue;
        }
        if (!atDepthLimit()) {
            if (auto next = footnoteDefinition(lines, i)) {
                i = *next;
                continue;
            }
        }
        if (auto next = referenceDefinition(lines, i)) {
            i = *next;
            continue;
        }
        // pipeTable has already declined, so lines starting with a pipe and a space that have no
        // delimiter row under them are a line block.
        if (trimmedLeft == u"|" || trimmedLeft.startsWith(u"| ")) {
            i = lineBlock(lines, i, out);
            continue;
        }
        // A comment produces no block. It ends with the line that holds the closing mark, possibly
        // this one; without a closing mark it takes the rest of the lines.
        if (trimmedLeft.startsWith(u"<!--")) {
            size_t k = i;
            while (k < n && !lines[k].contains(QLatin1String("-->")))
                ++k;
            i = k < n ? k + 1 : n;
            continue;
        }
        if (!atDepthLimit()) {
            // Late in the order, since a term may be almost any line; only the marker below it
            // tells.
            if (auto next = definitionList(lines, i, out)) {
                i = *next;
                continue;
            }
        }
        // May empty lines[i] when consumed is set, which is possible only here because no other
        // reader will look at the line again.
        i = paragraph(lines, i, out, consumed);
    }
    return attachingCaptions(std::move(out));
}

size_t BlockParser::indentedCode(const Lines &lines, size_t i, RawBlocks &out)
{
    size_t end = i + 1;
    while (end < lines.size() && (isBlank(lines[end]) || indentation(lines[end]) >= 4))
        ++end;
    // Blank lines count as code only between code lines, so the trailing ones are given back.
    while (end > i + 1 && isBlank(lines[end - 1]))
        --end;
    QString code;
    for (size_t k = i; k < end; ++k) {
        if (k > i)
            code += QLatin1Char('\n');
        code += dropLeadingSpaces(lines[k], 4);
    }
    out.push_back(RawBlock::makeCode(code, std::nullopt));
    return end;
}

// {.python .numberLines} and python both give python. A first word holding an equals sign or
// starting with a hash is an attribute, not a language.
std::optional<QString> languageFromInfo(QStringView info)
{
    const auto strip = [](QChar c) { return c == u'{' || c == u'}' || c == u' '; };
    qsizetype b = 0, e = info.size();
    while (b < e && strip(info[b]))
        ++b;
    while (e > b && strip(info[e - 1]))
        --e;
    info = info.sliced(b, e - b);
    qsizetype w = 0;
    while (w < info.size() && !isSpaceOrTab(info[w]))
        ++w;
    QStringView word = info.first(w);
    if (word.startsWith(u'.'))
        word = word.sliced(1);
    if (word.isEmpty() || word.contains(u'=') || word.startsWith(u'#'))
        return std::nullopt;
    return word.toString();
}

std::optional<size_t> BlockParser::fencedCode(const Lines &lines, size_t i, RawBlocks &out)
{
    const QString &line = lines[i];
    const int d = indentation(line);
    if (d > 3)
        return std::nullopt;
    const QStringView rest = QStringView(line).sliced(d);
    if (rest.isEmpty() || (rest[0] != u'`' && rest[0] != u'~'))
        return std::nullopt;
    const QChar fence = rest[0];
    qsizetype length = 0;
    while (length < rest.size() && rest[length] == fence)
        ++length;
    if (length < 3)
        return std::nullopt;
    const QStringView info = MarkdownText::trimmedHorizontal(rest.sliced(length));
    // Backticks later on the same line mean inline code, not a fence; tildes have no such
    // conflict.
    if (fence == u'`' && info.contains(u'`'))
        return std::nullopt;
    QString code;
    size_t k = i + 1;
    bool first = true;
    for (; k < lines.size(); ++k) {
        const QString &l = lines[k];
        if (indentation(l) <= 3) {
            const QStringView t = MarkdownText::trimmedHorizontal(l);
            // The closing fence has the same character, is at least as long as the opening one and
            // carries nothing else, so a fence of four can enclose one of three.
            if (t.size() >= length) {
                bool closes = true;
                for (QChar c : t) {
                    if (c != fence) {
                        closes = false;
                        break;
                    }
                }
                if (closes)
                    break;
            }
        }
        // A flag instead of a test for empty code, since a blank first line must still be followed
        // by a line break.
        if (!first)
            code += QLatin1Char('\n');
        first = false;
        code += dropLeadingSpaces(l, d);
    }
    out.push_back(RawBlock::makeCode(code, languageFromInfo(info)));
    // A fence that is never closed runs to the last line.
    return k < lines.size() ? k + 1 : lines.size();
}

std::optional<size_t> BlockParser::displayMath(const Lines &lines, size_t i, RawBlocks &out)
{
    const QStringView t = MarkdownText::trimmedHorizontal(lines[i]);
    if (!t.startsWith(u"$$"))
        return std::nullopt;
    const QStringView r = t.sliced(2);
    const qsizetype close = r.indexOf(u"$$");
    if (close >= 0) {
        // Text after the closing marks makes this ordinary text with math in it, which is left to
        // the other readers.
        if (!MarkdownText::trimmedHorizontal(r.sliced(close + 2)).isEmpty())
            return std::nullopt;
        out.push_back(RawBlock::makeMath(trimmedString(r.first(close))));
        return i + 1;
    }
    QString formula = r.toString();
    for (size_t k = i + 1; k < lines.size(); ++k) {
        const QString &l = lines[k];
        const qsizetype end = l.indexOf(QLatin1String("$$"));
        if (end >= 0) {
            formula += QLatin1Char('\n');
            formula += QStringView(l).first(end);
            // Trims line breaks as well, which marks on lines of their own leave around the
            // formula.
            out.push_back(RawBlock::makeMath(trimmedWhiteSpace(formula).toString()));
            return k + 1;
        }
        // A blank line before the closing marks means the opening ones were ordinary text; nothing
        // was added to out, so the lines are read afresh.
        if (isBlank(l))
            return std::nullopt;
        formula += QLatin1Char('\n');
        formula += l;
    }
    return std::nullopt;
}

size_t BlockParser::quote(const Lines &lines, size_t i, RawBlocks &out)
{
    Lines inner;
    size_t k = i;
    for (; k < lines.size(); ++k) {
        const QString &l = lines[k];
        const int indent = indentation(l);
        if (indent < 4 && indent < l.size() && l[indent] == u'>') {
            qsizetype from = indent + 1;
            // One space after the mark belongs to it; further ones stay, so an indented code line
            // inside the quote keeps its depth.
            if (from < l.size() && l[from] == u' ')
                ++from;
            inner.push_back(l.mid(from));
            continue;
        }
        // A line without the mark continues the quote's paragraph as long as the last quoted line
        // has text and this one starts no block itself.
        if (!isBlank(l) && !inner.empty() && !isBlank(inner.back()) && !startsBlock(l)) {
            inner.push_back(l);
            continue;
        }
        break;
    }
    out.push_back(RawBlock::makeQuote(nested(inner)));
    return k;
}

size_t BlockParser::lineBlock(const Lines &lines, size_t i, RawBlocks &out)
{
    std::vector<QString> result;
    size_t k = i;
    for (; k < lines.size(); ++k) {
        const QString &l = lines[k];
        const int indent = indentation(l);
        const QStringView t = QStringView(l).sliced(indent);
        if (t == u"|" || t.startsWith(u"| ")) {
            QStringView rest = t.sliced(1);
            if (rest.startsWith(u' '))
                rest = rest.sliced(1);
            // Inner indentation is meaningful here, so it becomes no-break spaces: a pipe and
            // three spaces before x give two of them and x.
            const int spaces = indentation(rest);
            result.push_back(QString(spaces, QChar(0x00A0)) + rest.sliced(spaces));
            continue;
        }
        if (!isBlank(l) && l.startsWith(u' ') && !result.empty()) {
            result.back() += QLatin1Char(' ');
            result.back() += MarkdownText::trimmedHorizontal(l);
            continue;
        }
        break;
    }
    out.push_back(RawBlock::makeLines(std::move(result)));
    return k;
}

// "^ {0,3}(=+|-+)[ \t]*$" → the underline character.
std::optional<QChar> setextUnderline(QStringView line)
{
    const int indent = indentation(line);
    if (indent > 3 || indent >= line.size())
        return std::nullopt;
    const QChar c = line[indent];
    if (c != u'=' && c != u'-')
        return std::nullopt;
    qsizetype k = indent;
    while (k < line.size() && line[k] == c)
        ++k;
    while (k < line.size() && isSpaceOrTab(line[k]))
        ++k;
    if (k != line.size())
        return std::nullopt;
    return c;
}

// Trimmed in place when the line is no one else's.
QString paragraphLine(QString line)
{
    // Two spaces at the end of a line mean a hard break in Markdown, so they are kept and only the
    // indentation goes.
    if (line.endsWith(QLatin1String("  ")))
        return line.remove(0, indentation(line));
    const QStringView kept = MarkdownText::trimmedHorizontal(line);
    // The view points into line's own buffer, which turns the difference of pointers into an
    // offset. The end is cut before the start, because removing the start first would shift that
    // offset.
    const qsizetype start = kept.data() - line.constData();
    line.truncate(start + kept.size());
    return line.remove(0, start);
}

size_t BlockParser::paragraph(const Lines &lines, size_t i, RawBlocks &out, Lines *consumed)
{
    // In the top-level pass the line is moved out of the list instead of copied, so a huge
    // single-line paragraph exists once.
    QString text = paragraphLine(consumed ? std::move((*consumed)[i]) : lines[i]);
    size_t k = i + 1;
    for (; k < lines.size(); ++k) {
        const QString &l = lines[k];
        if (isBlank(l))
            break;
        // Checked before startsBlock, which would take three dashes under the text for a rule.
        if (auto underline = setextUnderline(l)) {
            const int level = *underline == u'=' ? 1 : 2;
            // The added mark lets atxHeading strip closing hashes and attributes here too. It
            // refuses text with line breaks, which then becomes the heading as it is.
            if (auto heading = atxHeading(QString(QStringLiteral("# ") + text))) {
                out.push_back(RawBlock::makeHeading(level, heading->text, heading->id.value_or(QString())));
            } else {
                out.push_back(RawBlock::makeHeading(level, text, QString()));
            }
            return k + 1;
        }
        if (startsBlock(l))
            break;
        text += QLatin1Char('\n');
        text += paragraphLine(l);
    }
    // paragraphLine kept the spaces of a hard break, but after the last line there is nothing to
    // break to.
    if (text.endsWith(u' ')) {
        const qsizetype lineStart = text.lastIndexOf(u'\n') + 1;
        const QStringView last = MarkdownText::trimmedHorizontal(QStringView(text).sliced(lineStart));
        const qsizetype start = last.data() - text.constData();
        text.truncate(start + last.size());
        text.remove(lineStart, start - lineStart);
    }
    out.push_back(RawBlock::makeParagraph(text));
    return k;
}

size_t BlockParser::list(const Lines &lines, size_t i, RawBlocks &out)
{
    const auto first = listMarker(lines[i]);
    if (!first)
        return i + 1;
    const bool ordered = first->ordered;
    const QChar symbol = first->symbol;
    // Follows the current item, as items may be indented differently: with one space after the
    // marker, text starts at column 3 under 9. and at 4 under 10.
    int contentIndent = first->contentIndent;
    bool loose = false;
    std::vector<Lines> items;
    Lines current{taskBox(first->content)};
    bool currentHasText = !isBlank(current.front());
    // Last line that really belongs to the list. Blank lines read after it are left to the caller,
    // since the result is lastTaken + 1.
    size_t lastTaken = i;
    size_t k = i + 1;
    for (; k < lines.size(); ++k) {
        const QString &l = lines[k];
        if (isBlank(l)) {
            current.push_back(QString());
            continue;
        }
        const int indent = indentation(l);
        if (indent >= contentIndent) {
            const size_t size = current.size();
            // A single blank line between two texts of one item makes the whole list loose;
            // further cases are settled after the loop.
            if (isBlank(current.back()) && currentHasText && size >= 2 && !isBlank(current[size - 2]))
                loose = true;
            current.push_back(l.mid(contentIndent));
            currentHasText = true;
            lastTaken = k;
            continue;
        }
        const auto marker = listMarker(l);
        // Bullets continue the list only with the same sign; for numbered items neither the number
        // nor the sign after it matters.
        if (marker && marker->ordered == ordered && (ordered || marker->symbol == symbol)) {
            if (isBlank(current.back()))
                loose = true;
            items.push_back(std::move(current));
            current = Lines{taskBox(marker->content)};
            currentHasText = !isBlank(current.front());
            contentIndent = marker->contentIndent;
            lastTaken = k;
            continue;
        }
        // Less indented text after a blank line is outside the list; without the blank line it
        // continues the item's last paragraph.
        if (isBlank(current.back()) || startsBlock(l))
            break;
        current.push_back(trimmedString(l));
        currentHasText = true;
        lastTaken = k;
    }
    items.push_back(std::move(current));

    MarkdownListOf<QString> result;
    result.ordered = ordered;
    result.start = first->number;
    for (Lines &item : items) {
        while (item.size() > 1 && isBlank(item.back()))
            item.pop_back();
        // A paragraph after a blank line inside the item makes the list loose.
        if (!loose) {
            qsizetype lastBlank = -1;
            for (size_t b = 1; b < item.size(); ++b) {
                if (isBlank(item[b]))
                    lastBlank = qsizetype(b);
            }
            if (lastBlank > 0) {
                for (size_t b = size_t(lastBlank); b < item.size(); ++b) {
                    // Indented code and nested markers after the blank line do not count here.
                    if (!isBlank(item[b]) && indentation(item[b]) <= 3 && !listMarker(item[b])) {
                        loose = true;
                        break;
                    }
                }
            }
        }
        if (item.size() == 1 && isBlank(item.front()))
            item.clear();
        result.items.push_back(nested(item));
    }
    result.tight = !loose;
    out.push_back(RawBlock::makeList(std::move(result)));
    return lastTaken + 1;
}

std::optional<size_t> BlockParser::definitionList(const Lines &lines, size_t i, RawBlocks &out)
{
    const size_t n = lines.size();
    // Index of the first definition of the line at term, which stands right below it or after one
    // blank line; empty if the line is no term.
    const auto definitionStarts = [&](size_t term) -> std::optional<size_t> {
        if (term + 1 < n && definitionMarker(lines[term + 1]))
            return term + 1;
        if (term + 2 < n && isBlank(lines[term + 1]) && definitionMarker(lines[term + 2]))
            return term + 2;
        return std::nullopt;
    };
    if (!definitionStarts(i))
        return std::nullopt;

    std::vector<MarkdownDefinitionOf<QString>> entries;
    size_t k = i;
    while (k < n && !isBlank(lines[k])) {
        const auto firstDefinition = definitionStarts(k);
        if (!firstDefinition)
            break;
        MarkdownDefinitionOf<QString> entry;
        entry.term = trimmedString(lines[k]);
        k = *firstDefinition;
        while (k < n) {
            const auto marker = definitionMarker(lines[k]);
            if (!marker)
                break;
            Lines body{marker->content};
            // Later lines lose up to this many spaces, four at most, so deeper indentation
            // survives as indented code or nesting.
            const int limit = std::min(marker->indent, 4);
            ++k;
            for (; k < n; ++k) {
                const QString &l = lines[k];
                if (!isBlank(l)) {
                    if (definitionMarker(l))
                        break;
                    const int indent = indentation(l);
                    if (indent >= 2) {
                        body.push_back(dropLeadingSpaces(l, limit));
                        continue;
                    }
                    // Less indented text is a lazy continuation unless a blank line came before
                    // it, it opens a block, or it is itself the next term.
                    if (isBlank(body.back()) || startsBlock(l) || definitionStarts(k))
                        break;
                    body.push_back(l);
                    continue;
                }
                if (k + 1 >= n)
                    break;
                const QString &next = lines[k + 1];
                // A blank line stays in the body only if indented text follows directly; otherwise
                // k rests on it and the checks below decide what comes next.
                if (definitionMarker(next) || (indentation(next) < 2 && !definitionMarker(next)))
                    break;
                body.push_back(QString());
            }
            while (body.size() > 1 && isBlank(body.back()))
                body.pop_back();
            entry.definitions.push_back(nested(body));
            // Another definition of the same term, directly or after one blank line.
            if (k < n && definitionMarker(lines[k]))
                continue;
            if (k + 1 < n && isBlank(lines[k]) && definitionMarker(lines[k + 1])) {
                ++k;
                continue;
            }
            break;
        }
        entries.push_back(std::move(entry));
        if (k < n && !isBlank(lines[k]) && definitionStarts(k))
            continue;
        if (k + 1 < n && isBlank(lines[k]) && definitionStarts(k + 1)) {
            ++k;
            continue;
        }
        break;
    }
    out.push_back(RawBlock::makeDefinitions(std::move(entries)));
    return k;
}

size_t BlockParser::caption(MarkdownTableOf<QString> table, const Lines &lines, size_t after, RawBlocks &out)
{
    size_t j = after;
    // Stays at after when no caption follows, so a blank line skipped in the search is not
    // consumed.
    size_t result = after;
    if (j < lines.size() && isBlank(lines[j]))
        ++j;
    if (j < lines.size()) {
        if (auto first = captionLine(lines[j])) {
            QString text = *first;
            size_t k = j + 1;
            while (k < lines.size() && !isBlank(lines[k])) {
                text += QLatin1Char(' ');
                text += MarkdownText::trimmedSpaces(lines[k]);
                ++k;
            }
            table.caption = std::move(text);
            result = k;
        }
    }
    out.push_back(RawBlock::makeTable(std::move(table)));
    return result;
}

std::optional<size_t> BlockParser::pipeTable(const Lines &lines, size_t i, RawBlocks &out)
{
    if (i + 1 >= lines.size())
        return std::nullopt;
    const QString &header = lines[i];
    const QString &delimiter = lines[i + 1];
    if (!header.contains(u'|'))
        return std::nullopt;
    // A delimiter without a pipe is accepted only under a header that starts with one; a | b over
    // --- is thus left to become an underlined heading.
    if (!delimiter.contains(u'|') && !MarkdownText::trimmedHorizontal(header).startsWith(u'|'))
        return std::nullopt;
    if (!isDelimiterRow(delimiter))
        return std::nullopt;
    MarkdownTableOf<QString> table;
    for (const QString &cell : pipeCells(delimiter)) {
        const bool left = cell.startsWith(u':'), right = cell.endsWith(u':');
        table.alignments.push_back(left && right ? MarkdownAlignment::center
                                   : left        ? MarkdownAlignment::left
                                   : right       ? MarkdownAlignment::right
                                                 : MarkdownAlignment::none);
    }
    auto headerCells = pipeCells(header);
    // Checked before anything is added to out: with a different number of cells the lines are no
    // table at all.
    if (headerCells.size() != table.alignments.size())
        return std::nullopt;
    table.header = std::move(headerCells);
    size_t k = i + 2;
    while (k < lines.size() && !isBlank(lines[k]) && lines[k].contains(u'|')) {
        table.rows.push_back(fitted(pipeCells(lines[k]), table.alignments.size()));
        ++k;
    }
    return caption(std::move(table), lines, k, out);
}

std::optional<size_t> BlockParser::simpleTable(const Lines &lines, size_t i, RawBlocks &out)
{
    if (i + 1 >= lines.size() || isBlank(lines[i]))
        return std::nullopt;
    const auto columns = dashColumns(lines[i + 1]);
    // A single run of dashes would be a heading's underline.
    if (!columns || columns->size() < 2)
        return std::nullopt;
    MarkdownTableOf<QString> table;
    table.header = cellsByColumns(lines[i], *columns);
    for (size_t c = 0; c < columns->size(); ++c)
        table.alignments.push_back(alignmentOf(lines[i], *columns, c));
    size_t k = i + 2;
    for (; k < lines.size(); ++k) {
        if (isBlank(lines[k]))
            break;
        // A second dash line closes the table and is consumed with it; otherwise a blank line or
        // the end does.
        if (dashColumns(lines[k])) {
            ++k;
            break;
        }
        table.rows.push_back(cellsByColumns(lines[k], *columns));
    }
    // Refused before caption() adds the table, so the lines can still be read as something else.
    if (table.rows.empty())
        return std::nullopt;
    return caption(std::move(table), lines, k, out);
}

std::optional<size_t> BlockParser::multilineTable(const Lines &lines, size_t i, RawBlocks &out)
{
    const size_t n = lines.size();
    const auto opening = dashColumns(lines[i]);
    // The first run must have at least three dashes, so a lone dash that marks a list item is not
    // taken for the top of a table.
    if (!opening || opening->front().hi - opening->front().lo < 3)
        return std::nullopt;
    if (i + 1 >= n || isBlank(lines[i + 1]) || dashColumns(lines[i + 1]))
        return std::nullopt;
    // The header runs to the next dash line, which defines the columns; a blank line on the way
    // ends the attempt, because dashColumns gives nothing for it.
    size_t h = i + 1;
    while (h < n && !isBlank(lines[h]) && !dashColumns(lines[h]))
        ++h;
    if (h >= n || h + 1 >= n)
        return std::nullopt;
    const auto columns = dashColumns(lines[h]);
    if (!columns || columns->size() < 2)
        return std::nullopt;
    size_t close = h + 1;
    while (close < n && !dashColumns(lines[close]))
        ++close;
    if (close >= n)
        return std::nullopt;
    // Only a blank line, a caption or the end may follow the closing dashes; other text right
    // below them means that this was no table.
    if (close + 1 < n) {
        const QString &after = lines[close + 1];
        if (!isBlank(after) && !after.startsWith(QLatin1String("Table:")) && !after.startsWith(u':'))
            return std::nullopt;
    }
    // Merges several lines into one row, column by column, with line breaks between the parts and
    // empty parts left out.
    const auto joinedCells = [&](size_t from, size_t to) {
        std::vector<QString> cells(columns->size());
        for (size_t l = from; l < to; ++l) {
            const auto parts = cellsByColumns(lines[l], *columns);
            for (size_t c = 0; c < parts.size(); ++c) {
                if (parts[c].isEmpty())
                    continue;
                if (!cells[c].isEmpty())
                    cells[c] += QLatin1Char('\n');
                cells[c] += parts[c];
            }
        }
        return cells;
    };
    MarkdownTableOf<QString> table;
    table.header = joinedCells(i + 1, h);
    for (size_t c = 0; c < columns->size(); ++c)
        table.alignments.push_back(alignmentOf(lines[i + 1], *columns, c));
    size_t groupStart = h + 1;
    // Runs one step past the last body line so that the final row is flushed at close. Blank lines
    // separate rows, and several in succession add none.
    for (size_t l = h + 1; l <= close; ++l) {
        if (l == close || isBlank(lines[l])) {
            if (l > groupStart)
                table.rows.push_back(joinedCells(groupStart, l));
            groupStart = l + 1;
        }
    }
    double sum = 0;
    for (const Column &c : *columns)
        sum += double(c.hi - c.lo);
    if (sum < 1)
        sum = 1;
    std::vector<double> widths;
    // Each width is the column's share of all dashes: runs of 10 and 30 give 0.25 and 0.75.
    for (const Column &c : *columns)
        widths.push_back(double(c.hi - c.lo) / sum);
    table.widths = std::move(widths);
    return caption(std::move(table), lines, close + 1, out);
}

// "^ {0,3}\[\^([^\]\s]+)\]:[ \t]?(.*)$"
std::optional<size_t> BlockParser::footnoteDefinition(const Lines &lines, size_t i)
{
    // Stores the note in the state and adds no block; the note appears in the document only once
    // it is cited.
    const QString &line = lines[i];
    const int indent = indentation(line);
    if (indent > 3 || !QStringView(line).sliced(indent).startsWith(u"[^"))
        return std::nullopt;
    qsizetype k = indent + 2;
    const qsizetype labelStart = k;
    while (k < line.size() && line[k] != u']' && !isWhiteSpaceCode(line[k]))
        ++k;
    if (k == labelStart || k + 1 >= line.size() || line[k] != u']' || line[k + 1] != u':')
        return std::nullopt;
    // footnoteNumber lowers its label the same way, so citations ignore case.
    const QString key = line.mid(labelStart, k - labelStart).toLower();
    k += 2;
    if (k < line.size() && isSpaceOrTab(line[k]))
        ++k;
    Lines body{line.mid(k)};
    size_t end = i + 1;
    for (; end < lines.size(); ++end) {
        const QString &l = lines[end];
        if (isBlank(l)) {
            body.push_back(QString());
            continue;
        }
        if (indentation(l) >= 4) {
            body.push_back(l.mid(4));
            continue;
        }
        if (isBlank(body.back()) || startsBlock(l) || l.startsWith(QLatin1String("[^")))
            break;
        body.push_back(l);
    }
    while (end > i + 1 && isBlank(lines[end - 1]))
        --end;
    // The first definition of a label wins; a repeated one is still consumed, so it doesn't show
    // up as text.
    if (!m_state.footnoteSources.contains(key)) {
        while (body.size() > 1 && isBlank(body.back()))
            body.pop_back();
        m_state.longestFootnoteLabel = std::max(m_state.longestFootnoteLabel, key.size());
        // Parsed before the insertion, since the body may itself hold definitions that add to the
        // same hash.
        RawBlocks blocks = nested(body);
        m_state.footnoteSources.insert(key, std::move(blocks));
    }
    return end;
}

std::optional<size_t> BlockParser::referenceDefinition(const Lines &lines, size_t i)
{
    // "^ {0,3}\[([^\]^][^\]]*)\]:[ \t]*<?([^\s>]+)>?(?:[ \t]+(?:"([^"]*)"|'([^']*)'|\(([^)]*)\)))?[ \t]*$"
    const QString &line = lines[i];
    const int indent = indentation(line);
    if (indent > 3 || indent >= line.size() || line[indent] != u'[')
        return std::nullopt;
    qsizetype k = indent + 1;
    if (k >= line.size() || line[k] == u']' || line[k] == u'^')
        return std::nullopt;
    const qsizetype labelStart = k;
    while (k < line.size() && line[k] != u']')
        ++k;
    if (k + 1 >= line.size() || line[k + 1] != u':')
        return std::nullopt;
    const QStringView label = QStringView(line).sliced(labelStart, k - labelStart);
    k += 2;
    while (k < line.size() && isSpaceOrTab(line[k]))
        ++k;
    const qsizetype n = line.size();
    // The destination: the pattern backtracks over the optional ">" and the title, so try
    // each way the rest of the line can be read, in the order the pattern would.
    const auto tail = [&](qsizetype p, std::optional<QString> &title) -> bool {
        // "(?:[ \t]+(?:"…"|'…'|\(…\)))?[ \t]*$" from p.
        qsizetype q = p;
        while (q < n && isSpaceOrTab(line[q]))
            ++q;
        if (q == n)
            return true;
        if (q == p)
            return false;
        const QChar open = line[q];
        const QChar closeChar = open == u'"' ? u'"' : open == u'\'' ? u'\'' : open == u'(' ? u')' : QChar();
        if (closeChar.isNull())
            return false;
        // The title ends at the first closing character, and only blanks may follow, so a title
        // can't contain its own closing character.
        const qsizetype close = line.indexOf(closeChar, q + 1);
        if (close < 0)
            return false;
        qsizetype r = close + 1;
        while (r < n && isSpaceOrTab(line[r]))
            ++r;
        if (r != n)
            return false;
        title = line.mid(q + 1, close - q - 1);
        return true;
    };
    // The destination runs to the first blank or ">"; an opening "<" is optional.
    std::optional<QString> url;
    std::optional<QString> title;
    const auto attempt = [&](qsizetype from) {
        qsizetype stop = from;
        while (stop < n && line[stop] != u'>' && !isWhiteSpaceCode(line[stop]))
            ++stop;
        if (stop == from)
            return false;
        qsizetype p = stop;
        if (p < n && line[p] == u'>')
            ++p;
        std::optional<QString> t;
        // url and title are set only when the rest of the line fits as well, so a failed attempt
        // leaves no trace.
        if (!tail(p, t))
            return false;
        url = line.mid(from, stop - from);
        title = std::move(t);
        return true;
    };
    // The reading without the opening angle bracket comes first; if it fails, the bracket is taken
    // as part of the destination.
    if (!(k < n && line[k] == u'<' && attempt(k + 1)))
        attempt(k);
    if (!url)
        return std::nullopt;
    const QString key = normalizedLabel(label);
    if (!m_state.references.contains(key))
        m_state.references.insert(key, Reference{*url, title});
    return i + 1;
}

// ---- Title ---------------------------------------------------------------------------------

// "^[A-Za-z_][\w-]*:"
bool startsWithKey(QStringView line)
{
    if (line.isEmpty())
        return false;
    const QChar c = line[0];
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'))
        return false;
    for (qsizetype k = 1; k < line.size(); ++k) {
        const QChar x = line[k];
        if (x == u':')
            return true;
        if (!(x.isLetterOrNumber() || x == u'_' || x == u'-' || x.category() == QChar::Punctuation_Connector
              || x.isMark()))
            return false;
    }
    return false;
}

// Takes the title and the lines around it off the front, before the block parser could read them
// as text or rules. When no title block is recognized, the lines stay as they are.
std::optional<QString> takeTitle(Lines &lines)
{
    if (lines.empty())
        return std::nullopt;
    if (lines[0].startsWith(QLatin1String("% "))) {
        const QString title = trimmedString(QStringView(lines[0]).sliced(2));
        size_t k = 1;
        while (k < lines.size() && lines[k].startsWith(QLatin1String("% ")))
            ++k;
        lines.erase(lines.begin(), lines.begin() + qsizetype(k));
        if (title.isEmpty())
            return std::nullopt;
        return title;
    }
    if (MarkdownText::trimmedHorizontal(lines[0]) != u"---" || lines.size() < 2)
        return std::nullopt;
    size_t close = 1;
    while (close < lines.size()) {
        const QStringView t = MarkdownText::trimmedHorizontal(lines[close]);
        if (t == u"---" || t == u"...")
            break;
        ++close;
    }
    if (close >= lines.size() || close < 2)
        return std::nullopt;
    // At least one line must look like a key; otherwise text between two rules would vanish from
    // the document.
    bool hasKey = false;
    for (size_t k = 1; k < close && !hasKey; ++k)
        hasKey = startsWithKey(lines[k]);
    if (!hasKey)
        return std::nullopt;
    QString title;
    for (size_t k = 1; k < close; ++k) {
        // "^title:\s*(.*?)\s*$"
        if (lines[k].startsWith(QLatin1String("title:"))) {
            title = trimmedWhiteSpace(QStringView(lines[k]).sliced(6)).toString();
            // One pair of matching quotes is removed, so "A" becomes A; the length test keeps a
            // lone quote from matching itself.
            if (title.size() >= 2 && title.front() == title.back() && (title.front() == u'"' || title.front() == u'\''))
                title = title.mid(1, title.size() - 2);
            break;
        }
    }
    lines.erase(lines.begin(), lines.begin() + qsizetype(close + 1));
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

// Leading tabs become spaces up to the next multiple of four.
QString expandedTabs(const QString &line)
{
    QString expanded;
    int column = 0;
    bool leading = true;
    for (QChar c : line) {
        if (c == u'\t' && leading) {
            // A tab after one space is 3 wide and ends at column 4; a tab at column 4 is 4 wide.
            const int width = 4 - column % 4;
            expanded += QString(width, u' ');
            column += width;
        } else {
            expanded += c;
            ++column;
            if (c != u' ')
                leading = false;
        }
    }
    return expanded;
}

Lines splitLines(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text.contains(u'\r')) {
        // Pairs first, or each would turn into two line breaks.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    // Taken from the end, the text shrinking behind the lines now and then: the text and its
    // lines never both exist whole (when the text is the caller's no longer).
    Lines lines;
    qsizetype end = text.size();
    qsizetype taken = 0;
    while (true) {
        // At end 0 a start of -1 would make Qt search from the last character, hence the test.
        const qsizetype feed = end > 0 ? text.lastIndexOf(u'\n', end - 1) : -1;
        const qsizetype start = feed + 1;
        QString line;
        if (start == 0) {
            // The first line is what is left of the text: no copy.
            text.truncate(end);
            line = std::move(text);
        } else {
            line = text.mid(start, end - start);
        }
        if (line.contains(u'\t'))
            line = expandedTabs(line);
        taken += line.size();
        lines.push_back(std::move(line));
        if (feed < 0)
            break;
        end = feed;
        // Only after about a million units, as each squeeze may copy the rest, and only when the
        // buffer isn't shared, as truncating a shared one would copy it.
        if (taken >= (1 << 20) && text.isDetached()) {
            text.truncate(end);
            text.squeeze();
            taken = 0;
        }
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

} // namespace

// ---- Resolution ----------------------------------------------------------------------------

QString normalizedLabel(QStringView label)
{
    QString out;
    out.reserve(label.size());
    bool pendingSpace = false;
    for (QChar c : label) {
        if (isWhiteSpaceCode(c)) {
            // A blank run is written only when text follows, so both ends lose theirs: two spaces,
            // Foo, a tab and Bar give foo bar.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += QLatin1Char(' ');
        pendingSpace = false;
        out += c;
    }
    return out.toLower();
}

std::optional<Reference> ParserState::reference(QStringView label) const
{
    if (references.isEmpty() || label.size() > maximumLabelLength)
        return std::nullopt;
    auto it = references.constFind(normalizedLabel(label));
    if (it == references.constEnd())
        return std::nullopt;
    return *it;
}

// Returns the number a note already has, or gives it the next one on its first citation, so
// numbers follow the order of citation. A label without a definition gives nothing and uses up no
// number.
std::optional<int> ParserState::footnoteNumber(QStringView label, int depth)
{
    if (label.size() > longestFootnoteLabel)
        return std::nullopt;
    const QString key = label.toString().toLower();
    auto number = footnoteNumbers.constFind(key);
    if (number != footnoteNumbers.constEnd())
        return *number;
    auto source = footnoteSources.constFind(key);
    if (source == footnoteSources.constEnd())
        return std::nullopt;
    const RawBlocks blocks = *source;
    return addFootnote(blocks, &key, depth);
}

int ParserState::addFootnote(const RawBlocks &blocks, const QString *key, int depth)
{
    // The slot and the number are registered before the content is resolved. A note that cites
    // itself, or two that cite each other, then find the number instead of recursing without end,
    // and notes first cited inside get later numbers.
    footnotes.emplace_back();
    const int n = int(footnotes.size());
    // Without a key the note can't be found by label, so each such call makes a new note.
    if (key)
        footnoteNumbers.insert(*key, n);
    if (depth >= maximumDepth) {
        // Resolved after the body, so that chains of footnotes never nest deeply.
        pending.push_back({n, blocks});
        return n;
    }
    MarkdownBlocks resolved;
    resolved.reserve(blocks.size());
    for (const RawBlock &b : blocks)
        resolved.push_back(resolve(b, depth + 1));
    // Written through the index, since resolving may have added notes and moved the vector's
    // storage.
    footnotes[size_t(n - 1)] = std::move(resolved);
    return n;
}

QString ParserState::uniqueID(const QString &id)
{
    const QString base = id.isEmpty() ? QStringLiteral("section") : id;
    if (!headingIDs.contains(base)) {
        headingIDs.insert(base);
        return base;
    }
    // Remembers the last suffix per base, so a much repeated heading doesn't count from 1 each
    // time. The loop is still needed, since another heading may itself have the id intro-1 when
    // intro is repeated.
    int &k = suffixes[base];
    while (true) {
        ++k;
        const QString candidate = base + QLatin1Char('-') + QString::number(k);
        if (!headingIDs.contains(candidate)) {
            headingIDs.insert(candidate);
            return candidate;
        }
    }
}

// A paragraph's text is moved into the scanner; other kinds go to the overload below, which leaves
// the block intact.
MarkdownBlock ParserState::resolve(RawBlock &&block, int depth)
{
    if (block.kind == RawBlock::Kind::paragraph)
        return MarkdownBlock::makeParagraph(scanInlines(*this, std::move(block.content), depth));
    return resolve(std::as_const(block), depth);
}

// Scans the inline markup of a block and of the blocks inside it. depth counts footnotes resolved
// within footnotes, not block nesting, so children get it unchanged. Blocks must be resolved in
// document order, as footnote numbers and heading ids are given out on the way.
MarkdownBlock ParserState::resolve(const RawBlock &block, int depth)
{
    const auto scan = [&](const QString &text) { return scanInlines(*this, text, depth); };
    switch (block.kind) {
    case RawBlock::Kind::heading: {
        MarkdownInlines inlines = scan(block.content);
        QString id = block.id;
        if (id.isEmpty())
            id = MarkdownParser::identifier(MarkdownInline::plainText(inlines));
        return MarkdownBlock::makeHeading(block.level, std::move(inlines), uniqueID(id));
    }
    case RawBlock::Kind::quote: {
        MarkdownBlocks children;
        children.reserve(block.children.size());
        for (const RawBlock &child : block.children)
            children.push_back(resolve(child, depth));
        return MarkdownBlock::makeQuote(std::move(children));
    }
    case RawBlock::Kind::list: {
        MarkdownList list;
        list.ordered = block.list.ordered;
        list.start = block.list.start;
        list.tight = block.list.tight;
        for (const RawBlocks &item : block.list.items) {
            MarkdownBlocks blocks;
            blocks.reserve(item.size());
            for (const RawBlock &b : item)
                blocks.push_back(resolve(b, depth));
            list.items.push_back(std::move(blocks));
        }
        return MarkdownBlock::makeList(std::move(list));
    }
    case RawBlock::Kind::definitions: {
        std::vector<MarkdownDefinition> definitions;
        for (const auto &d : block.definitions) {
            MarkdownDefinition out;
            out.term = scan(d.term);
            for (const RawBlocks &blocks : d.definitions) {
                MarkdownBlocks resolved;
                for (const RawBlock &b : blocks)
                    resolved.push_back(resolve(b, depth));
                out.definitions.push_back(std::move(resolved));
            }
            definitions.push_back(std::move(out));
        }
        return MarkdownBlock::makeDefinitions(std::move(definitions));
    }
    default:
        return block.map(scan);
    }
}

} // namespace MarkdownInternal

namespace MarkdownParser {

using namespace MarkdownInternal;

namespace {

// A paragraph this long leaves megabytes of scanner state behind.
constexpr qsizetype largeParagraph = 1 << 20;

// Does the work for the three public overloads. With a sink each block is handed over as soon as
// it is resolved and document.blocks stays empty; without one they are collected, and a listener,
// if given, sees each after it is stored. Footnotes are ready only at end().
MarkdownDocument parse(QString text, Listener *listener, Sink *sink, const CancelToken &cancel)
{
    ParserState state;
    state.cancel = cancel;
    MarkdownDocument document;
    RawBlocks raw;
    {
        Lines lines = splitLines(std::move(text));
        document.title = takeTitle(lines);
        if (listener)
            listener->title(document.title);
        if (sink)
            sink->title(document.title);
        // Must finish before the first resolve(), because references and footnote sources are
        // complete only then. The lines are freed at the end of this scope.
        raw = BlockParser(state).topLevel(lines);
    }
    // Each raw block is let go once resolved, so the two forms never both exist whole. The
    // room is reserved up front: blocks handed to the listener never move.
    if (!sink)
        document.blocks.reserve(raw.size());
    for (RawBlock &b : raw) {
        throwIfCancelled(cancel);
        // Read before resolve() takes the content away.
        const bool large = b.kind == RawBlock::Kind::paragraph && b.content.size() >= largeParagraph;
        MarkdownBlock resolved = state.resolve(std::move(b), 0);
        b = RawBlock();
        if (large)
            MemoryFootprint::handBackFreed(); // what scanning it took, before a writer needs room
        if (sink) {
            sink->take(std::move(resolved));
            continue;
        }
        document.blocks.push_back(std::move(resolved));
        if (listener)
            listener->block(document.blocks.back());
    }
    raw = RawBlocks();
    // Resolving a queued note may queue more, so the size is read anew on each pass and the entry
    // is copied, as the vector may move its storage.
    for (size_t p = 0; p < state.pending.size(); ++p) {
        throwIfCancelled(cancel);
        const PendingFootnote pending = state.pending[p];
        MarkdownBlocks resolved;
        for (const RawBlock &b : pending.blocks)
            resolved.push_back(state.resolve(b, 0));
        state.footnotes[size_t(pending.number - 1)] = std::move(resolved);
    }
    document.footnotes = std::move(state.footnotes);
    if (listener)
        listener->end(document);
    if (sink)
        sink->end(document);
    return document;
}

} // namespace

MarkdownDocument parse(const QString &text, const CancelToken &cancel)
{
    // The caller keeps its string, so the copy passed on shares its buffer, and splitLines can't
    // give memory back as long as that is so.
    return parse(text, nullptr, nullptr, cancel);
}

MarkdownDocument parse(const QString &text, Listener &listener, const CancelToken &cancel)
{
    return parse(text, &listener, nullptr, cancel);
}

MarkdownDocument parse(QString text, Sink &sink, const CancelToken &cancel)
{
    // Moving lets splitLines shrink the text as it goes, provided the caller moved it in as well.
    return parse(std::move(text), nullptr, &sink, cancel);
}

// Builds a heading id: text before the first letter is dropped, blanks become hyphens and other
// signs except _, - and . vanish, so 1. Getting Started! gives getting-started. Hyphens aren't
// merged: a & b gives a--b. Text without a letter gives an empty id, which uniqueID replaces.
QString identifier(const QString &text)
{
    const QString lower = text.toLower();
    QString out;
    bool seenLetter = false;
    for (const MarkdownText::Cluster &c : MarkdownText::clusters(lower)) {
        const char32_t cp = c.first;
        const QStringView piece = QStringView(lower).sliced(c.position, c.length);
        if (MarkdownText::isLetter(cp)) {
            seenLetter = true;
            out += piece;
        } else if (!seenLetter) {
            continue;
        } else if (MarkdownText::isNumber(cp) || cp == U'_' || cp == U'-' || cp == U'.') {
            out += piece;
        } else if (MarkdownText::isWhiteSpace(cp)) {
            out += QLatin1Char('-');
        }
    }
    return out;
}

} // namespace MarkdownParser

} // namespace tovi
