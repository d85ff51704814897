// The compress tool's engine: output types and notes, quality and target-size
// modes, PNG, size limits, batches, failures, cancelling, the live estimate.

#include "Image/ImageCompressor.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/SaveError.h"

#include "ImageToolFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

using namespace tovi;
using namespace tovi::test;

namespace {

using Format = CompressOptions::Format;
using Mode = CompressOptions::Mode;

EditableImage load(const QString &path)
{
    return EditableImage::load(path);
}

// Quality is on a 0 to 100 scale here. The mode is left at its default, which the tests rely on
// being quality mode.
CompressOptions atQuality(double quality)
{
    CompressOptions options;
    options.quality = quality;
    return options;
}

// The percentage is a share of the source file's size in bytes, so 50 asks for a result of at most
// half the file. It says nothing about pixels or encoder quality.
CompressOptions toTarget(double percent)
{
    CompressOptions options;
    options.mode = Mode::targetSize;
    options.targetPercent = percent;
    return options;
}

} // namespace

TEST(ImageCompressor, ChoosesTheOutputTypeAndExplainsIt)
{
    TempDir dir;
    const EditableImage jpeg = load(photo(dir, u"a.jpg"_qs, 64, 48));
    const EditableImage clearPng = load(halfClear(dir, u"b.png"_qs, 40, 30));
    const EditableImage opaqueTiff = load(photo(dir, u"c.tif"_qs, 40, 30));
    const EditableImage clearTiff = load(halfClear(dir, u"d.tif"_qs, 40, 30));
    const EditableImage webp = load(photo(dir, u"e.webp"_qs, 40, 30));

    // Holds a reference, not a copy, so the images loaded above must outlive the table.
    struct Case
    {
        const EditableImage &image;
        Format format;
        ImageType expected;
    };
    // With the original format kept, TIFF and WebP still change type: opaque pictures go to JPEG,
    // and the TIFF with transparency goes to HEIC, which can hold it. An explicit format wins even
    // when it loses something, as with the clear PNG sent to JPEG.
    const Case cases[] = {
        {jpeg, Format::keepOriginal, ImageType::jpeg},
        {clearPng, Format::keepOriginal, ImageType::png},
        {opaqueTiff, Format::keepOriginal, ImageType::jpeg},
        {clearTiff, Format::keepOriginal, ImageType::heic},
        {webp, Format::keepOriginal, ImageType::jpeg},
        {clearPng, Format::jpeg, ImageType::jpeg},
        {jpeg, Format::heic, ImageType::heic},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImageCompressor::outputType(c.image, c.format), c.expected) << c.image.path.toStdString();

    EXPECT_EQ(ImageCompressor::formatNote({jpeg, clearPng}, Format::keepOriginal), std::nullopt);
    // The JPEG stays a JPEG, so the first picture that has to change type words the note. Here
    // that is the opaque TIFF; in the next check the clear TIFF comes first and the same note
    // names HEIC.
    EXPECT_EQ(ImageCompressor::formatNote({jpeg, opaqueTiff, clearTiff}, Format::keepOriginal),
              u"TIFF can’t be compressed in place — saves as JPEG."_qs);
    EXPECT_EQ(ImageCompressor::formatNote({clearTiff, opaqueTiff}, Format::keepOriginal),
              u"TIFF can’t be compressed in place — saves as HEIC (keeps transparency)."_qs);
    EXPECT_EQ(ImageCompressor::formatNote({jpeg, clearPng}, Format::jpeg),
              u"JPEG has no transparency; see-through areas become white."_qs);
    EXPECT_EQ(ImageCompressor::formatNote({clearPng}, Format::heic), std::nullopt);
}

