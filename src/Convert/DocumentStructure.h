#pragma once

#include <QList>
#include <QString>

#include <optional>

class QTextDocument;

namespace tovi {

// One stretch of text with uniform emphasis and link.
struct TextRun
{
    QString text;
    bool bold = false;
    bool italic = false;
    std::optional<QString> link;

    bool operator==(const TextRun &) const = default;
};

// A paragraph of styled text on its way to Markdown.
struct TextBlock
{
    enum class Kind { heading, paragraph, listItem };

    Kind kind = Kind::paragraph;
    int level = 0;        // heading: 1, 2 or 3
    bool ordered = false; // list item: numbered
    QList<TextRun> runs;

    static TextBlock heading(int level, QList<TextRun> runs) { return {Kind::heading, level, false, std::move(runs)}; }
    static TextBlock paragraph(QList<TextRun> runs) { return {Kind::paragraph, 0, false, std::move(runs)}; }
    static TextBlock listItem(bool ordered, QList<TextRun> runs)
    {
        return {Kind::listItem, 0, ordered, std::move(runs)};
    }
    bool operator==(const TextBlock &) const = default;
};

// The structure of styled text, written as Markdown: headings marked as such
// (an imported <h1>…<h6>, levels past 3 as 3) or guessed from font sizes,
// list items from text lists or marker characters, bold, italic and links
// kept.
namespace DocumentStructure {

enum class ListKind { ordered, unordered };

// The blocks of a rich-text document, in text order.
QList<TextBlock> blocks(const QTextDocument &document);

// The Markdown of blocks, ending with one line feed.
QString markdown(const QList<TextBlock> &blocks);
// The inline Markdown of runs, concatenated.
QString markdown(const QList<TextRun> &runs);

// Pieces of the reader and writer, for tests.
// The point size covering the most characters (12 for an empty document);
// ties go to the smaller size.
qreal mostCommonFontSize(const QTextDocument &document);
// Whether a paragraph's text starts like a list item, and of which kind.
std::optional<ListKind> listMarkerKind(const QString &text);
// Removes a leading list marker from the first run.
void stripListMarker(QList<TextRun> &runs);
// The heading level (1…3) of a paragraph, or 0.
int headingLevel(qreal fontSize, qreal bodySize, bool allBold, qsizetype characters);
// Backslashes before \ ` * _ [ ].
QString escapeMarkdown(const QString &text);

} // namespace DocumentStructure
} // namespace tovi
