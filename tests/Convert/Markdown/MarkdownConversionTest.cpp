/*
 * Converts Markdown files on disk to each supported format and inspects what was written. The
 * entry tests cover recognising file names, refused sources and targets, the size cap, empty input
 * and cancellation; they compare the directory listing to prove that a failed run leaves nothing
 * behind. The fixture tests convert one sample document with a picture beside it, then check the
 * result as raw bytes, as ZIP entries or through command-line tools such as pdftotext and pandoc.
 * Those tools have to be installed for the PDF and Word tests to pass.
 */
#include "Convert/Markdown/MarkdownConversion.h"

#include "Convert/DocumentTools.h"
#include "Convert/Markdown/MarkdownParser.h"
#include "Convert/Markdown/MarkdownPlainText.h"
#include "Convert/Markdown/MarkdownRichText.h"
#include "Convert/PackageZip.h"
#include "Convert/RtfWriter.h"
#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <QFile>
#include <QImage>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

using namespace tovi;
using tovi::test::installed;
using tovi::test::toolOutput;

namespace {

// The fixture tests count on this text in detail: the RTF test expects exactly one table of three
// rows by three cells, and the PDF test expects "1." exactly twice. Adding a list, table or note
// here means revisiting those numbers. The picture is written as shot%20one.png while the file on
// disk has a space, so embedding it requires decoding the path.
const char *const readme = R"md(---
title: "Tovi & <Friends>"
author: Someone
---

# Getting started

Tovi converts **files** with a *wheel*. See [the site](https://example.com/docs "Docs") or `toviconvert --help`.[^1]
Some ~~old~~ text and math $E = mc^2$.

## Install

1. Download the package
2. Run the installer:

   ```sh
   sudo apt install ./tovi.deb
   ```

3. Start it from the menu

- [x] Task done
- [ ] Task open
  - nested bullet

> A quote with **bold** text.

| Format | Reads | Writes |
|:-------|:-----:|-------:|
| PDF    | yes   | yes    |
| DOCX   | no    | yes    |

Table: Supported formats

$$\int_0^1 x^2\,dx = \frac{1}{3}$$

![Screenshot of the wheel](images/shot%20one.png)

Term
:   Definition of the term.

---

Final paragraph.[^long]

[^1]: The first note.
[^long]: A longer note.
)md";

// A file that can't be opened reads as empty, so a test looking for some text in it fails on that
// check.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts { and } outside escapes; -1 when a group closes that was never opened.
int groupBalance(const QByteArray &rtf)
{
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        if (rtf[i] == '{')
            ++depth;
        else if (rtf[i] == '}' && --depth < 0)
            return -1;
    }
    // Zero means every group was closed; a positive value is the number left open.
    return depth;
}

// Each test gets a new fixture object and so its own directory, which keeps files from one test
// from changing the numbered names another expects. The source, its picture and the outputs share
// that directory, so the relative image path resolves.
class MarkdownConversionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QImage image(300, 150, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        // 2835 dots per metre is about 72 per inch, which makes one pixel about one point. The RTF
        // test depends on this for the picture's size.
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        // QImage::save creates no folders, so the images folder must exist first; the save then
        // replaces this empty file.
        dir.write(QStringLiteral("images/shot one.png"), {});
        image.save(dir.file(QStringLiteral("images/shot one.png")), "PNG");
        source = dir.write(QStringLiteral("README.md"), readme);
    }
    // Returns the path that was really written, which differs from the requested one when that
    // name is already taken.
    QString convert(OutputFormat format)
    {
        return MarkdownConversion::convert(source, format,
                                           dir.file(QStringLiteral("README.") + Formats::fileExtension(format)));
    }
    test::TempDir dir;
    QString source;
};

} // namespace

