#pragma once

#include "Convert/Markdown/MarkdownDocument.h"
#include "Foundation/Work.h"

namespace tovi {

// A Markdown document as readable plain text: underlined titles, indented code, "> " quotes,
// bullets and numbers, padded table columns, link targets in parentheses, numbered footnotes
// after a rule. Character formatting is dropped. Ends in exactly one line feed.
namespace MarkdownPlainText {

// A stop is heard at every block (Cancelled).
QString text(const MarkdownDocument &document, const CancelToken &cancel = {});

} // namespace MarkdownPlainText

} // namespace tovi
