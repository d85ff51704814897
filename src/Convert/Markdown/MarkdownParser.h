#pragma once

#include "Convert/Markdown/MarkdownDocument.h"
#include "Foundation/Work.h"

namespace tovi {

// The Markdown reader: a CommonMark core with Pandoc-flavoured additions (title blocks and
// front matter, pipe/simple/multiline tables with captions, footnotes, definition lists,
// line blocks, TeX math, smart punctuation). Parsing never fails (it throws Cancelled only when
// stopped) and keeps no state between calls; parses of different texts may run on different
// threads at once.
namespace MarkdownParser {

MarkdownDocument parse(const QString &text, const CancelToken &cancel = {});

// Hears of a document while it is parsed, on the parsing thread: the title first (absent
// or not), then each top-level block as soon as it is final, in order, then the end with the
// document to be returned (its footnotes are known only then). A block handed over stays
// where it is in the returned document, unchanged.
class Listener
{
public:
    virtual ~Listener() = default;
    virtual void title(const std::optional<QString> &title) = 0;
    virtual void block(const MarkdownBlock &block) = 0;
    virtual void end(const MarkdownDocument &document) { (void)document; }
    // Called instead of end() when writing stops early (a failure or a stop) by those that
    // call the listener on a thread of its own, on that thread: what the listener made there
    // is let go there.
    virtual void abandon() {}
};

MarkdownDocument parse(const QString &text, Listener &listener, const CancelToken &cancel = {});

// Takes a document's top-level blocks while it is parsed, on the parsing thread: the title
// first (absent or not), then each block as soon as it is final, in order, to keep or drop,
// then the end with the document to be returned (title and footnotes).
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void title(const std::optional<QString> &title) = 0;
    virtual void take(MarkdownBlock block) = 0;
    virtual void end(const MarkdownDocument &document) { (void)document; }
};

// As parse() with a listener, but the blocks are the sink's: the returned document holds the
// title and the footnotes only, so a sink that writes and drops each block never has the
// whole document in memory. A text moved in is let go once split into lines.
MarkdownDocument parse(QString text, Sink &sink, const CancelToken &cancel = {});

// Most levels of nested containers (quotes, list items, definitions, footnotes) and of nested
// inline constructs (brackets, emphasis); deeper nesting stays as literal text.
inline constexpr int maximumDepth = 32;

// An automatic heading identifier for a heading's plain text (possibly empty).
QString identifier(const QString &text);

} // namespace MarkdownParser

} // namespace tovi