TEST(ImageCompressor, AnAnimatedGifKeepsItsFirstFrameAndSaysSo)
{
    TempDir dir;
    const QString frame = photo(dir, u"frame.v"_qs, 48, 32);
    const QString two = dir.file(u"two.v"_qs);
    // The join takes two pictures at a time, so three frames need two steps: 32 + 32 rows make 64,
    // and another 32 make 96.
    vips({u"join"_qs, frame, frame, two, u"vertical"_qs});
    const QString strip = dir.file(u"strip.v"_qs);
    vips({u"join"_qs, two, frame, strip, u"vertical"_qs});
    const QString gif = dir.file(u"anim.gif"_qs);
    // The page height cuts the 96-row strip into three frames of 32 rows. Without it the GIF would
    // be one tall still picture.
    vips({u"gifsave"_qs, strip, gif, u"--page-height"_qs, u"32"_qs});
    const EditableImage image = load(gif);
    // Loading gives one frame, not the 96-row strip.
    EXPECT_EQ(image.pixels.height(), 32);
    EXPECT_EQ(
        ImageCompressor::formatNote({image}, Format::keepOriginal),
        u"Animation isn’t kept; only the first frame is saved. GIF can’t be compressed in place — saves as JPEG."_qs);
    const std::optional<QString> saved = ImageCompressor::save(image, atQuality(60));
    ASSERT_TRUE(saved);
    EXPECT_EQ(QFileInfo(*saved).fileName(), u"anim Compressed.jpg"_qs);
    EXPECT_EQ(heightOf(*saved), 32);
}

TEST(ImageCompressor, QualityModeWritesASmallerCopyBesideTheSource)
{
    TempDir dir;
    // The part in brackets is a save option for vips, not part of the file name. Quality 97 leaves
    // plenty of room for the copy at 60 to come out smaller.
    const QString source = photo(dir, u"Phone Photo.JPG[Q=97]"_qs, 600, 400);
    // Orientation 6 means the stored 600 by 400 pixels are shown turned by a quarter, as 400 by
    // 600.
    tagLikeAPhone(source, 6);
    const QByteArray before = readAll(source);
    const EditableImage image = load(source);
    // Loading has already applied the orientation, so the width is the stored height. The checks
    // on the output's size depend on this.
    ASSERT_EQ(image.pixels.width(), 400);

    const SaveOutcome outcome = ImageCompressor::run({image}, atQuality(60));
    ASSERT_EQ(outcome.saved.size(), 1);
    const QString out = outcome.saved.first();
    // The extension keeps the source's capitals, as the picture stays a JPEG.
    EXPECT_EQ(out, dir.file(u"Phone Photo Compressed.JPG"_qs));
    EXPECT_LT(QFileInfo(out).size(), before.size());
    EXPECT_EQ(readAll(source), before);
    // Upright pixels, orientation 1, the rest of the metadata kept.
    EXPECT_EQ(widthOf(out), 400);
    EXPECT_EQ(heightOf(out), 600);
    // The pixels were written upright, so a tag still saying 6 would make viewers turn them a
    // second time.
    EXPECT_EQ(exifValue(out, u"Orientation"_qs), u"1"_qs);
    EXPECT_EQ(exifValue(out, u"Model"_qs), u"iPhone 15"_qs);
    EXPECT_EQ(outcome.title(), u"Saved"_qs);

    // A taken name gets a number.
    const std::optional<QString> again = ImageCompressor::save(image, atQuality(60));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, dir.file(u"Phone Photo Compressed 2.JPG"_qs));
}

TEST(ImageCompressor, NothingIsWrittenWhenTheResultIsNotSmaller)
{
    TempDir dir;
    // Sources already at quality 20 grow when encoded again at 100, which forces the case where
    // there is nothing to gain.
    const EditableImage a = load(photo(dir, u"a.jpg[Q=20]"_qs, 300, 200));
    const EditableImage b = load(photo(dir, u"b.jpg[Q=20]"_qs, 200, 300));
    const QStringList before = outputs(dir);
    const SaveOutcome outcome = ImageCompressor::run({a, b}, atQuality(100));
    EXPECT_TRUE(outcome.saved.isEmpty());
    // In a batch, pictures that can't shrink are counted in the outcome; run doesn't throw for
    // them.
    EXPECT_EQ(outcome.unchanged, 2);
    EXPECT_EQ(outcome.subtitle(), u"All 2 can’t get smaller"_qs);
    EXPECT_EQ(outputs(dir), before);
    EXPECT_EQ(CompressError::notSmaller(1).description(), u"Already as small as it gets — nothing saved."_qs);
    EXPECT_EQ(CompressError::notSmaller(2).description(),
              u"These 2 files are already as small as they get — nothing saved."_qs);
}

