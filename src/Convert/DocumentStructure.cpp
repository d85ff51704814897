/*
 * Reads a text document into a flat list of headings, paragraphs and list items, and writes such a
 * list as Markdown. blocks() first asks mostCommonFontSize() for the body size, then takes each
 * paragraph through a fixed order of tests: text list, marked heading, marker characters, guessed
 * heading, plain paragraph. The first test that fits wins, so changing the order changes the
 * result. runsOf() supplies the styled pieces, and the markdown() overloads need nothing but those
 * pieces, so the two halves can be used apart.
 */
#include "Convert/DocumentStructure.h"

#include "Convert/RichTextFormat.h"

#include <QMap>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextList>

namespace tovi::DocumentStructure {

namespace {

// Serves both a format that states no size and a document with no text to count.
constexpr qreal defaultSize = 12;
// Counted in graphemes, and only for guessed headings; a paragraph marked as a heading may be
// longer.
constexpr qsizetype longestHeading = 200;

// Line feeds are deliberately not included, so trimming keeps the line breaks of a paragraph.
// No-break spaces do count.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isHorizontalSpace(text.at(from)))
        ++from;
    while (to > from && isHorizontalSpace(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// Counts what a reader sees as characters: an "e" followed by a combining accent is one. The
// finder returns -1 past the end, so empty text gives 0.
qsizetype graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The index is not checked, so callers must stay within 0 to 4. Patterns 0 and 1 expect trimmed
// text, 2 and 3 need the leading tab. A dash counts as a bullet only between tabs; otherwise a
// paragraph opening with a dash would become a list item. Pattern 4 only strips, so it can be
// wider and also takes single letters such as "a)".
const QRegularExpression &pattern(int which)
{
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("^[•◦▪‣·]\\s+"), unicode),
        QRegularExpression(QStringLiteral("^\\d+[.)]\\s+"), unicode),
        QRegularExpression(QStringLiteral("^\\t\\d+[.)]?\\t"), unicode),
        QRegularExpression(QStringLiteral("^\\t[-–•◦▪‣·]\\t"), unicode),
        QRegularExpression(QStringLiteral("^\\s*(?:[•◦▪‣·\\-–]|\\d+[.)]?|[a-zA-Z][.)])\\s+"), unicode),
    };
    return patterns[which];
}

// The point size a fragment is shown at. A fragment's font already holds the
// document's default and any HTML size step (h1, <big>…).
qreal pointSize(const QTextCharFormat &format)
{
    const QFont font = format.font();
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    // A font set in pixels reports no point size. At 96 pixels and 72 points to the inch, 16
    // pixels become 12 points.
    if (font.pixelSize() > 0)
        return font.pixelSize() * 0.75;
    return defaultSize;
}

bool isBold(const QTextCharFormat &format)
{
    return format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold;
}

bool isItalic(const QTextCharFormat &format)
{
    return format.fontItalic();
}

std::optional<QString> linkOf(const QTextCharFormat &format)
{
    // An anchor may be a mere jump target without an address; that is not a link.
    if (!format.isAnchor())
        return std::nullopt;
    const QString href = format.anchorHref();
    if (href.isEmpty())
        return std::nullopt;
    return href;
}

// Runs of one paragraph: neighbouring fragments with the same emphasis and link join.
QList<TextRun> runsOf(const QTextBlock &block)
{
    QList<TextRun> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        QString text = fragment.text();
        // Pictures have no text; a line break inside a paragraph is a line feed.
        text.remove(QChar::ObjectReplacementCharacter);
        text.replace(QChar(QChar::LineSeparator), QChar(u'\n'));
        if (text.isEmpty())
            continue;
        const bool bold = isBold(format);
        const bool italic = isItalic(format);
        const std::optional<QString> link = linkOf(format);
        // Fragments also split where only colour or size changes. Joining them keeps the output
        // from closing and reopening marks in the middle of a word, as in "**a****b**".
        if (!runs.isEmpty() && runs.last().bold == bold && runs.last().italic == italic && runs.last().link == link)
            runs.last().text += text;
        else
            runs.append(TextRun{text, bold, italic, link});
    }
    return runs;
}

bool isOrdered(const QTextList &list)
{
    const QTextListFormat format = list.format();
    // The marker property goes before the list style, because an imported list has Qt's own
    // markers turned off and its style then no longer tells the kind.
    if (format.hasProperty(RichTextFormat::listMarker))
        return RichTextFormat::Marker(format.intProperty(RichTextFormat::listMarker))
               == RichTextFormat::Marker::decimal;
    switch (format.style()) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
        return true;
    default:
        return false;
    }
}