TEST(MarkdownConversionEntry, MarkdownExtensions)
{
    for (const char *name : {"a.md", "README.MD", "Read Me.MARKDOWN", "x.mdown", "x.mkd", "x.mkdn"})
        EXPECT_TRUE(MarkdownConversion::isMarkdown(QString::fromUtf8(name))) << name;
    // Only the last suffix counts, and it must match in full: "md" has no dot, "x.rmd" merely ends
    // in the right letters, and "x.md.bak" ends in another suffix.
    for (const char *name : {"notes.txt", "md", "x.rmd", "x.md.bak"})
        EXPECT_FALSE(MarkdownConversion::isMarkdown(QString::fromUtf8(name))) << name;
}

TEST(MarkdownConversionEntry, UnreadableSourcesAndUnsupportedTargets)
{
    test::TempDir dir;
    // A UTF-8 byte order mark followed by FF and FE, two bytes that can't occur in UTF-8, so
    // decoding has to fail.
    const QString broken = dir.write(QStringLiteral("broken.md"), "\xEF\xBB\xBF\xFF\xFE");
    // The md target is included on purpose: with a broken source it reports the read error, while
    // the good source below reports an unsupported conversion. The source is therefore judged
    // before the target.
    for (OutputFormat target : {OutputFormat::pdf, OutputFormat::docx, OutputFormat::txt, OutputFormat::rtf,
                                OutputFormat::html, OutputFormat::md}) {
        try {
            MarkdownConversion::convert(broken, target, dir.file(QStringLiteral("out")));
            // Reached only when convert returns without throwing.
            ADD_FAILURE() << "no error";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("“broken.md” couldn’t be read."));
        }
    }
    EXPECT_THROW(MarkdownConversion::convert(dir.file(QStringLiteral("gone.md")), OutputFormat::html,
                                             dir.file(QStringLiteral("x.html"))),
                 ConversionError);

    const QString fine = dir.write(QStringLiteral("fine.md"), "# Fine\n");
    for (auto [target, text] :
         {std::pair{OutputFormat::md, "This conversion isn’t supported: Markdown to MD."},
          std::pair{OutputFormat::tgz, "This conversion isn’t supported: Markdown to TAR.GZ."},
          std::pair{OutputFormat::extract, "This conversion isn’t supported: Markdown to UNZIP."}}) {
        try {
            MarkdownConversion::convert(fine, target, dir.file(QStringLiteral("fine.out")));
            ADD_FAILURE() << "no error";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(text));
        }
    }
    // Only the two sources are left, so none of the failed runs left an output or a temporary
    // file.
    EXPECT_EQ(dir.entries(), (QStringList{QStringLiteral("broken.md"), QStringLiteral("fine.md")}));
}

// A source past a writer's cap is refused before it is read, and nothing is written.
TEST(MarkdownConversionEntry, SourcesPastTheCapAreRefusedUnread)
{
    test::TempDir dir;
    for (OutputFormat target :
         {OutputFormat::pdf, OutputFormat::docx, OutputFormat::txt, OutputFormat::rtf, OutputFormat::html}) {
        const qint64 cap = MarkdownConversion::maximumSourceBytes(target);
        // No target may allow more than 256 MiB.
        EXPECT_LE(cap, 256LL << 20) << Formats::rawValue(target).toStdString();
        // A sparse file: its size is all that is looked at.
        const QString source = dir.write(QStringLiteral("big.md"), "# Big\n");
        QFile file(source);
        // One byte past the cap is the smallest size that must be refused. The file isn't open, so
        // resize works on it by name.
        ASSERT_TRUE(file.resize(cap + 1));
        try {
            MarkdownConversion::convert(source, target,
                                        dir.file(QStringLiteral("big.") + Formats::fileExtension(target)));
            ADD_FAILURE() << "converted " << Formats::rawValue(target).toStdString();
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("“big.md” couldn’t be read."));
        }
        EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("big.md")});
    }
}

