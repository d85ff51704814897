// The Markdown parser with the HTML and plain-text renderers, and the document invariants the
// renderers rely on.

#include "Convert/Markdown/MarkdownHTML.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownPlainText.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tovi;

namespace {

// Aborts in every build, whereas `assert` would vanish under NDEBUG.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Text runs must be non-empty and merged, so two never stand side by side in one list. Neighbours
// are compared within a list only: text may still sit next to a node whose first child is text.
// Footnote numbers start at 1, so with two footnotes 1 and 2 pass while 0 and 3 abort.
void checkInlines(const MarkdownInlines &inlines, const MarkdownDocument &d)
{
    for (size_t i = 0; i < inlines.size(); ++i) {
        const MarkdownInline &n = inlines[i];
        if (n.kind == MarkdownInline::Kind::text) {
            check(!n.text.isEmpty());
            check(i == 0 || inlines[i - 1].kind != MarkdownInline::Kind::text);
        }
        if (n.kind == MarkdownInline::Kind::footnote)
            check(n.number >= 1 && size_t(n.number) <= d.footnotes.size());
        checkInlines(n.children, d);
    }
}

// Walks nested blocks, list items and definitions with the same `ids`, so a heading inside a list
// item may not repeat the id of one outside it. Containers are walked whatever the block's kind;
// the level, id and column checks depend on it.
void checkBlocks(const MarkdownBlocks &blocks, const MarkdownDocument &d, QSet<QString> &ids)
{
    for (const MarkdownBlock &b : blocks) {
        checkInlines(b.content, d);
        if (b.kind == MarkdownBlock::Kind::heading) {
            check(b.level >= 1 && b.level <= 6);
            check(!b.id.isEmpty() && !ids.contains(b.id));
            ids.insert(b.id);
        }
        checkBlocks(b.children, d, ids);
        for (const MarkdownBlocks &item : b.list.items)
            checkBlocks(item, d, ids);
        if (b.kind == MarkdownBlock::Kind::table) {
            // The alignments fix the column count: with three of them, a row of two or four cells
            // aborts, so uneven source rows must be evened out by the parser.
            const size_t columns = b.table.alignments.size();
            if (b.table.header)
                check(b.table.header->size() == columns);
            for (const auto &row : b.table.rows)
                check(row.size() == columns);
            if (b.table.widths)
                check(b.table.widths->size() == columns);
        }
        for (const MarkdownDefinition &def : b.definitions) {
            checkInlines(def.term, d);
            for (const MarkdownBlocks &blocks : def.definitions)
                checkBlocks(blocks, d, ids);
        }
        for (const MarkdownInlines &line : b.lines)
            checkInlines(line, d);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const MarkdownDocument document = MarkdownParser::parse(text);
    // One set covers the body and the footnotes, which makes heading ids unique in the whole
    // document.
    QSet<QString> ids;
    checkBlocks(document.blocks, document, ids);
    for (const MarkdownBlocks &note : document.footnotes)
        checkBlocks(note, document, ids);
    (void)MarkdownHTML::page(document, QStringLiteral("fuzz"));
    (void)MarkdownPlainText::text(document);
    return 0;
}
