#pragma once

#include "Convert/Markdown/MarkdownParser.h"

namespace tovi {

// Runs a writer beside the parser: the writer takes the title and then each top-level block
// on a thread of its own as soon as the parser has finished it, so writing a large document
// costs little more than parsing it.
namespace MarkdownPipeline {

// Parses `text` and returns the document's title and footnotes once the writer, a parser
// listener called on one other thread instead of the parsing one, has taken every block and
// the end (all on that thread, so what it makes there it can finish there).
// Each block lives until the writer is done with it; the parser runs at most a few dozen
// blocks ahead of the writer, so neither the parsed document nor a backlog of it is ever held
// whole. The writer's first exception is rethrown here; it gets no blocks after it. A stop is
// heard by the parser and between the writer's blocks (Cancelled). A text moved in is let
// go once split into lines.
MarkdownDocument parse(QString text, MarkdownParser::Listener &writer, const CancelToken &cancel = {});

} // namespace MarkdownPipeline
} // namespace tovi
