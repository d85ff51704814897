/*
 * Checks which tools are offered for a selection of files, and what the user is told when the
 * files must be converted first. One fixture writes small sample files, and the tests pass lists
 * of their paths to FileTools. The first test goes tool by tool over accepted and refused
 * selections, the second goes selection by selection and also pins the order of the tools, and the
 * last covers the conversion hint and its toast.
 */
#include "Foundation/FileTool.h"
#include "support/BinaryFixtures.h"
#include "support/Listing.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Members are initialized in the order they are declared, so dir has to stay first: each path
// below it is made by writing into that folder. GoogleTest builds a new fixture for each test, so
// a link or file added in one is not seen by another.
class FileToolTest : public ::testing::Test
{
protected:
    TempDir dir;
    QString png1 = dir.write("a.png", QByteArray("\x89PNG\r\n\x1A\n", 8));
    QString png2 = dir.write("b.jpg", "\xFF\xD8\xFF");
    QString pdf1 = dir.write("a.pdf", "%PDF");
    QString pdf2 = dir.write("b.pdf", "%PDF");
    QString pdf3 = dir.write("c.pdf", "%PDF");
    QString movCaps = dir.write("clip.MOV", movieFile({"vide", "soun"}));
    QString mp4 = dir.write("clip.mp4", movieFile({"vide"}, false, "isom"));
    QString mp3 = dir.write("song.mp3", "ID3");
    // The length is spelled out because the header holds zero bytes: 4 + 4 + 4 + 4 = 16.
    QString wave = dir.write("Memo.wave", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    // Only a path: the file is never written, so whatever is offered for it has to come from the
    // name.
    QString missingWave = dir.file("Gone.WAVE");
    QString mkv = dir.write("clip.mkv", "\x1A\x45\xDF\xA3");
    QString ogg = dir.write("song.ogg", "OggS");
    QString webm = dir.write("clip.webm", "\x1A\x45\xDF\xA3");
    QString sheet = dir.write("data.csv", "a,b\n");
    QString text = dir.write("notes.txt", "words");
};

} // namespace

// Each tool as the wheel and the `tools` command show it, offered for the
// files it works on and refused for every other choice.
TEST_F(FileToolTest, EachToolIsOfferedForItsFilesAndRefusedForOthers)
{
    // The link's name has no extension, so it can count as a video only if it is followed to
    // clip.mp4.
    ASSERT_TRUE(QFile::link(mp4, dir.file("latest")));
    const QString link = dir.file("latest");
    // Each inner list is one selection, passed to FileTools as a whole; the groups are then added
    // together to fill the table.
    const QList<QStringList> images{{png1}, {png2}, {png1, png2}};
    const QList<QStringList> pdfs{{pdf1}, {pdf1, pdf2, pdf3}};
    const QList<QStringList> videos{{movCaps}, {mp4}, {link}, {movCaps, mp4}};
    const QList<QStringList> audio{{mp3}};
    // Files no tool takes as they are.
    const QList<QStringList> others{{},         {sheet},        {text},        {mkv},
                                    {ogg},      {webm},         {png1, sheet}, {png1, mp3},
                                    {mp4, mkv}, {movCaps, mp3}, {mkv, png1},   {pdf1, text}};
    // Images and PDFs together are kept as a group of their own because two tools, ocr and
    // combinePDF, accept them while the others refuse.
    const QList<QStringList> mixed{{png1, pdf1}, {png2, pdf1, pdf2}};
    struct Case
    {
        FileTool tool;
        const char *caseName;
        const char *title;
        QList<QStringList> offered;
        QList<QStringList> refused;
    };
    // combinePDF needs at least two files, so it takes the longer selections and refuses a single
    // image or PDF. The other PDF tools also accept one. Three tools share the title "Compress",
    // so only the case name tells them apart.
    const Case cases[] = {
        {FileTool::compress, "compress", "Compress", images, pdfs + videos + audio + mixed},
        {FileTool::metadata, "metadata", "Metadata", images, pdfs + videos + audio + mixed},
        {FileTool::crop, "crop", "Crop", images, pdfs + videos + audio + mixed},
        {FileTool::resize, "resize", "Resize", images, pdfs + videos + audio + mixed},
        {FileTool::removeBackground, "removeBackground", "Remove BG", images, pdfs + videos + audio + mixed},
        {FileTool::ocr, "ocr", "OCR", images + pdfs + mixed, videos + audio},
        {FileTool::combinePDF, "combinePDF", "Combine", QList<QStringList>{{png1, png2}, {pdf1, pdf2, pdf3}} + mixed,
         QList<QStringList>{{png1}, {pdf1}} + videos + audio},
        {FileTool::organizePages, "organizePages", "Pages", pdfs, images + videos + audio + mixed},
        {FileTool::splitPDF, "splitPDF", "Split", pdfs, images + videos + audio + mixed},
        {FileTool::compressPDF, "compressPDF", "Compress", pdfs, images + videos + audio + mixed},
        {FileTool::trim, "trim", "Trim", videos + audio, images + pdfs + mixed},
        {FileTool::compressVideo, "compressVideo", "Compress", videos, images + pdfs + audio + mixed},
        {FileTool::mute, "mute", "Mute", videos, images + pdfs + audio + mixed},
    };
    // Ties the table to the full list of tools: adding a tool without adding a row fails here.
    ASSERT_EQ(std::size(cases), FileTools::all().size()) << "a tool without its case";
    const auto names = [](const QStringList &paths) {
        QStringList list;
        for (const QString &path : paths)
            list << QFileInfo(path).fileName();
        return "{" + list.join(", ").toStdString() + "}";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caseName);
        EXPECT_EQ(FileTools::caseName(c.tool), c.caseName);
        EXPECT_EQ(FileTools::title(c.tool), c.title);
        for (const QStringList &paths : c.offered)
            EXPECT_TRUE(FileTools::available(paths).contains(c.tool)) << "not offered for " << names(paths);
        // The selections that suit no tool are appended here, so the rows need not repeat them.
        for (const QStringList &paths : c.refused + others)
            EXPECT_FALSE(FileTools::available(paths).contains(c.tool)) << "offered for " << names(paths);
    }
}

