#pragma once

#include "Convert/Markdown/MarkdownDocument.h"
#include "Foundation/Work.h"

#include <functional>

namespace tovi {

// A Markdown document as readable plain text: underlined titles, indented code, "> " quotes,
// bullets and numbers, padded table columns, link targets in parentheses, numbered footnotes
// after a rule. Character formatting is dropped. Ends in exactly one line feed.
namespace MarkdownPlainText {

// A stop is heard at every block (Cancelled).
QString text(const MarkdownDocument &document, const CancelToken &cancel = {});

// The same text written as the document comes: title(), block() for each top-level block,
// then finish() with the footnotes. The text goes to `out` in pieces (joined, they are
// text()) as soon as nothing later can change them.
class Writer
{
public:
    using Out = std::function<void(const QString &)>;
    explicit Writer(Out out, CancelToken cancel = {});

    void title(const std::optional<QString> &title);
    void block(const MarkdownBlock &block);
    void finish(const std::vector<MarkdownBlocks> &footnotes);

private:
    void line(const QString &line);
    void put(QStringView text);
    void flush();

    Out m_out;
    CancelToken m_cancel;
    bool m_firstLine = true;
    bool m_bodyHasLines = false;
    bool m_started = false; // something other than line breaks was written
    QString m_held;         // line breaks that end the text unless more follows
    QString m_buffer;
};

} // namespace MarkdownPlainText

} // namespace tovi
