// The crop tool's engine: what is cut, how the copy is named and typed, batches.

#include "Image/ImageCropper.h"
#include "Foundation/SaveError.h"

#include "ImageToolFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

// Runs the crop engine on real picture files in a temporary folder and reads the results back from
// disk. Pictures are loaded as EditableImage, cut by save or, in a batch, by run, then checked by
// file name, size, tags and sampled colour. In the batch test the second run relies on files left
// by the first.
TEST(ImageCropper, CutsTheSnappedRectangleIntoANewFileOfTheSourcesType)
{
    TempDir dir;
    const QString noExtension = dir.file(u"noext"_qs);
    // The rename drops the extension, so the .jpg expected below can't be taken from the source's
    // name.
    QFile::rename(photo(dir, u"noext.jpg"_qs, 120, 80), noExtension);
    struct Case
    {
        QString source;
        QString expectedName;
    };
    const Case cases[] = {
        {photo(dir, u"HOLIDAY.JPG"_qs, 120, 80), u"HOLIDAY Cropped.JPG"_qs},
        {noExtension, u"noext Cropped.jpg"_qs},
        {halfClear(dir, u"clear.png"_qs, 120, 80), u"clear Cropped.png"_qs},
        {photo(dir, u"still.webp"_qs, 120, 80), u"still Cropped.png"_qs},
        {photo(dir, u"still.gif"_qs, 120, 80), u"still Cropped.gif"_qs},
        {photo(dir, u"scan.tif"_qs, 120, 80), u"scan Cropped.tif"_qs},
        {photo(dir, u"old.bmp"_qs, 120, 80), u"old Cropped.bmp"_qs},
    };
    for (const Case &c : cases) {
        const QByteArray before = readAll(c.source);
        const EditableImage image = EditableImage::load(c.source);
        const QString out = ImageCropper::save(image, QRectF(10.4, 5.5, 60.2, 40));
        EXPECT_EQ(QFileInfo(out).fileName(), c.expectedName);
        // Corners round on their own: 10.4 → 10 and 70.6 → 71.
        EXPECT_EQ(widthOf(out), 61) << c.expectedName.toStdString();
        // 5.5 and 45.5 are both halves and round the same way, so the height stays 40.
        EXPECT_EQ(heightOf(out), 40) << c.expectedName.toStdString();
        EXPECT_EQ(readAll(c.source), before);
    }
}

TEST(ImageCropper, KeepsMetadataUprightAndCutsWhatTheUserSaw)
{
    TempDir dir;
    // Stored 60 × 40, white on the left; upright (orientation 6) 40 × 60, white on top.
    const QString source = halves(dir, u"turned.jpg"_qs, 60, 40);
    tagLikeAPhone(source, 6);
    const EditableImage image = EditableImage::load(source);
    // The rectangle is in upright coordinates: the full width of 40 and the top 20 of 60 rows,
    // inside the 30 white ones.
    const QString out = ImageCropper::save(image, QRectF(0, 0, 40, 20));
    EXPECT_EQ(widthOf(out), 40);
    EXPECT_EQ(heightOf(out), 20);
    // The pixels are already turned, so a kept 6 would make viewers turn them again.
    EXPECT_EQ(exifValue(out, u"Orientation"_qs), u"1"_qs);
    EXPECT_EQ(exifValue(out, u"Model"_qs), u"iPhone 15"_qs);
    EXPECT_GT(pixelAt(out, 20, 10).section(u' ', 0, 0).toInt(), 200);
}

TEST(ImageCropper, ABatchCountsUncroppedPicturesAndStopsAtAFailure)
{
    TempDir dir;
    QList<EditableImage> images;
    for (int i = 0; i < 3; ++i) {
        QDir().mkpath(dir.file(QStringLiteral("f%1").arg(i)));
        images << EditableImage::load(photo(dir, QStringLiteral("f%1/p.png").arg(i), 100, 50));
    }
    const QRectF whole(0, 0, 100, 50);
    const SaveOutcome outcome =
        ImageCropper::run({{images[0], QRectF(0, 0, 50, 50)}, {images[1], whole}, {images[2], QRectF(10, 10, 20, 20)}});
    EXPECT_EQ(outcome.saved.size(), 2);
    EXPECT_EQ(outcome.unchanged, 1);
    EXPECT_EQ(outcome.title(), u"2 cropped · 1 not cropped"_qs);
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"f1/p Cropped.png"_qs)));

    // The next run meets the missing folder at its second picture, after one that can be saved.
    QDir(dir.file(u"f1"_qs)).removeRecursively();
    try {
        ImageCropper::run(
            {{images[0], QRectF(0, 0, 10, 10)}, {images[1], QRectF(0, 0, 10, 10)}, {images[2], QRectF(0, 0, 10, 10)}});
        FAIL() << "wrote into a folder that is gone";
    } catch (const SaveError &error) {
        EXPECT_EQ(error.kind(), SaveError::Kind::FolderMissing);
    }
    // The first run left p Cropped.png in f0 and f2, hence the 2. The copy saved before the
    // failure stays, and its absence in f2 shows the third picture was not reached.
    EXPECT_TRUE(QFileInfo::exists(dir.file(u"f0/p Cropped 2.png"_qs)));
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"f2/p Cropped 2.png"_qs)));
}