TEST_F(FileToolTest, AvailableTools)
{
    ASSERT_TRUE(QFile::link(mp4, dir.file("latest")));
    const QString link = dir.file("latest");

    struct Case
    {
        QStringList paths;
        const char *tools;
    };
    // The expected text is compared whole, so it pins the order of the tools as well as the
    // choice. One file that does not fit empties the list: mp4 alone has three tools, mp4 with mkv
    // has none.
    const QList<Case> cases = {
        {{}, ""},
        {{png1}, "compress crop resize removeBackground metadata ocr"},
        {{png1, png2}, "compress crop resize removeBackground metadata ocr combinePDF"},
        {{pdf1}, "organizePages splitPDF compressPDF ocr"},
        {{pdf1, pdf2, pdf3}, "combinePDF organizePages splitPDF compressPDF ocr"},
        {{png1, pdf1}, "combinePDF ocr"},
        {{movCaps}, "trim compressVideo mute"},
        {{mp3}, "trim"},
        {{wave}, "trim"},
        {{missingWave}, "trim"},
        {{mp3, wave}, "trim"},
        {{link}, "trim compressVideo mute"},
        {{mp4, mkv}, ""},
        {{movCaps, mp3}, ""},
        {{png1, sheet}, ""},
        {{png1, mp3}, ""},
        {{text}, ""},
        {{mkv}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths.join(", ").toStdString());
        EXPECT_EQ(joined(FileTools::available(c.paths)), c.tools);
    }
}

// The hint is meant for selections in which each file needs converting. A file that is already
// usable, or an image, turns it off: mkv alone gives true, mkv with mp4 or a PNG gives false. WAVE
// files need no hint because trim accepts them, even when the file is missing.
TEST_F(FileToolTest, ConversionHints)
{
    EXPECT_FALSE(FileTools::needsConversionForTools({}));
    EXPECT_FALSE(FileTools::needsConversionForTools({mp4, mkv}));
    EXPECT_FALSE(FileTools::needsConversionForTools({movCaps, mp3}));
    EXPECT_FALSE(FileTools::needsConversionForTools({mkv, png1}));
    EXPECT_TRUE(FileTools::needsConversionForTools({mkv}));
    EXPECT_FALSE(FileTools::needsConversionForTools({wave}));
    EXPECT_FALSE(FileTools::needsConversionForTools({missingWave}));
    EXPECT_TRUE(FileTools::needsConversionForTools({webm, ogg}));

    // This system's media layer reads these, so the toast asks for a conversion
    // rather than saying the file cannot be read.
    EXPECT_EQ(FileTools::convertFirstToast({mkv}, "⇧"), (Toast{"arrow.triangle.2.circlepath",
                                                               "Convert to MP4 first",
                                                               "Tap ⇧ while dragging to convert",
                                                               std::nullopt,
                                                               {}}));
    // The title follows the media in the selection: mkv asks for MP4, ogg for M4A, and a mix of
    // video and audio names both. The second argument is the key text placed in the message.
    EXPECT_EQ(FileTools::convertFirstToast({ogg}, "⌃⌥").title, "Convert to M4A first");
    EXPECT_EQ(FileTools::convertFirstToast({webm, ogg}, "⇧").title, "Convert to MP4 or M4A first");
    // Pins the size of the list, so adding or removing an extension has to be matched here.
    EXPECT_EQ(FileTools::editableMediaExtensions().size(), 13);
    EXPECT_TRUE(FileTools::editableMediaExtensions().contains("wave"));
}