TEST(MarkdownConversionEntry, EmptyFileWritesEveryTarget)
{
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("Read Me.MARKDOWN"), {});
    for (OutputFormat target :
         {OutputFormat::pdf, OutputFormat::docx, OutputFormat::txt, OutputFormat::rtf, OutputFormat::html}) {
        const QString written = MarkdownConversion::convert(
            source, target, dir.file(QStringLiteral("Read Me.") + Formats::fileExtension(target)));
        EXPECT_TRUE(QFileInfo(written).isFile()) << Formats::rawValue(target).toStdString();
    }
    // An empty document has no title of its own, so the file name without its extension is used.
    EXPECT_TRUE(contents(dir.file(QStringLiteral("Read Me.html"))).contains("<title>Read Me</title>"));
    EXPECT_EQ(groupBalance(contents(dir.file(QStringLiteral("Read Me.rtf")))), 0);
}

// Every writer between the parser and the file hears a stop, and a conversion stopped
// there publishes nothing.
TEST(MarkdownConversionEntry, EveryWriterHearsAStop)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("- item %1\n  > quoted *%1*\n\n| a | b |\n|---|---|\n| %1 | x |\n\n").arg(i);
    const MarkdownDocument document = MarkdownParser::parse(text);
    // Rendered without a stop token, because the RTF writer below needs a finished document to
    // work on.
    const std::unique_ptr<QTextDocument> rich = MarkdownRichText(std::nullopt).render(document);
    std::stop_source stop;
    // The stop is requested before any writer runs, so each one must notice it through its own
    // look at the token.
    stop.request_stop();
    // The writers are called directly here, so a check made by convert can't hide one that ignores
    // its token.
    const std::pair<const char *, std::function<void()>> writers[] = {
        {"rich text", [&] { MarkdownRichText(std::nullopt).render(document, stop.get_token()); }},
        {"RTF", [&] { RtfWriter::write(*rich, 504, stop.get_token()); }},
        {"plain text", [&] { MarkdownPlainText::text(document, stop.get_token()); }},
    };
    for (const auto &[name, write] : writers)
        EXPECT_THROW(write(), Cancelled) << name;

    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("doc.md"), text.toUtf8());
    for (OutputFormat target :
         {OutputFormat::pdf, OutputFormat::docx, OutputFormat::txt, OutputFormat::rtf, OutputFormat::html}) {
        EXPECT_THROW(MarkdownConversion::convert(source, target,
                                                 dir.file(QStringLiteral("doc.") + Formats::fileExtension(target)),
                                                 stop.get_token()),
                     Cancelled)
            << Formats::rawValue(target).toStdString();
    }
    // The cancelled conversions left neither a finished nor a partial output beside the source.
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("doc.md")});
}

TEST_F(MarkdownConversionTest, HtmlAndPlainText)
{
    const QByteArray html = contents(convert(OutputFormat::html));
    // The title's & and <> must be escaped in HTML; in RTF they aren't special, and the RTF test
    // expects them as they are.
    EXPECT_TRUE(html.contains("<title>Tovi &amp; &lt;Friends&gt;</title>"));
    EXPECT_TRUE(html.contains("images/shot%20one.png")) << "image references stay as written";
    const QString text = QString::fromUtf8(contents(convert(OutputFormat::txt)));
    EXPECT_TRUE(text.contains(QStringLiteral("Getting started")));
    EXPECT_TRUE(text.endsWith(u'\n'));
}

