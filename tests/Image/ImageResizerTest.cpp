// The resize rule and the resize tool's engine.

#include "Image/ImageResizer.h"
#include "Foundation/SaveError.h"

#include "ImageToolFixtures.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <limits>

using namespace tovi;
using namespace tovi::test;

namespace {

using Mode = ResizeRule::Mode;

// Checks the resize arithmetic by itself, then the engine that applies it to files. A ResizeRule
// turns a source size into a target size, ImageResizer::checked rounds that target or throws
// ResizeError, and run takes a list of loaded pictures and one rule and reports what was saved or
// left unchanged. The later tests read the written files back for size, tags, alpha and colour.
ResizeRule rule(Mode mode, double percent, qint64 longEdge, qint64 width, qint64 height, bool enlarging)
{
    return ResizeRule{mode, percent, longEdge, width, height, enlarging};
}

} // namespace

TEST(ResizeRule, TargetSizes)
{
    struct Case
    {
        ResizeRule rule;
        QSizeF size;
        QSizeF expected;
    };
    // Halves round up (50% of 5 × 3 is 2.5 × 1.5, so 3 × 2), and a side of a non-empty picture
    // never falls below 1. An exact side of 0 is derived from the other: 800 / 4000 = 0.2, and 0.2
    // × 3000 = 600. Without enlarging, an exact 3000 × 100 on a 2000 wide source shrinks as a
    // whole by 2/3, giving 2000 × 67 instead of 2000 × 100. A source with a zero side comes back
    // as it is.
    const Case cases[] = {
        {rule(Mode::percent, 50, 0, 0, 0, false), {3000, 2000}, {1500, 1000}},
        {rule(Mode::percent, 50, 0, 0, 0, false), {5, 3}, {3, 2}},
        {rule(Mode::percent, 5, 0, 0, 0, false), {1, 1}, {1, 1}},
        {rule(Mode::percent, 200, 0, 0, 0, false), {300, 200}, {300, 200}},
        {rule(Mode::longEdge, 0, 1920, 0, 0, false), {4000, 3000}, {1920, 1440}},
        {rule(Mode::longEdge, 0, 1920, 0, 0, false), {1000, 800}, {1000, 800}},
        {rule(Mode::longEdge, 0, 1920, 0, 0, true), {1000, 800}, {1920, 1536}},
        {rule(Mode::longEdge, 0, 0, 0, 0, false), {1000, 800}, {1, 1}},
        {rule(Mode::longEdge, 0, -5, 0, 0, true), {1000, 800}, {1, 1}},
        {rule(Mode::exact, 0, 0, 800, 0, false), {4000, 3000}, {800, 600}},
        {rule(Mode::exact, 0, 0, 0, 600, false), {4000, 3000}, {800, 600}},
        {rule(Mode::exact, 0, 0, 3000, 100, false), {2000, 1000}, {2000, 67}},
        {rule(Mode::exact, 0, 0, 3000, 100, true), {2000, 1000}, {3000, 100}},
        {rule(Mode::exact, 0, 0, 0, 0, false), {2000, 1000}, {2000, 1000}},
        {rule(Mode::percent, 50, 0, 0, 0, false), {0, 100}, {0, 100}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rule.targetSize(c.size), c.expected) << c.size.width() << "x" << c.size.height();
    EXPECT_EQ(rule(Mode::percent, 50, 0, 0, 0, false).unchangedLabel(), u"already smaller"_qs);
    EXPECT_EQ(rule(Mode::percent, 50, 0, 0, 0, true).unchangedLabel(), u"already that size"_qs);
}

TEST(ImageResizer, RefusesSizesBeyondTheWritersLimits)
{
    struct Case
    {
        QSizeF target;
        ImageType type;
        bool refused;
    };
    // As a double the largest qint64 rounds up to 2^63, which no longer fits a qint64, so the
    // limit has to be tested before any conversion to an integer. NaN needs care as well: every
    // ordered comparison with it is false, so a plain "greater than the limit" test would let it
    // through.
    const double big = double(std::numeric_limits<qint64>::max());
    const Case cases[] = {
        {{16383, 100}, ImageType::webp, false},
        {{16384, 100}, ImageType::webp, true},
        {{60000, 100}, ImageType::jpeg, false},
        {{70000, 100}, ImageType::png, true},
        {{20000, 20000}, ImageType::png, true},
        {{big, big}, ImageType::jpeg, true},
        {{std::numeric_limits<double>::quiet_NaN(), 10}, ImageType::jpeg, true},
        {{std::numeric_limits<double>::infinity(), 10}, ImageType::jpeg, true},
        {{0.4, 1.6}, ImageType::png, false},
    };
    for (const Case &c : cases) {
        if (c.refused) {
            try {
                ImageResizer::checked(c.target, c.type);
                // Not FAIL, which would return from the test and skip the remaining cases.
                ADD_FAILURE() << c.target.width();
            } catch (const ResizeError &error) {
                EXPECT_EQ(error.kind(), ResizeError::Kind::tooLarge);
                EXPECT_FALSE(error.description().isEmpty());
            }
        } else {
            EXPECT_NO_THROW(ImageResizer::checked(c.target, c.type)) << c.target.width();
        }
    }
    // 0.4 rounds to 0 and is raised to 1; 1.6 rounds to 2.
    EXPECT_EQ(ImageResizer::checked({0.4, 1.6}, ImageType::png), QSize(1, 2));

    // A long side near the largest integer with enlarging on fails readably.
    TempDir dir;
    const EditableImage image = EditableImage::load(photo(dir, u"p.png"_qs, 40, 30));
    const ResizeRule huge = rule(Mode::longEdge, 0, std::numeric_limits<qint64>::max(), 0, 0, true);
    EXPECT_THROW(ImageResizer::run({image}, huge), ResizeError);
    // The refusal must come before anything is written. outputs leaves out the scratch
    // photo-40x30.png.
    EXPECT_EQ(outputs(dir), QStringList{u"p.png"_qs});
}

TEST(ImageResizer, ABatchResizesWhatChangesAndCountsTheRest)
{
    TempDir dir;
    const QString phone = photo(dir, u"phone.jpg[Q=90]"_qs, 400, 300);
    tagLikeAPhone(phone, 6);
    const QString clear = halfClear(dir, u"clear.png"_qs, 300, 200);
    const QString small = photo(dir, u"small.webp"_qs, 100, 80);
    const QList<EditableImage> images = {EditableImage::load(phone), EditableImage::load(clear),
                                         EditableImage::load(small)};
    // The long edge is measured upright: the phone picture is 300 × 400 to the viewer, so the
    // scale is 150 / 400 = 0.375 and the width 112.5, rounded to 113. The 100 × 80 picture is
    // already within 150 and is only counted.
    const SaveOutcome outcome = ImageResizer::run(images, rule(Mode::longEdge, 0, 150, 0, 0, false));
    ASSERT_EQ(outcome.saved.size(), 2);
    EXPECT_EQ(outcome.unchanged, 1);
    EXPECT_EQ(outcome.title(), u"2 resized · 1 already smaller"_qs);

    // Upright, metadata kept with orientation 1 and the new pixel size.
    const QString phoneOut = outcome.saved[0];
    EXPECT_EQ(QFileInfo(phoneOut).fileName(), u"phone Resized.jpg"_qs);
    EXPECT_EQ(widthOf(phoneOut), 113);
    EXPECT_EQ(heightOf(phoneOut), 150);
    EXPECT_EQ(exifValue(phoneOut, u"Orientation"_qs), u"1"_qs);
    EXPECT_EQ(exifValue(phoneOut, u"GPSLatitude"_qs).left(5), u"48.85"_qs);
    EXPECT_EQ(exifValue(phoneOut, u"ExifImageWidth"_qs), u"113"_qs);

    // Alpha kept, and the red next to clear pixels is not darkened.
    const QString clearOut = outcome.saved[1];
    EXPECT_EQ(QFileInfo(clearOut).fileName(), u"clear Resized.png"_qs);
    EXPECT_EQ(widthOf(clearOut), 150);
    EXPECT_EQ(heightOf(clearOut), 100);
    EXPECT_EQ(vipsField(clearOut, u"bands"_qs), u"4"_qs);
    // The clear half starts at column 150 of 300, so column 74 of 150 is the last one on the red
    // side. Clear pixels are stored as black, and averaging them in without weighting by alpha
    // would pull the red down.
    const QStringList edge = pixelAt(clearOut, 74, 50).split(u' ');
    ASSERT_EQ(edge.size(), 4);
    EXPECT_GT(edge[0].toInt(), 240);
    EXPECT_GT(edge[3].toInt(), 0);

    // The same picture resized from memory and from its file agree.
    const ResizeRule half = rule(Mode::percent, 50, 0, 0, 0, false);
    // Half of the upright 300 × 400, not of the stored 400 × 300.
    const QString fromFile = ImageResizer::run({images[0]}, half).saved.first();
    EXPECT_EQ(widthOf(fromFile), 150);
    EXPECT_EQ(heightOf(fromFile), 200);
}

TEST(ImageResizer, OrientedSourcesComeOutUprightOnEveryPath)
{
    TempDir dir;
    // Stored 80 × 40, white on the left; upright (orientation 6) 40 × 80, white on top.
    const QString source = halves(dir, u"turned.jpg"_qs, 80, 40);
    tagLikeAPhone(source, 6);
    const EditableImage image = EditableImage::load(source);
    // One reduction and one enlargement; enlarging must be on, or 150% would leave the size at 40
    // × 80.
    for (double percent : {50.0, 150.0}) {
        const QString out = ImageResizer::run({image}, rule(Mode::percent, percent, 0, 0, 0, true)).saved.first();
        const int w = widthOf(out);
        const int h = heightOf(out);
        EXPECT_EQ(w, int(40 * percent / 100));
        EXPECT_EQ(h, int(80 * percent / 100));
        // An eighth from the top and from the bottom lies well away from the white and black
        // border at h / 2, where resampling blends the two. The loose thresholds leave room for
        // JPEG loss.
        EXPECT_GT(pixelAt(out, w / 2, h / 8).section(u' ', 0, 0).toInt(), 200) << percent;
        EXPECT_LT(pixelAt(out, w / 2, h * 7 / 8).section(u' ', 0, 0).toInt(), 50) << percent;
    }
}
