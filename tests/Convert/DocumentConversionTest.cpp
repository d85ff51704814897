#include "Convert/DocumentConversion.h"

#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(DocumentConversion, ExtractIsRefusedBeforeNaming)
{
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("notes.md"), "# Notes\n");
    try {
        DocumentConversion::convertBuiltIn(source, OutputFormat::extract, {});
        FAIL() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("This conversion isn’t supported: document to UNZIP."));
    }
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("notes.md")});
}

TEST(DocumentConversion, MarkdownSourcesGoToTheMarkdownConverter)
{
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("notes.MD"), "# Notes\n\nSome *text*.\n");
    const QString first = DocumentConversion::convertBuiltIn(source, OutputFormat::html, {});
    EXPECT_EQ(first, dir.file(QStringLiteral("notes.html")));
    EXPECT_TRUE(contents(first).contains("<em>text</em>"));
    const QString second = DocumentConversion::convertBuiltIn(source, OutputFormat::html, {});
    EXPECT_EQ(second, dir.file(QStringLiteral("notes 2.html")));
    EXPECT_EQ(contents(source), "# Notes\n\nSome *text*.\n");
}

TEST(DocumentConversion, OtherRoutesAreNotBuiltYet)
{
    test::TempDir dir;
    struct Case
    {
        const char *name;
        OutputFormat target;
        const char *text;
    };
    const std::vector<Case> cases{
        {"notes.md", OutputFormat::md, "This conversion isn’t supported: document to MD."},
        {"plain.txt", OutputFormat::pdf, "This conversion isn’t supported: document to PDF."},
        {"page.html", OutputFormat::docx, "This conversion isn’t supported: document to DOCX."},
    };
    for (const Case &c : cases) {
        const QString source = dir.write(QString::fromUtf8(c.name), "text\n");
        try {
            DocumentConversion::convertBuiltIn(source, c.target, {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.text)) << c.name;
        }
    }
    EXPECT_EQ(dir.entries().size(), 3);
}

TEST(DocumentConversion, PlainTextExtensions)
{
    EXPECT_TRUE(DocumentConversion::isPlainText(QStringLiteral("/a/b.TXT")));
    EXPECT_TRUE(DocumentConversion::isPlainText(QStringLiteral("b.markdown")));
    EXPECT_FALSE(DocumentConversion::isPlainText(QStringLiteral("b.mkd")));
    EXPECT_FALSE(DocumentConversion::isPlainText(QStringLiteral("txt")));
}
