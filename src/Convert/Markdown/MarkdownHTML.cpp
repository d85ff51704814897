#include "Convert/Markdown/MarkdownHTML.h"

namespace tovi {

MarkdownHTML::MarkdownHTML(ImageSource imageSource) : m_imageSource(std::move(imageSource)) {}

QString MarkdownHTML::page(const MarkdownDocument &, const QString &) { return {}; }
bool MarkdownHTML::isSafe(const QString &) { return false; }
QString MarkdownHTML::body(const MarkdownDocument &) { return {}; }
QString MarkdownHTML::blocks(const MarkdownBlocks &, bool) { return {}; }
QString MarkdownHTML::block(const MarkdownBlock &, bool) { return {}; }
QString MarkdownHTML::inlines(const MarkdownInlines &) { return {}; }
QString MarkdownHTML::table(const MarkdownTable &) { return {}; }
QString MarkdownHTML::image(const QString &, const std::optional<QString> &, const QString &) { return {}; }

} // namespace tovi
