#pragma once

// Internals shared by the block parser and the inline scanner (not installed anywhere else).

#include "Convert/Markdown/MarkdownDocument.h"
#include "Convert/Markdown/MarkdownParser.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tovi::MarkdownInternal {

using RawBlock = MarkdownBlockOf<QString>;
using RawBlocks = std::vector<RawBlock>;

struct Reference
{
    QString url;
    std::optional<QString> title;
};

// A footnote numbered while resolution was already deep; its content is resolved afterwards.
struct PendingFootnote
{
    int number = 0;
    RawBlocks blocks;
};

// The state of one parse: definitions found while reading blocks, footnote numbering and
// heading identifiers handed out while resolving inlines.
struct ParserState
{
    QHash<QString, Reference> references;      // by normalised label
    QHash<QString, RawBlocks> footnoteSources; // by lower-cased label
    qsizetype longestFootnoteLabel = 0;
    QHash<QString, int> footnoteNumbers;   // by lower-cased label
    std::vector<MarkdownBlocks> footnotes; // entry n-1: footnote n
    QSet<QString> headingIDs;
    QHash<QString, int> suffixes; // last numbered suffix tried per identifier
    std::vector<PendingFootnote> pending;
    int blockDepth = 0; // containers being read
    CancelToken cancel; // heard between lines and between blocks

    // Resolution (defined with the block parser).
    MarkdownBlock resolve(const RawBlock &block, int depth);
    MarkdownBlock resolve(RawBlock &&block, int depth); // a paragraph's text goes to its scanner
    std::optional<Reference> reference(QStringView label) const;
    std::optional<int> footnoteNumber(QStringView label, int depth);
    int addFootnote(const RawBlocks &blocks, const QString *key, int depth);
    QString uniqueID(const QString &id);
};

QString normalizedLabel(QStringView label);

// Scans one raw inline text into inlines; `depth` is the nesting of scanners (link text,
// inline footnotes) above this one; `inLink`: the text is (inside) the text of a link.
// A text passed as the only reference to it is let go before the inlines are made.
MarkdownInlines scanInlines(ParserState &state, QString text, int depth, bool inLink = false);

// Labels longer than this never name a reference (keeps lookups cheap on hostile input).
inline constexpr qsizetype maximumLabelLength = 999;
using MarkdownParser::maximumDepth;

} // namespace tovi::MarkdownInternal
