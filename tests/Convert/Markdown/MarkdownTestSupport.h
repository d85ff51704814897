/*
 * Turns Markdown into body HTML through the parser and the renderer in one call, and checks tables
 * of inputs and expected outputs with it.
 */
#pragma once

#include "Convert/Markdown/MarkdownHTML.h"
#include "Convert/Markdown/MarkdownParser.h"

#include <QString>

#include <gtest/gtest.h>

namespace tovi::test {

// The body HTML of a Markdown text.
inline QString bodyOf(const QString &markdown)
{
    return MarkdownHTML().body(MarkdownParser::parse(markdown));
}

struct HtmlCase
{
    const char16_t *markdown;
    const char16_t *html;
};

template <size_t N> void expectBodies(const HtmlCase (&cases)[N])
{
    for (const HtmlCase &c : cases) {
        const QString markdown = QString::fromUtf16(c.markdown);
        // Both sides become std::string so that a failure prints readable text.
        EXPECT_EQ(bodyOf(markdown).toStdString(), QString::fromUtf16(c.html).toStdString())
            << "input: " << markdown.toStdString();
    }
}

} // namespace tovi::test
