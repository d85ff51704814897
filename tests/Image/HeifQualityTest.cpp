// HEIC and AVIF written at the program's qualities: sizes that mean what the
// same quality means for a JPEG, checked against a camera's HEIC.

#include "Image/EditableImage.h"
#include "Image/HeifWriting.h"
#include "Image/ImageCompressor.h"
#include "Image/ImageCropper.h"
#include "Image/MetadataStripper.h"

#include "ImageToolFixtures.h"
#include "support/ToolLines.h"

#include <QFileInfo>

#include <limits>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// A camera's HEIC of a photo-like picture: libheif's own encoder at its
// default effort and quality 50.
QString cameraHeic(const TempDir &dir, int width, int height)
{
    const QString png = photo(dir, u"camera.png"_qs, width, height);
    const QString heic = dir.file(u"camera.heic"_qs);
    toolLines(u"/usr/bin/heif-enc"_qs, {u"-q"_qs, u"50"_qs, u"-o"_qs, heic, png});
    // A camera and a place, for the clean copy to remove.
    tagLikeAPhone(heic);
    return heic;
}

qint64 sizeOf(const QString &path)
{
    return QFileInfo(path).size();
}

} // namespace

TEST(HeifQuality, TheWritersScaleMapsOntoTheEncoders)
{
    using HeifWriting::Codec;
    for (Codec codec : {Codec::hevc, Codec::av1}) {
        EXPECT_EQ(HeifWriting::encoderQuality(codec, 0), 0);
        EXPECT_EQ(HeifWriting::encoderQuality(codec, -1), 0);
        EXPECT_EQ(HeifWriting::encoderQuality(codec, std::numeric_limits<double>::quiet_NaN()), 0);
        EXPECT_EQ(HeifWriting::encoderQuality(codec, 1), 100);
        EXPECT_EQ(HeifWriting::encoderQuality(codec, 1.7), 100);
        int last = 0;
        for (int q = 0; q <= 100; ++q) {
            const int mapped = HeifWriting::encoderQuality(codec, q / 100.0);
            EXPECT_GE(mapped, last) << q;
            last = mapped;
        }
    }
    // x265 keeps far more at libheif's same numbers.
    for (double quality : {0.75, 0.9, 0.92, 0.95})
        EXPECT_LT(HeifWriting::encoderQuality(Codec::hevc, quality), 60) << quality;
}

// A clean copy and a crop keep a camera HEIC near its size; the default
// compress makes it smaller.
TEST(HeifQuality, CopiesOfACameraHeicStayNearItsSizeAndCompressMakesItSmaller)
{
    if (!EditableImage::isWritable(ImageType::heic))
        GTEST_FAIL() << "this libheif has no HEVC encoder";
    TempDir dir;
    const QString source = cameraHeic(dir, 1600, 1200);
    const qint64 bytes = sizeOf(source);
    const EditableImage image = EditableImage::loadPreviewed(source, 400);

    const SaveOutcome clean = MetadataStripper::run({image}, false);
    ASSERT_EQ(clean.saved.size(), 1);
    EXPECT_LT(sizeOf(clean.saved.first()), bytes * 13 / 10) << bytes;

    // A crop of nine tenths of each side: about 81 % of the pixels.
    const SaveOutcome cropped = ImageCropper::run({{image, QRectF(80, 60, 1440, 1080)}});
    ASSERT_EQ(cropped.saved.size(), 1);
    EXPECT_LT(sizeOf(cropped.saved.first()), bytes * 13 / 10 * 81 / 100) << bytes;

    const SaveOutcome compressed = ImageCompressor::run({image}, CompressOptions{});
    ASSERT_EQ(compressed.saved.size(), 1) << "nothing saved: no smaller";
    EXPECT_LT(sizeOf(compressed.saved.first()), bytes);
}
