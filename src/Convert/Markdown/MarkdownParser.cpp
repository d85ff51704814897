#include "Convert/Markdown/MarkdownParser.h"

namespace tovi::MarkdownParser {

MarkdownDocument parse(const QString &text)
{
    MarkdownDocument document;
    if (!text.trimmed().isEmpty())
        document.blocks.push_back(MarkdownBlock::makeParagraph({MarkdownInline::makeText(text.trimmed())}));
    return document;
}

QString identifier(const QString &text)
{
    return text.toLower();
}

} // namespace tovi::MarkdownParser
