/*
 * Each test makes its own pictures and PDFs in a temporary directory, compresses them with
 * PDFTools and opens the result with qpdf to look at what became of the images. makePhoto gives
 * grainy JPEGs whose stated dpi decides how large img2pdf draws them, and that drawn size sets the
 * pixel counts the tests expect. images returns the stored bytes beside size, filter and mask, so
 * a picture passed through can be told from one encoded again. Some tests take the bytes from
 * compressedData, others let compress write a file beside the source and check its name.
 */
#include "PDF/PDFTools.h"

#include "PDF/PDFFixtures.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <map>

using namespace tovi;
using namespace tovi::test;

namespace {

// A camera-like JPEG: smooth shading with grain, at `dpi`.
QString makePhoto(const QString &path, int width, int height, double dpi)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same grain on every run, so file sizes stay comparable.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(40));
            // One grain value serves all three channels, and sums past 255 wrap instead of
            // clamping: at the right edge of a 2000 pixel row 254 + 39 = 293 becomes 37.
            row[x] = qRgb((x * 255 / width + grain) & 255, (y * 255 / height + grain) & 255, (128 + grain) & 255);
        }
    }
    // Dots per inch become dots per metre: 300 / 0.0254 = 11811.02, stored as 11811.
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return path;
}

struct ImageInfo
{
    int width = 0;
    int height = 0;
    std::string filter;
    bool softMask = false;
    std::string data; // the stream as stored
};

// The images of a file, in page order, by their name on the page.
std::vector<ImageInfo> images(const QString &path)
{
    QPDF pdf;
    // Stops qpdf from printing warnings; a file it cannot open at all still throws.
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<ImageInfo> found;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // The map is sorted by image name. Pages are visited one by one, so an object shared by
        // two pages is listed twice.
        for (auto &[name, image] : page.getImages()) {
            QPDFObjectHandle dict = image.getDict();
            ImageInfo info;
            info.width = int(dict.getKey("/Width").getIntValue());
            info.height = int(dict.getKey("/Height").getIntValue());
            info.filter = dict.getKey("/Filter").unparse();
            info.softMask = dict.hasKey("/SMask");
            // Raw data is not run through the stream's filter, so equal bytes mean the picture was
            // not encoded again.
            const auto raw = image.getRawStreamData();
            info.data.assign(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize());
            found.push_back(info);
        }
    }
    return found;
}

TEST(PDFCompression, Levels)
{
    using L = PDFCompressionLevel;
    namespace P = PDFCompressionLevels;
    EXPECT_EQ(P::title(L::light), "Light");
    EXPECT_EQ(P::title(L::balanced), "Balanced");
    EXPECT_EQ(P::title(L::strong), "Strong");
    EXPECT_EQ(P::summary(L::balanced), "Scales images to screen resolution. Good for sharing.");
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ((std::vector{P::imageSizeMax(L::light), P::imageSizeMax(L::balanced), P::imageSizeMax(L::strong)}),
              (std::vector{4000, 2400, 1600}));
    EXPECT_EQ(
        (std::vector{P::imageResolution(L::light), P::imageResolution(L::balanced), P::imageResolution(L::strong)}),
        (std::vector{220, 144, 96}));
    EXPECT_EQ((std::vector{P::compressionQuality(L::light), P::compressionQuality(L::balanced),
                           P::compressionQuality(L::strong)}),
              (std::vector{0.85, 0.7, 0.45}));
}

