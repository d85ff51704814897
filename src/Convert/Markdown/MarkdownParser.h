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
// or not), then each top-level block as soon as it is final, in order. A block handed over
// stays where it is in the returned document, unchanged.
class Listener
{
public:
    virtual ~Listener() = default;
    virtual void title(const std::optional<QString> &title) = 0;
    virtual void block(const MarkdownBlock &block) = 0;
};

MarkdownDocument parse(const QString &text, Listener &listener, const CancelToken &cancel = {});

// Most levels of nested containers (quotes, list items, definitions, footnotes) and of nested
// inline constructs (brackets, emphasis); deeper nesting stays as literal text.
inline constexpr int maximumDepth = 32;

// An automatic heading identifier for a heading's plain text (possibly empty).
QString identifier(const QString &text);

} // namespace MarkdownParser

} // namespace tovi
