#include "Foundation/FileTool.h"
#include "support/BinaryFixtures.h"
#include "support/Listing.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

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
    QString mkv = dir.write("clip.mkv", "\x1A\x45\xDF\xA3");
    QString ogg = dir.write("song.ogg", "OggS");
    QString webm = dir.write("clip.webm", "\x1A\x45\xDF\xA3");
    QString sheet = dir.write("data.csv", "a,b\n");
    QString text = dir.write("notes.txt", "words");
};

} // namespace

TEST_F(FileToolTest, TitlesAndNames)
{
    EXPECT_EQ(FileTools::all().size(), 13u);
    EXPECT_EQ(FileTools::title(FileTool::removeBackground), "Remove BG");
    EXPECT_EQ(FileTools::title(FileTool::compressPDF), "Compress");
    EXPECT_EQ(FileTools::title(FileTool::organizePages), "Pages");
    EXPECT_EQ(FileTools::title(FileTool::ocr), "OCR");
    EXPECT_EQ(FileTools::caseName(FileTool::combinePDF), "combinePDF");
    QStringList all;
    for (FileTool tool : FileTools::all())
        all << FileTools::caseName(tool);
    EXPECT_EQ(all.join(' ').toStdString(), "compress metadata crop resize removeBackground ocr combinePDF "
                                           "organizePages splitPDF compressPDF trim compressVideo mute");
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
    const QList<Case> cases = {
        {{}, ""},
        {{png1}, "compress crop resize removeBackground metadata ocr"},
        {{png1, png2}, "compress crop resize removeBackground metadata ocr combinePDF"},
        {{pdf1}, "organizePages splitPDF compressPDF ocr"},
        {{pdf1, pdf2, pdf3}, "combinePDF organizePages splitPDF compressPDF ocr"},
        {{png1, pdf1}, "combinePDF ocr"},
        {{movCaps}, "trim compressVideo mute"},
        {{mp3}, "trim"},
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

TEST_F(FileToolTest, ConversionHints)
{
    EXPECT_FALSE(FileTools::needsConversionForTools({}));
    EXPECT_FALSE(FileTools::needsConversionForTools({mp4, mkv}));
    EXPECT_FALSE(FileTools::needsConversionForTools({movCaps, mp3}));
    EXPECT_FALSE(FileTools::needsConversionForTools({mkv, png1}));
    EXPECT_TRUE(FileTools::needsConversionForTools({mkv}));
    EXPECT_TRUE(FileTools::needsConversionForTools({webm, ogg}));

    // This system's media layer reads these, so the toast asks for a conversion
    // rather than saying the file cannot be read.
    EXPECT_EQ(FileTools::convertFirstToast({mkv}, "⇧"), (Toast{"arrow.triangle.2.circlepath",
                                                               "Convert to MP4 first",
                                                               "Tap ⇧ while dragging to convert",
                                                               std::nullopt,
                                                               {}}));
    EXPECT_EQ(FileTools::convertFirstToast({ogg}, "⌃⌥").title, "Convert to M4A first");
    EXPECT_EQ(FileTools::convertFirstToast({webm, ogg}, "⇧").title, "Convert to MP4 or M4A first");
    EXPECT_EQ(FileTools::editableMediaExtensions().size(), 12);
}