// A photo drawn at 480 × 360 points (2000 × 1500 pixels at 300 dpi) comes down
// to the level's resolution at that size, and each level is smaller than the last.
TEST(PDFCompression, PhotosComeDownToTheLevelsResolution)
{
    TempDir dir;
    const QString photo = makePhoto(dir.file("photo.jpg"), 2000, 1500, 300);
    const QString pdf = dir.file("Photos.pdf");
    ASSERT_EQ(run("img2pdf", {photo, photo, "-o", pdf}), 0);
    const qint64 source = PDFTools::fileSize(pdf);

    // The photo is 2000 / 300 = 6.667 by 1500 / 300 = 5 inches, so 220 dpi gives 1466.7, rounded
    // to 1467, by 1100 pixels; 144 dpi gives 960 by 720 and 96 dpi 640 by 480.
    struct Case
    {
        PDFCompressionLevel level;
        int width;
        int height;
    } cases[] = {
        {PDFCompressionLevel::light, 1467, 1100},
        {PDFCompressionLevel::balanced, 960, 720},
        {PDFCompressionLevel::strong, 640, 480},
    };
    // Starting from the source's size makes the light level beat the original too.
    qint64 previous = source;
    for (const Case &c : cases) {
        SCOPED_TRACE(PDFCompressionLevels::title(c.level).toStdString());
        const std::optional<QString> out = PDFTools::compress(pdf, c.level);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, dir.file("Photos Compressed.pdf"));
        EXPECT_EQ(qpdfCheck(*out), 0);
        const qint64 size = PDFTools::fileSize(*out);
        EXPECT_LT(size, previous);
        previous = size;
        const auto found = images(*out);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].width, c.width);
        EXPECT_EQ(found[0].height, c.height);
        EXPECT_EQ(found[0].filter, "/DCTDecode");
        // The same picture on two pages stays one object.
        EXPECT_EQ(PDFTools::compressedData(pdf, c.level).size(), size);
        // Frees the name for the next level, which would otherwise get a numbered one and fail the
        // path check.
        QFile::remove(*out);
    }
}

// Soft masks stay; what cannot be re-encoded safely stays byte for byte.
TEST(PDFCompression, LeavesMasksAndOtherEncodingsAlone)
{
    TempDir dir;
    QImage alpha(1200, 900, QImage::Format_ARGB32);
    QRandomGenerator random(3);
    // Noisy red keeps the picture from being flat, and the right half at alpha 80 gives it real
    // transparency, so the PDF needs a soft mask.
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x)
            alpha.setPixel(x, y, qRgba(int(random.bounded(256)), x % 256, y % 256, x < 600 ? 255 : 80));
    alpha.setDotsPerMeterX(11811);
    alpha.setDotsPerMeterY(11811);
    ASSERT_TRUE(alpha.save(dir.file("alpha.png")));
    QImage bilevel(1600, 1600, QImage::Format_Mono);
    bilevel.fill(0);
    for (int y = 0; y < bilevel.height(); y += 4)
        for (int x = (y / 4) % 7; x < bilevel.width(); x += 7)
            bilevel.setPixel(x, y, 1);
    ASSERT_TRUE(bilevel.save(dir.file("scan.png")));
    const QString pdf = PDFTools::combine({dir.file("alpha.png"), dir.file("scan.png")});
    const auto before = images(pdf);
    ASSERT_EQ(before.size(), 2u);

    const QByteArray bytes = PDFTools::compressedData(pdf, PDFCompressionLevel::strong);
    const QString out = dir.write("out.pdf", bytes);
    EXPECT_EQ(qpdfCheck(out), 0);
    const auto after = images(out);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].filter, "/DCTDecode");
    EXPECT_TRUE(after[0].softMask);
    EXPECT_EQ(after[0].width, 384); // 4 inches at 96 dpi
    // Compares the stored bytes, so even a lossless rewrite of the bilevel picture would fail
    // here.
    EXPECT_EQ(after[1].data, before[1].data);
    EXPECT_EQ(after[1].width, 1600);
}

