/*
 * Checks which output formats are offered for a file, a folder or a selection, and that the routes
 * agree with that offer. The tests write small files into a temporary folder, with names and
 * leading bytes that are enough to tell the kind, then compare the offered formats, joined by
 * spaces, with an expected string, so the order of the offer counts too. OneFile also looks up a
 * route for each format offered, which keeps the catalog and the engine in step. The last test
 * asks the routes alone when huge pages pay off.
 */
#include "Convert/ConversionCatalog.h"
#include "Convert/Route.h"
#include "support/BinaryFixtures.h"
#include "support/Listing.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// The eight-byte PNG signature and 32 zero bytes. That is enough to be recognized by content, as
// the case of "scan" without an extension shows, but it holds no picture to decode.
QByteArray pngBytes()
{
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(32, '\0');
}

class ConversionCatalogTest : public ::testing::Test
{
protected:
    TempDir dir;

    QString write(const QString &name, const QByteArray &bytes) { return dir.write(name, bytes); }
    // Makes the folder with any missing parents, and returns its full path. A folder that exists
    // already is left as it is.
    QString folder(const QString &name)
    {
        QDir(dir.path()).mkpath(name);
        return dir.file(name);
    }
};

} // namespace

TEST_F(ConversionCatalogTest, OneFile)
{
    struct Case
    {
        QString name;
        QByteArray content;
        const char *formats;
    };
    // The format a name already carries is left out of its offer: photo.jpeg gets no jpg and
    // image.png no png, while "scan" has the same PNG bytes without an extension and gets both.
    // Content matters as well: index.ts holds text and gets archives alone, movie.ts holds a
    // transport stream and gets video formats. A silent movie loses m4a, but one whose tracks
    // can't be told keeps it.
    const QList<Case> cases = {
        {"photo.jpeg", "\xFF\xD8\xFF", "png webp heic tiff avif bmp pdf docx zip"},
        {"image.png", pngBytes(), "jpg webp heic tiff avif bmp pdf docx zip"},
        {"anim.gif", "GIF89a", "png jpg webp heic tiff avif bmp pdf docx zip"},
        {"scan", pngBytes(), "png jpg webp heic tiff avif bmp pdf docx zip"},
        {"notes.markdown", "# Title\n", "pdf docx txt html rtf zip"},
        {"page.htm", "<p>", "pdf docx txt md rtf zip"},
        {"Letter.docx", zipArchive({{"word/document.xml", "<w/>"}}), "pdf txt md html rtf zip"},
        {"paper.pdf", "%PDF-1.4", "docx jpg png txt md zip"},
        {"data.csv", "a,b\n", "xlsx tsv pdf zip"},
        {"data.TSV", "a\tb\n", "xlsx csv pdf zip"},
        {"data.xls", "", "zip"},
        {"deck.pptx", "PK", "zip"},
        {"song.aif", "FORM\0\0\0\0AIFF", "m4a wav flac zip"},
        {"Memo.wave", "RIFF\x24\0\0\0WAVEfmt ", "m4a aiff flac zip"},
        {"memo.wav", "RIFF\x24\0\0\0WAVEfmt ", "m4a aiff flac zip"},
        {"song.ogg", "OggS", "m4a wav aiff flac zip"},
        {"subs.srt", "1\n", "txt vtt zip"},
        {"book.epub", "PK", "zip tar tgz"},
        {"notes", "plain words", "zip tar tgz"},
        {"bundle.zip", zipArchive({{"a", "a"}}), "extract"},
        {"archive.tar.gz", "\x1F\x8B", "extract"},
        {"with-sound.mov", movieFile({"vide", "soun"}), "mp4 m4a gif zip"},
        {"silent.mov", movieFile({"vide"}, true), "mp4 gif zip"},
        {"silent.mp4", movieFile({"vide"}, false, "isom"), "mov gif zip"},
        {"no-movie-box.mp4", fileType("isom") + box("mdat", "xx"), "mov m4a gif zip"},
        // Extensions that this system's media layer reads (FFmpeg), probe undecided.
        {"clip.mkv", QByteArray("\x1A\x45\xDF\xA3", 4), "mp4 mov m4a gif zip"},
        {"movie.ts", transportStream(2), "mp4 mov m4a gif zip"},
        {"index.ts", "const x = 1;\n", "zip tar tgz"},
    };
    for (const Case &c : cases)
        write(c.name, c.content);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QList<OutputFormat> offered = ConversionCatalog::formats(dir.file(c.name));
        EXPECT_EQ(joined(offered), c.formats);
        // What the wheel offers, the engine has a route for.
        const SourceFacts source = SourceFacts::of(dir.file(c.name));
        for (OutputFormat format : offered)
            EXPECT_NE(Routes::find(source, format), nullptr) << Formats::rawValue(format).toStdString();
    }
    EXPECT_EQ(joined(ConversionCatalog::formats(folder("Holiday"))), "zip tar tgz");
}