TEST(ImageCompressor, TargetSizeFindsTheBestFitWithinTheEncodeBudget)
{
    TempDir dir;
    const QString source = photo(dir, u"t.jpg[Q=95]"_qs, 640, 480);
    const qint64 size = QFileInfo(source).size();
    const EditableImage image = load(source);
    for (double percent : {50.0, 20.0, 3.0}) {
        // The counter is a running total that earlier encodes have already raised, so only the
        // difference around one call counts.
        const int before = ImageCompressor::encodeCount();
        const QByteArray bytes = ImageCompressor::compress(image, toTarget(percent));
        const int used = ImageCompressor::encodeCount() - before;
        // The limit is cut down to whole bytes: 50 % of 100001 bytes allows 50000.
        EXPECT_LE(bytes.size(), qint64(size * percent / 100)) << percent;
        EXPECT_LE(used, 33) << percent;
        EXPECT_GT(bytes.size(), 0);
    }
    // The best fit at 50 %: one quality point higher no longer fits.
    const qint64 target = size / 2;
    const QByteArray best = ImageCompressor::compress(image, toTarget(50));
    // A plain climb from quality 5 finds the highest quality that still fits, stopping at 95. It
    // is slow but needs no search logic, so it can judge the engine's own search.
    int q = 5;
    while (q < 95 && ImageCompressor::compress(image, atQuality(q + 1)).size() <= target)
        ++q;
    // The search may land up to two quality points under the climb: if 60 is the highest that
    // fits, a result at least as large as the one at 58 passes.
    EXPECT_GE(best.size(), ImageCompressor::compress(image, atQuality(q - 2)).size());

    // At 3 % the picture itself is made smaller.
    const QString written = *ImageCompressor::save(image, toTarget(3));
    EXPECT_LT(widthOf(written), 640);
}

TEST(ImageCompressor, TargetSizeOfASourceWhoseSizeCannotBeReadFails)
{
    TempDir dir;
    const QString source = photo(dir, u"gone.jpg"_qs, 64, 48);
    const EditableImage image = load(source);
    // The pixels are already loaded, so only the look-up of the file's size can fail now.
    QFile::remove(source);
    try {
        ImageCompressor::compress(image, toTarget(50));
        // FAIL returns from the test without throwing, so the handler below can't swallow it.
        FAIL() << "compressed to a share of an unknown size";
    } catch (const CompressError &error) {
        EXPECT_EQ(error.kind(), CompressError::Kind::unknownSize);
        EXPECT_TRUE(error.description().contains(u"“gone.jpg”"_qs));
    }
    // Quality mode needs no size.
    EXPECT_FALSE(ImageCompressor::compress(image, atQuality(50)).isEmpty());
}

TEST(ImageCompressor, SizeLimitAndPNG)
{
    TempDir dir;
    const EditableImage big = load(photo(dir, u"big.jpg"_qs, 400, 300));
    CompressOptions limited = atQuality(80);
    // The limit applies to the longer side and the other follows in proportion: 400 by 300 becomes
    // 108 by 81, since 300 × 108 / 400 = 81.
    limited.maxDimension = 108;
    const QString out = *ImageCompressor::save(big, limited);
    EXPECT_EQ(widthOf(out), 108);
    EXPECT_EQ(heightOf(out), 81);
    // A limit equal to the longer side gives back the same vips image, not a resampled one.
    EXPECT_EQ(ImageCompressor::resized(big.pixels, 400).vips(), big.pixels.vips());

    // PNG: transparency kept, opaque pictures lose alpha, no metadata carried.
    const QString clear = halfClear(dir, u"clear.png"_qs, 200, 100);
    exiftool({u"-XMP:Creator=Someone"_qs, clear});
    const QByteArray clearBytes = ImageCompressor::compress(load(clear), atQuality(50));
    const QString clearOut = dir.write(u"clear-out.png"_qs, clearBytes);
    EXPECT_EQ(vipsField(clearOut, u"bands"_qs), u"4"_qs);
    EXPECT_TRUE(exifValue(clearOut, u"Creator"_qs).isEmpty());
    const QString opaque = dir.file(u"opaque.png"_qs);
    // Appends a constant alpha of 255, so the file has four bands but nothing see-through.
    // Compressing should drop the fourth band.
    vips({u"bandjoin_const"_qs, photo(dir, u"o.png"_qs, 120, 80), opaque, u"255"_qs});
    const QString opaqueOut = dir.write(u"opaque-out.png"_qs, ImageCompressor::compress(load(opaque), atQuality(50)));
    EXPECT_EQ(vipsField(opaqueOut, u"bands"_qs), u"3"_qs);

    // Target size on PNG shrinks the picture, never below 16 pixels.
    const QString noisy = photo(dir, u"noisy.png"_qs, 300, 200);
    const qint64 noisySize = QFileInfo(noisy).size();
    const int before = ImageCompressor::encodeCount();
    const QByteArray fitted = ImageCompressor::compress(load(noisy), toTarget(30));
    EXPECT_LE(ImageCompressor::encodeCount() - before, 7);
    EXPECT_LE(fitted.size(), noisySize * 30 / 100);
    // This target can't be met: 0.01 % of a 100000-byte file is 10 bytes, barely more than a PNG's
    // 8-byte signature. The call must still return a picture, stopping at the size floor and not
    // failing or shrinking to nothing.
    const QByteArray tiny = ImageCompressor::compress(load(noisy), toTarget(0.01));
    const QString tinyOut = dir.write(u"tiny.png"_qs, tiny);
    // The floor holds for the longer side; the shorter one may be under 16.
    EXPECT_GE(std::max(widthOf(tinyOut), heightOf(tinyOut)), 16);
}

