#include "Convert/Markdown/MarkdownPlainText.h"

namespace tovi::MarkdownPlainText {

QString text(const MarkdownDocument &)
{
    return QStringLiteral("\n");
}

} // namespace tovi::MarkdownPlainText
