#pragma once

#include "Convert/Markdown/MarkdownDocument.h"

#include <optional>

namespace tovi {

// Runs a writer beside the parser: the writer takes the title and then each top-level block
// on a thread of its own as soon as the parser has finished it, so writing a large document
// costs little more than parsing it.
namespace MarkdownPipeline {

class Writer
{
public:
    virtual ~Writer() = default;
    // The title (absent or not), before any block.
    virtual void begin(const std::optional<QString> &title) = 0;
    // Each top-level block, in order.
    virtual void block(const MarkdownBlock &block) = 0;
};

// Parses `text` and returns the document once the writer has taken every block (on one other
// thread). The writer's first exception is rethrown here; it gets no blocks after it.
MarkdownDocument parse(const QString &text, Writer &writer);

} // namespace MarkdownPipeline
} // namespace tovi