TEST(ImageCompressor, ABatchStopsAtTheFirstFailureAndKeepsWhatItWrote)
{
    TempDir dir;
    QList<EditableImage> images;
    for (int i = 0; i < 3; ++i) {
        // Each picture gets its own folder, as copies are saved beside their source. That lets one
        // destination vanish while the others stay usable.
        const QString folder = dir.file(QStringLiteral("f%1").arg(i));
        QDir().mkpath(folder);
        images << load(photo(dir, QStringLiteral("f%1/p.jpg[Q=98]").arg(i), 120, 90));
    }
    // Removed after loading, so the second picture still compresses and only its save fails.
    QDir(dir.file(u"f1"_qs)).removeRecursively();
    try {
        ImageCompressor::run(images, atQuality(50));
        FAIL() << "saved into a folder that is gone";
    } catch (const SaveError &error) {
        EXPECT_EQ(error.kind(), SaveError::Kind::FolderMissing);
    }
    // The first copy was written before the failure and isn't rolled back; the third picture is
    // never reached.
    EXPECT_TRUE(QFileInfo::exists(dir.file(u"f0/p Compressed.jpg"_qs)));
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"f2/p Compressed.jpg"_qs)));
}

TEST(ImageCompressor, ACancelStopsTheSearchAndLeavesNothing)
{
    TempDir dir;
    const EditableImage image = load(photo(dir, u"large.png"_qs, 3000, 2000));
    const QStringList before = outputs(dir);
    std::stop_source stop;
    // Declared after the stop source, so it is destroyed and joined first, and its reference to
    // the source stays valid.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.request_stop();
    });
    // A large picture and a target size give a search of many encodes, so the stop request arrives
    // in the middle of the work. Choosing JPEG makes it a search over quality and not only over
    // PNG dimensions.
    CompressOptions options = toTarget(10);
    options.format = Format::jpeg;
    // A cancel leaves run as an exception of its own type, not as an outcome with nothing saved.
    EXPECT_THROW(ImageCompressor::run({image}, options, stop.get_token()), Cancelled);
    EXPECT_EQ(outputs(dir), before);
}

TEST(ImageCompressor, TheEstimateOfALargePictureIsCloseToTheResult)
{
    TempDir dir;
    const EditableImage image = load(photo(dir, u"est.jpg[Q=95]"_qs, 2400, 1600));
    struct Case
    {
        CompressOptions options;
        // Relative to the real size: 0.15 accepts an estimate from 85 % to 115 % of it.
        double tolerance;
    };
    CompressOptions limited = atQuality(70);
    limited.maxDimension = 1600;
    // The size limit and the target size get a wider margin than plain quality.
    const Case cases[] = {{atQuality(75), 0.15}, {atQuality(30), 0.15}, {limited, 0.2}, {toTarget(40), 0.2}};
    for (const Case &c : cases) {
        const double actual = double(ImageCompressor::compress(image, c.options).size());
        const std::optional<qint64> estimate = ImageCompressor::estimatedSize(image, c.options);
        ASSERT_TRUE(estimate);
        EXPECT_NEAR(double(*estimate) / actual, 1.0, c.tolerance) << c.options.quality;
    }
}