TEST_F(MarkdownConversionTest, RichTextFormat)
{
    const QByteArray rtf = contents(convert(OutputFormat::rtf));
    ASSERT_TRUE(rtf.startsWith("{\\rtf1\\ansi"));
    EXPECT_EQ(groupBalance(rtf), 0);
    EXPECT_TRUE(rtf.endsWith("}\n"));
    // Lists: a list table, overrides, \ls paragraphs with their marker text.
    EXPECT_TRUE(rtf.contains("{\\*\\listtable{\\list\\listtemplateid"));
    EXPECT_TRUE(rtf.contains("{\\*\\listoverridetable{\\listoverride\\listid1\\listoverridecount0\\ls1}"));
    EXPECT_TRUE(rtf.contains("\\ls1\\ilvl0"));
    // The marker is written out as \listtext before the item's text, for readers that don't build
    // list numbers themselves.
    EXPECT_TRUE(rtf.contains("{\\listtext{\\f0\\fs22\\cf1 1.\\tab }}{\\f0\\fs22\\cf1 Download the package}"));
    // 8226 is U+2022, the bullet; the ? after it is what a reader without Unicode support shows
    // instead.
    EXPECT_TRUE(rtf.contains("{\\listtext{\\f0\\fs22\\cf1 \\u8226?\\tab }}"));
    // In \leveltext the first byte is the length, 2, then comes the placeholder for the level's
    // number, then the full stop.
    EXPECT_TRUE(rtf.contains("\\leveljc2\\leveljcn2\\levelfollow0\\levelstartat1{\\leveltext\\'02\\'00.;}"));
    // The marker ends at the first-line indent, 8 points left of the text, which has a tab stop.
    // Headings stay with the paragraph after them.
    EXPECT_TRUE(rtf.contains("\\qc\\sl276\\slmult1\\keepn") || rtf.contains("\\ql\\sl276\\slmult1\\keepn"));
    // RTF measures in twips, 20 to a point: the text starts at 480, or 24 points, and the marker
    // ends 160 earlier, at 16 points.
    EXPECT_TRUE(rtf.contains("\\li480\\fi-160\\ql\\sl276\\slmult1\\tx480\\ls1\\ilvl0"));
    // Tables: a header row of three cells, then two rows.
    EXPECT_EQ(rtf.count("\\trowd"), 3);
    // Three rows of three cells, the header row included.
    EXPECT_EQ(rtf.count("\\cell\n"), 9);
    EXPECT_EQ(rtf.count("\\row\n"), 3);
    EXPECT_TRUE(rtf.contains("\\trhdr"));
    EXPECT_TRUE(rtf.contains("\\qr\\sl276\\slmult1"));
    // Boxes become borders and shading; links fields; the picture its PNG bytes.
    EXPECT_TRUE(rtf.contains("\\brdrl\\brdrs\\brdrw60"));
    EXPECT_TRUE(rtf.contains("\\cbpat"));
    EXPECT_TRUE(rtf.contains("{\\field{\\*\\fldinst{HYPERLINK \"https://example.com/docs\"}}{\\fldrslt "));
    // At 2835 dots per metre, 300 pixels come to 5999 twips and 150 to 3000 after rounding. The
    // hex that follows opens with the PNG signature.
    EXPECT_TRUE(rtf.contains("{\\pict\\pngblip\\picw300\\pich150\\picwgoal5999\\pichgoal3000\n89504e47"));
    // 12240 by 15840 twips is 612 by 792 points, the same letter page the PDF test expects.
    EXPECT_TRUE(rtf.contains("\\paperw12240\\paperh15840\\margl1080\\margr1080"));
    EXPECT_TRUE(rtf.contains("Tovi & <Friends>"));
    EXPECT_FALSE(rtf.contains("\\par\n}")) << "no empty paragraph at the end";
}