QString joined(const QList<TextRun> &runs)
{
    QString text;
    for (const TextRun &run : runs)
        text += run.text;
    return text;
}

QString runMarkdown(const TextRun &run)
{
    const QString core = trimmedHorizontally(run.text);
    // Marks around nothing but blanks would not be read as emphasis, so such a run is passed on
    // bare.
    if (core.isEmpty())
        return run.text;
    // Markdown wants its marks directly against the text, so outer blanks are counted here and put
    // back outside: a bold " a " becomes " **a** ".
    qsizetype lead = 0;
    while (lead < run.text.size() && (run.text.at(lead) == u' ' || run.text.at(lead) == u'\t'))
        ++lead;
    qsizetype trail = 0;
    while (trail < run.text.size() - lead
           && (run.text.at(run.text.size() - 1 - trail) == u' ' || run.text.at(run.text.size() - 1 - trail) == u'\t'))
        ++trail;
    QString body = escapeMarkdown(core);
    const char16_t *marks = run.bold && run.italic ? u"***" : run.bold ? u"**" : run.italic ? u"*" : u"";
    body = QString::fromUtf16(marks) + body + QString::fromUtf16(marks);
    // The link goes round the emphasis marks, giving "[**a**](target)".
    if (run.link)
        body = u'[' + body + QStringLiteral("](") + *run.link + u')';
    return run.text.left(lead) + body + run.text.right(trail);
}

} // namespace

qreal mostCommonFontSize(const QTextDocument &document)
{
    QMap<qreal, qint64> counts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                counts[pointSize(fragment.charFormat())] += fragment.length();
        }
    }
    // The map runs from small to large sizes and only a greater count replaces the best, so 40
    // characters each at 12 and 14 give 12.
    qreal best = defaultSize;
    qint64 bestCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    }
    return best;
}

std::optional<ListKind> listMarkerKind(const QString &text)
{
    // The first two patterns look at trimmed text, the tabbed ones at the original, since trimming
    // would remove the tab they begin with. "\t1\tText" therefore matches only the third pattern.
    const QString trimmed = trimmedHorizontally(text);
    if (pattern(0).match(trimmed).hasMatch())
        return ListKind::unordered;
    if (pattern(1).match(trimmed).hasMatch())
        return ListKind::ordered;
    if (pattern(2).match(text).hasMatch())
        return ListKind::ordered;
    if (pattern(3).match(text).hasMatch())
        return ListKind::unordered;
    return std::nullopt;
}

void stripListMarker(QList<TextRun> &runs)
{
    if (runs.isEmpty())
        return;
    QString text = runs.first().text;
    // The pattern is anchored to the start, so only one marker goes: "1. 2. x" becomes "2. x". A
    // first run that held just the marker stays in the list with empty text.
    text.remove(pattern(4));
    runs.first().text = trimmedHorizontally(text);
}

// With body text at 12, level 1 begins at 19.2, level 2 at 15.6 and level 3 at 13.2. From 12.6 up
// to there only an all-bold paragraph is a heading; bold text at body size never is.
int headingLevel(qreal fontSize, qreal bodySize, bool allBold, qsizetype characters)
{
    if (characters > longestHeading)
        return 0;
    // Sizes such as 19.2 against 12 land a rounding error below their ratio.
    const qreal ratio = fontSize / (bodySize <= 1 ? 1 : bodySize) + 1e-9;
    if (ratio >= 1.6)
        return 1;
    if (ratio >= 1.3)
        return 2;
    if (ratio >= 1.1)
        return 3;
    if (ratio >= 1.05 && allBold)
        return 3;
    return 0;
}