TEST_F(ConversionCatalogTest, OwnFormatIsTheLinkNameWhileTheKindFollowsTheLink)
{
    write("real.png", pngBytes());
    // The link's target is relative, so it resolves against the link's own folder, the temporary
    // one.
    ASSERT_EQ(::symlink("real.png", QFile::encodeName(dir.file("shown.jpg")).constData()), 0);
    // The name shown says jpg, so jpg is missing and png is on offer, although the file behind the
    // link is a PNG already.
    EXPECT_EQ(joined(ConversionCatalog::formats(dir.file("shown.jpg"))), "png webp heic tiff avif bmp pdf docx zip");
}

TEST_F(ConversionCatalogTest, IWorkDocumentsOfferTheirPreview)
{
    const QString withPDF = folder("Talk.key");
    write("Talk.key/QuickLook/Preview.pdf", "%PDF");
    write("Talk.key/preview.jpg", "\xFF\xD8\xFF");
    const QString withJPEG = write("Report.pages", zipArchive({{"Report/preview.jpg", "\xFF\xD8\xFF"}}));
    // A real archive without a preview inside, under an extension in capitals. It leaves zip
    // alone, like the broken and the empty document below.
    const QString without = write("Budget.NUMBERS", zipArchive({{"Index/Document.iwa", "x"}}));
    const QString notAZip = write("Broken.key", "not a zip at all, but long enough to look at");
    folder("Empty.pages");

    // A PDF preview gives pdf and both image formats. With just the JPEG preview, as in the next
    // check, pdf drops out.
    EXPECT_EQ(joined(ConversionCatalog::formats(withPDF)), "pdf jpg png zip");
    EXPECT_EQ(joined(ConversionCatalog::formats(withJPEG)), "jpg png zip");
    EXPECT_EQ(joined(ConversionCatalog::formats(without)), "zip");
    EXPECT_EQ(joined(ConversionCatalog::formats(notAZip)), "zip");
    EXPECT_EQ(joined(ConversionCatalog::formats(dir.file("Empty.pages"))), "zip");
    // This path was not created, so a missing document must still get an answer.
    EXPECT_EQ(joined(ConversionCatalog::formats(dir.file("Missing.key"))), "zip");
}

TEST_F(ConversionCatalogTest, SeveralFilesKeepWhatAllOffer)
{
    const QString png = write("a.png", pngBytes());
    const QString jpg = write("b.jpg", "\xFF\xD8\xFF");
    const QString gif = write("c.gif", "GIF89a");
    const QString zip = write("d.zip", zipArchive({}));
    const QString pdf = write("e.pdf", "%PDF");
    const QString text = write("f.txt", "words");
    const QString notes = write("notes", "words");

    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{})), "");
    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{png})), joined(ConversionCatalog::formats(png)));
    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{png, jpg})), "webp heic tiff avif bmp pdf docx zip");
    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{gif, png, jpg})), "webp heic tiff avif bmp pdf docx zip");
    // An archive offers extract and nothing else, and a PNG doesn't offer that, so nothing is
    // left.
    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{png, zip})), "");
    // The PDF offers docx jpg png txt md zip. The PNG has no png, txt or md to offer, so docx jpg
    // zip remains, in the PDF's order.
    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{pdf, png})), "docx jpg zip");
    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{text, pdf})), "docx md zip");
    EXPECT_EQ(joined(ConversionCatalog::formats(QStringList{notes, png})), "zip");
}

TEST_F(ConversionCatalogTest, HugePagesOnlyWhereTheConversionGainsFromThem)
{
    const QString png = write("a.png", pngBytes());
    const QString markdown = write("b.md", "# Notes\n");
    const QString longName = write("c.Markdown", "words");
    const QString text = write("d.txt", "words");
    const QString pdf = write("e.pdf", "%PDF");
    struct Case
    {
        QString source;
        OutputFormat target;
        bool gains;
    };
    // Markdown to PDF, DOCX or TXT gains nothing, and neither does PNG to JPG, while making a ZIP
    // gains from either source. Plain text to PDF does gain, so the source counts as much as the
    // target. The file c.Markdown checks that the long extension is matched whatever its case.
    const Case cases[] = {
        {png, OutputFormat::jpg, false},      {png, OutputFormat::zip, true},
        {markdown, OutputFormat::pdf, false}, {markdown, OutputFormat::docx, false},
        {longName, OutputFormat::txt, false}, {markdown, OutputFormat::md, true},
        {markdown, OutputFormat::zip, true},  {text, OutputFormat::pdf, true},
        {pdf, OutputFormat::docx, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Routes::gainsFromHugePages(SourceFacts::of(c.source), c.target), c.gains)
            << c.source.toStdString() << " to " << Formats::rawValue(c.target).toStdString();
}
