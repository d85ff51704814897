/*
 * Runs small text, Markdown and HTML files through the built-in conversion and checks the returned
 * path, the written bytes and what the folder holds afterwards. A conversion that succeeds writes
 * beside its source, leaves the source as it was and adds a number when the name is taken. One
 * that is refused or cannot read its source throws a ConversionError with a message fit for the
 * user and leaves no new file behind.
 */
#include "Convert/DocumentConversion.h"

#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

// A file that cannot be opened reads as empty, so a missing output fails the comparison that
// follows.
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
    // Only the source is left, so the refusal came before any output was created.
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("notes.md")});
}

TEST(DocumentConversion, MarkdownSourcesGoToTheMarkdownConverter)
{
    test::TempDir dir;
    // The capital extension shows that case plays no part in choosing the converter.
    const QString source = dir.write(QStringLiteral("notes.MD"), "# Notes\n\nSome *text*.\n");
    const QString first = DocumentConversion::convertBuiltIn(source, OutputFormat::html, {});
    EXPECT_EQ(first, dir.file(QStringLiteral("notes.html")));
    EXPECT_TRUE(contents(first).contains("<em>text</em>"));
    const QString second = DocumentConversion::convertBuiltIn(source, OutputFormat::html, {});
    // The first output still stands, so the second takes the next free name and does not replace
    // it.
    EXPECT_EQ(second, dir.file(QStringLiteral("notes 2.html")));
    EXPECT_EQ(contents(source), "# Notes\n\nSome *text*.\n");
}

// The bytes 93, E9 and 94 are not valid UTF-8 where they stand, so the text has to be read as
// Windows-1252. The literal is split after \x93 because the C, a and f that follow would be taken
// as more hex digits.
TEST(DocumentConversion, PlainTextIsRewrittenAsUtf8)
{
    test::TempDir dir;
    // Windows-1252 curly quotes and an e with acute accent.
    const QByteArray cp1252 = "\x93"
                              "Caf\xE9\x94 *not* markdown\r\n";
    struct Case
    {
        const char *name;
        OutputFormat target;
        const char *written;
    };
    // notes.md differs from notes.MD in case, so it counts as free, while plain.txt is its own
    // source's name and the output becomes "plain 2.txt".
    const Case cases[] = {
        {"notes.MD", OutputFormat::md, "notes.md"}, // md to md: the same text, in UTF-8
        {"plain.txt", OutputFormat::txt, "plain 2.txt"},
        {"plain.text", OutputFormat::md, "plain.md"},
    };
    for (const Case &c : cases) {
        const QString source = dir.write(QString::fromUtf8(c.name), cp1252);
        const QString written = DocumentConversion::convertBuiltIn(source, c.target, {});
        EXPECT_EQ(written, dir.file(QString::fromUtf8(c.written))) << c.name;
        // The stars and the CR LF come through untouched: only the encoding changes.
        EXPECT_EQ(contents(written), QStringLiteral("“Café” *not* markdown\r\n").toUtf8()) << c.name;
        EXPECT_EQ(contents(source), cp1252) << c.name;
    }
}

TEST(DocumentConversion, OtherMarkdownExtensionsToMdGoThroughTheImport)
{
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("notes.mkd"), "# Title with *stars* and a_b\n");
    const QString written = DocumentConversion::convertBuiltIn(source, OutputFormat::md, {});
    // The backslashes tell the routes apart, as a plain rewrite would have left the stars and the
    // underscore alone.
    EXPECT_EQ(contents(written), "# Title with \\*stars\\* and a\\_b\n");
}

TEST(DocumentConversion, UnsupportedTargetsNameTheDocument)
{
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("plain.txt"), "text\n");
    const QString page = dir.write(QStringLiteral("page.html"), "<p>text</p>");
    // Both a plain text and an HTML source are tried, since the message says "document" for
    // either.
    for (const auto &[path, target] : {std::pair{source, OutputFormat::png}, std::pair{page, OutputFormat::xlsx},
                                       std::pair{source, OutputFormat::zip}}) {
        try {
            DocumentConversion::convertBuiltIn(path, target, {});
            ADD_FAILURE() << "no error";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(),
                      u"This conversion isn’t supported: document to " + Formats::label(target) + u'.');
        }
    }
    EXPECT_EQ(dir.entries(), (QStringList{QStringLiteral("page.html"), QStringLiteral("plain.txt")}));
}

TEST(DocumentConversion, UnreadableSourcesSayTheyCouldNotBeRead)
{
    test::TempDir dir;
    // A UTF-8 byte-order mark before bytes that are not UTF-8.
    const QString broken = dir.write(QStringLiteral("broken.txt"), "\xEF\xBB\xBF\xFF");
    // A folder with a text extension exists but has no bytes to read, unlike the missing file,
    // which does not exist at all.
    const QString folder = dir.file(QStringLiteral("folder.txt"));
    QDir().mkpath(folder);
    // The mark on the broken file settles its encoding, so the bad byte after it is an error and
    // not a reason to try Windows-1252.
    for (const QString &source : {broken, folder, dir.file(QStringLiteral("missing.txt"))}) {
        try {
            DocumentConversion::convertBuiltIn(source, OutputFormat::docx, {});
            ADD_FAILURE() << "no error";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), u"“" + QFileInfo(source).fileName() + u"” couldn’t be read.");
        }
    }
    EXPECT_EQ(dir.entries(), (QStringList{QStringLiteral("broken.txt"), QStringLiteral("folder.txt")}));
}

TEST(DocumentConversion, PlainTextExtensions)
{
    EXPECT_TRUE(DocumentConversion::isPlainText(QStringLiteral("/a/b.TXT")));
    EXPECT_TRUE(DocumentConversion::isPlainText(QStringLiteral("b.markdown")));
    EXPECT_FALSE(DocumentConversion::isPlainText(QStringLiteral("b.mkd")));
    // Without a dot "txt" is the file's name and not its extension.
    EXPECT_FALSE(DocumentConversion::isPlainText(QStringLiteral("txt")));
}