QString escapeMarkdown(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'\\' || c == u'`' || c == u'*' || c == u'_' || c == u'[' || c == u']')
            out += u'\\';
        out += c;
    }
    return out;
}

QList<TextBlock> blocks(const QTextDocument &document)
{
    const qreal body = mostCommonFontSize(document);
    QList<TextBlock> result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A block's length includes its separator, so 1 means an empty paragraph.
        if (block.length() <= 1)
            continue;
        QList<TextRun> runs = runsOf(block);
        const QString text = joined(runs);
        if (text.trimmed().isEmpty())
            continue;
        // Membership in a text list settles the matter, whatever the text looks like. The marker
        // may also stand in the text and has to go, as markdown() writes its own.
        if (const QTextList *list = block.textList()) {
            stripListMarker(runs);
            result.append(TextBlock::listItem(isOrdered(*list), std::move(runs)));
            continue;
        }
        // A heading stays one, whatever its text starts with ("1. Scope").
        if (const int marked = block.blockFormat().headingLevel(); marked > 0) {
            // The heading mark already carries the emphasis, so bold and italic are dropped, while
            // links stay.
            for (TextRun &run : runs) {
                run.bold = false;
                run.italic = false;
            }
            result.append(TextBlock::heading(std::min(marked, 3), std::move(runs)));
            continue;
        }
        if (const auto kind = listMarkerKind(text)) {
            stripListMarker(runs);
            result.append(TextBlock::listItem(*kind == ListKind::ordered, std::move(runs)));
            continue;
        }
        const QTextFragment first = block.begin().fragment();
        // The first fragment's size stands for the whole paragraph.
        const qreal size = first.isValid() ? pointSize(first.charFormat()) : body;
        // all_of would be true for an empty list, but the blank-text test above ensures there is
        // at least one run here.
        const bool allBold = std::all_of(runs.cbegin(), runs.cend(), [](const TextRun &r) { return r.bold; });
        if (const int level = headingLevel(size, body, allBold, graphemes(text))) {
            for (TextRun &run : runs) {
                run.bold = false;
                run.italic = false;
            }
            result.append(TextBlock::heading(level, std::move(runs)));
            continue;
        }
        result.append(TextBlock::paragraph(std::move(runs)));
    }
    return result;
}

QString markdown(const QList<TextRun> &runs)
{
    QString out;
    for (const TextRun &run : runs)
        out += runMarkdown(run);
    return out;
}

QString markdown(const QList<TextBlock> &blocks)
{
    QString out;
    int number = 0;
    const TextBlock *previous = nullptr;
    for (const TextBlock &block : blocks) {
        // Only neighbouring items of the same kind form one list. They are parted by one line
        // feed, everything else by a blank line.
        const bool continues = previous && previous->kind == TextBlock::Kind::listItem
                               && block.kind == TextBlock::Kind::listItem && previous->ordered == block.ordered;
        if (previous)
            out += continues ? QStringLiteral("\n") : QStringLiteral("\n\n");
        switch (block.kind) {
        case TextBlock::Kind::heading:
            out += QString(block.level, u'#') + u' ' + markdown(block.runs);
            break;
        case TextBlock::Kind::paragraph:
            out += markdown(block.runs);
            break;
        case TextBlock::Kind::listItem:
            if (block.ordered) {
                // Numbers are counted afresh, not taken from the document: two numbered items, a
                // paragraph and another numbered item give 1, 2 and again 1.
                number = continues ? number + 1 : 1;
                out += QString::number(number) + QStringLiteral(". ") + markdown(block.runs);
            } else {
                out += QStringLiteral("- ") + markdown(block.runs);
            }
            break;
        }
        previous = &block;
    }
    // Added even when there are no blocks, so the result is never empty.
    out += u'\n';
    return out;
}

} // namespace tovi::DocumentStructure