// A JPEG already quantized as coarsely as the level, kept at its size, and a
// damaged one stay byte for byte; the coarse one is re-encoded once the level
// makes it smaller.
TEST(PDFCompression, KeepsCoarseAndDamagedJpegsAsTheyAre)
{
    TempDir dir;
    // 1200 × 900 at 200 dpi: drawn at 6 × 4.5 inches, under the light level's 220 dpi.
    QImage coarse(QImage(makePhoto(dir.file("fine.jpg"), 1200, 900, 200)));
    // 200 dpi is 200 / 0.0254 = 7874 dots per metre. The pixels were decoded from fine.jpg, so
    // both files show the same picture and differ in how coarsely it is quantized.
    coarse.setDotsPerMeterX(7874);
    coarse.setDotsPerMeterY(7874);
    // At the light level's quality without optimized Huffman tables: written
    // again it would come out a little smaller, for a second loss.
    ASSERT_TRUE(coarse.save(dir.file("coarse.jpg"), "JPEG", 85));
    const QString pdf = dir.file("Mixed.pdf");
    // The order fixes the indexes used below: 0 is coarse, 1 is fine and 2 is the fine one about
    // to be damaged.
    ASSERT_EQ(run("img2pdf", {dir.file("coarse.jpg"), dir.file("fine.jpg"), dir.file("fine.jpg"), "-o", pdf}), 0);
    // The last page's picture loses the second half of its scan.
    {
        QPDF document;
        document.processFile(QFile::encodeName(pdf).constData());
        QPDFPageObjectHelper last = QPDFPageDocumentHelper(document).getAllPages().back();
        QPDFObjectHandle image = last.getImages().begin()->second;
        const auto raw = image.getRawStreamData();
        const std::string cut(reinterpret_cast<const char *>(raw->getBuffer()), raw->getSize() / 2);
        // The dictionary keeps its full width and height while the data is halved. This changes
        // the object itself, so the last page's picture must not be shared with the page before
        // it.
        image.replaceStreamData(cut, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
        const QByteArray damaged = QFile::encodeName(dir.file("Damaged.pdf"));
        // Written under a new name because the document still reads its objects from Mixed.pdf
        // while it is being saved.
        QPDFWriter writer(document, damaged.constData());
        writer.write();
    }
    const auto before = images(dir.file("Damaged.pdf"));
    ASSERT_EQ(before.size(), 3u);
    // qpdf warns of the damaged picture, in the source as in the results.
    const int verdict = qpdfCheck(dir.file("Damaged.pdf"));
    // Status 3 is qpdf's code for warnings without errors; the results must come out at the same
    // status, no worse.
    ASSERT_EQ(verdict, 3);

    const QString light =
        dir.write("light.pdf", PDFTools::compressedData(dir.file("Damaged.pdf"), PDFCompressionLevel::light));
    EXPECT_EQ(qpdfCheck(light), verdict);
    auto after = images(light);
    ASSERT_EQ(after.size(), 3u);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two binary streams.
    EXPECT_TRUE(after[0].data == before[0].data) << "the coarse picture was written again";
    // At 200 dpi no scaling is due, so the gain has to come from going from quality 95 to the
    // level's 0.85.
    EXPECT_LT(after[1].data.size(), before[1].data.size());
    EXPECT_TRUE(after[2].data == before[2].data) << "the damaged picture was written again";

    const QString strong =
        dir.write("strong.pdf", PDFTools::compressedData(dir.file("Damaged.pdf"), PDFCompressionLevel::strong));
    EXPECT_EQ(qpdfCheck(strong), verdict);
    after = images(strong);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].width, 576); // 6 inches at 96 dpi
    EXPECT_LT(after[0].data.size(), before[0].data.size());
    EXPECT_TRUE(after[2].data == before[2].data) << "the damaged picture was written again";
}

TEST(PDFCompression, SavesOnlyWhatGetsSmaller)
{
    TempDir dir;
    const QString photo = makePhoto(dir.file("photo.jpg"), 1600, 1200, 200);
    const QString photos = dir.file("Photos.pdf");
    ASSERT_EQ(run("img2pdf", {photo, "-o", photos}), 0);
    // A text file already packed the way the compression writes it.
    const QString text = qpdfMake(makePdf(dir.file("t.pdf"), 2), dir.file("Text.pdf"), {"--object-streams=generate"});
    // Occupies the first name, so the photos have to be saved with a 2.
    dir.write("Photos Compressed.pdf", "taken");
    const QString locked = lockedCopy(photos, dir.file("Locked.pdf"));

    // The text file comes first to show that one without gain is counted and does not stop the
    // next from being saved.
    const SaveOutcome outcome = PDFTools::compress(QStringList{text, photos}, PDFCompressionLevel::balanced);
    EXPECT_EQ(outcome.saved, QStringList{dir.file("Photos Compressed 2.pdf")});
    EXPECT_EQ(outcome.unchanged, 1);
    EXPECT_EQ(outcome.title(), "1 compressed · 1 can’t get smaller");
    EXPECT_FALSE(QFileInfo::exists(dir.file("Text Compressed.pdf")));

    // The locked file fails the call, yet the photos before it are already saved, as number 3
    // because the stub and the first call hold the earlier names.
    EXPECT_THROW(PDFTools::compress(QStringList{photos, locked}, PDFCompressionLevel::strong), PDFToolError);
    EXPECT_TRUE(QFileInfo::exists(dir.file("Photos Compressed 3.pdf")));
    const QStringList before = dir.entries();
    std::stop_source stop;
    // The stop is requested before the call, so it has to throw without leaving even a partial
    // file in the listing.
    stop.request_stop();
    EXPECT_THROW(PDFTools::compress(QStringList{photos}, PDFCompressionLevel::strong, stop.get_token()), Cancelled);
    EXPECT_EQ(dir.entries(), before);
}

} // namespace