TEST_F(MarkdownConversionTest, PortableDocumentFormat)
{
    ASSERT_TRUE(installed({QStringLiteral("pdftotext"), QStringLiteral("pdffonts"), QStringLiteral("pdfinfo")}));
    const QString pdf = convert(OutputFormat::pdf);
    // A tool run without a result becomes an empty string, so the check after it fails and the
    // test doesn't read an empty optional.
    const QString info = toolOutput(QStringLiteral("pdfinfo"), {pdf}).value_or(QString());
    EXPECT_TRUE(info.contains(QStringLiteral("612 x 792 pts (letter)"))) << info.toStdString();
    const QString text = toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString());
    for (const char *expected :
         {"Tovi & <Friends>", "Getting started", "Download the package", "sudo apt install ./tovi.deb", "Task done",
          "A quote with bold text.", "Supported formats", "Definition of the term.", "Screenshot of the wheel",
          "The first note.", "mc²"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    // Markers are our own text; Qt draws none of its own.
    EXPECT_EQ(text.count(QStringLiteral("1.")), 2) << text.toStdString();
    const QString fonts = toolOutput(QStringLiteral("pdffonts"), {pdf}).value_or(QString());
    // pdffonts prints two heading lines before the fonts, and these are dropped.
    const QStringList rows = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
    // Without this minimum, the loop below would pass on an empty list.
    ASSERT_GE(rows.size(), 3);
    for (const QString &row : rows)
        EXPECT_TRUE(row.contains(QStringLiteral(" yes "))) << "not embedded: " << row.toStdString();
    EXPECT_TRUE(fonts.contains(QStringLiteral("NimbusSans-Bold")));
    EXPECT_TRUE(fonts.contains(QStringLiteral("DejaVuSansMono")));
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSerif-Italic")));
    // The listed size shows that the picture is embedded with all its pixels.
    const QString images = toolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).value_or(QString());
    EXPECT_TRUE(images.contains(QStringLiteral("300   150"))) << images.toStdString();
}

TEST_F(MarkdownConversionTest, WordDocument)
{
    const QString docx = convert(OutputFormat::docx);
    const auto document = PackageZip::readEntry(QStringLiteral("word/document.xml"), docx);
    // Must stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(document.has_value());
    EXPECT_TRUE(document->contains("Getting started"));
    EXPECT_TRUE(PackageZip::readEntry(QStringLiteral("word/media/image1.png"), docx).has_value())
        << "picture next to the file";
    EXPECT_TRUE(PackageZip::readEntry(QStringLiteral("word/footnotes.xml"), docx).has_value());
    ASSERT_TRUE(installed({QStringLiteral("pandoc")}));
    QString errors;
    // Pandoc reads the file back as an independent reader, so the text is checked beyond the raw
    // XML.
    const auto plain = toolOutput(
        QStringLiteral("pandoc"),
        {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"), QStringLiteral("plain"), docx}, &errors);
    ASSERT_TRUE(plain.has_value()) << errors.toStdString();
    for (const char *expected :
         {"Getting started", "Download the package", "sudo apt install ./tovi.deb", "☑ Task done",
          "A quote with bold text.", "Supported formats", "Definition of the term.", "The first note."})
        EXPECT_TRUE(plain->contains(QString::fromUtf8(expected))) << expected << "\n" << plain->toStdString();
}

TEST_F(MarkdownConversionTest, TakenNamesAreNumbered)
{
    const QString first = convert(OutputFormat::rtf);
    // Asks for the same path again; the existing file must stay and the new one gets a number.
    const QString second = convert(OutputFormat::rtf);
    EXPECT_EQ(first, dir.file(QStringLiteral("README.rtf")));
    EXPECT_EQ(second, dir.file(QStringLiteral("README 2.rtf")));
    // Numbering goes by the full name: the two RTF files already there don't push the PDF past 2.
    const QString pdf1 = convert(OutputFormat::pdf);
    const QString pdf2 = convert(OutputFormat::pdf);
    EXPECT_EQ(pdf2, dir.file(QStringLiteral("README 2.pdf")));
    // The comma operator runs both conversions and keeps only the second path.
    const QString docx2 = (convert(OutputFormat::docx), convert(OutputFormat::docx));
    EXPECT_EQ(docx2, dir.file(QStringLiteral("README 2.docx")));
    // Six conversions later, the source must still hold its original bytes.
    EXPECT_EQ(contents(source), QByteArray(readme));
}
