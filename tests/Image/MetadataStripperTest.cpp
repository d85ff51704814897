// The metadata cleaner: what counts as identifying, lossless copies whose
// pixels match the source's, re-encoded copies, batches, failures that leave
// nothing behind. Every copy is checked with exiftool as well.

#include "Image/MetadataStripper.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/SaveError.h"
#include "Image/EditableImage.h"

#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

using namespace tovi;
using namespace tovi::test;

namespace {

// Every tag exiftool finds, "-a -G1" form: "[Group] Tag Name : value".
QStringList exiftoolTags(const QString &path)
{
    // -a keeps duplicate tags, -G1 names the specific group and -s prints tag names instead of
    // descriptions. The needles in identifying() rely on this: a description would read "Serial
    // Number", with a space.
    return toolLines(u"/usr/bin/exiftool"_qs, {u"-a"_qs, u"-G1"_qs, u"-s"_qs, path});
}

// Groups and tags that identify someone or something and must not survive.
QStringList identifying(const QString &path)
{
    // Each needle is searched for in the whole line, so it can match the group, the tag or the
    // value, and "Comment" also finds UserComment. File names used in these tests should therefore
    // not contain a needle.
    static const QStringList needles{u"[GPS]"_qs,
                                     u"[IPTC]"_qs,
                                     u"[XMP-dc]"_qs,
                                     u"[XMP-aux]"_qs,
                                     u"[XMP-photoshop]"_qs,
                                     u"Make"_qs,
                                     u"Model"_qs,
                                     u"SerialNumber"_qs,
                                     u"MakerNote"_qs,
                                     u"Comment"_qs,
                                     u"Artist"_qs,
                                     u"Copyright"_qs,
                                     u"DateTimeOriginal"_qs,
                                     u"Software"_qs,
                                     u"[Photoshop]"_qs,
                                     u"[PNG]        Author"_qs};
    QStringList found;
    for (const QString &line : exiftoolTags(path)) {
        for (const QString &needle : needles) {
            // The match is case-sensitive, and a line that holds two needles is listed twice. That
            // does no harm, as callers only ask whether the list is empty.
            if (line.contains(needle))
                found << line;
        }
    }
    return found;
}

QByteArray hashOf(const QString &path)
{
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256);
}

// Largest difference between the stored (not turned) pixels of two files.
double pixelDifference(const TempDir &dir, const QString &a, const QString &b)
{
    // The work files have fixed names, so a later call in the same directory overwrites them.
    const QString difference = dir.file(u"difference.v"_qs);
    // For 8-bit pictures vips subtracts into a signed format, so a negative difference survives
    // until abs turns it positive instead of being clipped to 0.
    vips({u"subtract"_qs, a, b, difference});
    const QString magnitude = dir.file(u"magnitude.v"_qs);
    vips({u"abs"_qs, difference, magnitude});
    // One number over all bands and pixels: 0 means that no sample differs.
    return vips({u"max"_qs, magnitude}).join(QString()).trimmed().toDouble();
}

// A picture with noise (so a re-encode would change it), tagged like a
// phone's photo by exiftool.
QString taggedPhoto(const TempDir &dir, const QString &name, int bands = 3, bool orientation = true)
{
    const QString noise = dir.file(u"noise.v"_qs);
    // Noise of 48 by 32 pixels around mid grey. Width and height differ so that a turned copy can
    // be told by its width.
    vips({u"gaussnoise"_qs, noise, u"48"_qs, u"32"_qs, u"--mean"_qs, u"128"_qs, u"--sigma"_qs, u"40"_qs});
    const QString grey = dir.file(u"grey.v"_qs);
    // The noise is floating point; the cast brings it to 8 bits, which JPEG, PNG and WebP can all
    // store.
    vips({u"cast"_qs, noise, grey, u"uchar"_qs});
    const QString rgb = dir.file(u"rgb.v"_qs);
    // bandjoin takes its input images as one argument separated by spaces, hence the join. The
    // three bands are the same grey.
    vips({u"bandjoin"_qs, QStringList{grey, grey, grey}.join(u' '), rgb});
    QString pixels = rgb;
    // The fourth band is a constant alpha of 200, so the picture is slightly transparent and a
    // copy that lost its alpha would not match.
    if (bands == 4) {
        pixels = dir.file(u"rgba.v"_qs);
        vips({u"bandjoin_const"_qs, rgb, pixels, u"200"_qs});
    }
    vips({u"copy"_qs, pixels, dir.file(name)});
    // The name may carry vips save options, as in "web.webp[lossless]". vips needs them to write
    // the file, but the file on disk is "web.webp", so the part from the bracket on is cut off.
    const QString path = dir.file(name.section(u'[', 0, 0));
    QStringList tags{u"-Make=Apple"_qs,
                     u"-Model=iPhone 15"_qs,
                     u"-SerialNumber=F17X1234"_qs,
                     u"-Software=17.1"_qs,
                     u"-Artist=Ann Example"_qs,
                     u"-DateTimeOriginal=2024:03:05 14:31:00"_qs,
                     u"-GPSLatitude=48.85837"_qs,
                     u"-GPSLatitudeRef=N"_qs,
                     u"-GPSLongitude=2.294481"_qs,
                     u"-GPSLongitudeRef=E"_qs,
                     u"-XMP-dc:Creator=Ann Example"_qs,
                     u"-XMP-aux:SerialNumber=F17X1234"_qs};
    if (orientation)
        tags << u"-Orientation#=6"_qs;
    // Lowercased so that "Logo.PNG" gets the PNG tags as well.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The tags below depend on the format: IPTC goes to JPEG and TIFF, a comment to JPEG and an
    // Author text to PNG.
    if (suffix == u"jpg" || suffix == u"tif")
        tags << u"-IPTC:Keywords=home"_qs << u"-IPTC:By-line=Ann Example"_qs;
    if (suffix == u"jpg")
        tags << u"-Comment=Ann's phone"_qs;
    if (suffix == u"png")
        tags << u"-PNG:Author=Ann Example"_qs;
    if (suffix == u"webp")
        tags.removeIf([](const QString &tag) { return tag.startsWith(u"-XMP-aux"); });
    exiftool(tags + QStringList{path});
    return path;
}

} // namespace

TEST(MetadataStripper, JudgesWhatIdentifies)
{
    using Reading = ImagePropertyDictionary::Reading;
    // A reading holds the property dictionary and a list of XMP prefix and name pairs. The
    // leftovers are the expected descriptions, in order.
    struct Case
    {
        const char *name;
        Reading reading;
        QStringList leftovers;
    };
    // Values that describe the picture's form and not who took it or where. They must not count,
    // or a copy that keeps its orientation could not pass as clean.
    const QVariantMap neutralExif{{u"ExifVersion"_qs, QVariantList{2.0, 3.0, 2.0}},
                                  {u"ColorSpace"_qs, 1.0},
                                  {u"PixelXDimension"_qs, 4.0},
                                  {u"PixelYDimension"_qs, 3.0}};
    const QVariantMap neutralTiff{{u"Orientation"_qs, 6.0}, {u"XResolution"_qs, 72.0}, {u"ResolutionUnit"_qs, 2.0}};
    // The third case fixes the order: maker dictionaries and IPTC come before the location,
    // although {GPS} sorts first in the map, and an empty {ExifAux} is not reported. In the XMP
    // case ExposureTime and Orientation pass, GPSLatitude is named, and a creator found twice is
    // named once.
    const Case cases[] = {
        {"neutral",
         {{{u"{Exif}"_qs, neutralExif}, {u"{TIFF}"_qs, neutralTiff}, {u"ProfileName"_qs, u"P3"_qs}}, {}},
         {}},
        {"location and camera",
         {{{u"{GPS}"_qs, QVariantMap{{u"Latitude"_qs, 1.0}}},
           {u"{Exif}"_qs, QVariantMap{{u"BodySerialNumber"_qs, u"1"_qs}}},
           {u"{TIFF}"_qs, QVariantMap{{u"Make"_qs, u"Canon"_qs}}}},
          {}},
         {u"location"_qs, u"camera details"_qs}},
        {"dictionaries in order",
         {{{u"{GPS}"_qs, QVariantMap{{u"Altitude"_qs, 1.0}}},
           {u"{IPTC}"_qs, QVariantMap{{u"City"_qs, u"Paris"_qs}}},
           {u"{MakerCanon}"_qs, QVariantMap{{u"X"_qs, 1.0}}},
           {u"{ExifAux}"_qs, QVariantMap{}}},
          {}},
         {u"{MakerCanon}"_qs, u"{IPTC}"_qs, u"location"_qs}},
        {"xmp",
         {{},
          {{u"exif"_qs, u"ExposureTime"_qs},
           {u"tiff"_qs, u"Orientation"_qs},
           {u"exif"_qs, u"GPSLatitude"_qs},
           {u"dc"_qs, u"creator"_qs},
           {u"dc"_qs, u"creator"_qs}}},
         {u"XMP exif:GPSLatitude"_qs, u"XMP dc:creator"_qs}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MetadataStripper::leftovers(c.reading), c.leftovers);
    }
    // The error lists the leftovers in the order given, separated by commas.
    const StripError error = StripError::couldNotRemove(u"photo.jpg"_qs, {u"location"_qs, u"camera details"_qs});
    EXPECT_EQ(
        error.description(),
        u"Some details couldn’t be removed from “photo.jpg” (location, camera details), so no copy was saved."_qs);
}

// Each format the cleaner copies without re-encoding: the copy is clean for
// the cleaner and for exiftool, its pixels are the source's bit for bit, it
// keeps the orientation, and the source is untouched.
TEST(MetadataStripper, CopiesWithoutReencodingAndLeavesNothingIdentifying)
{
    struct Case
    {
        QString name;
        int bands;
        QString cleanName;
    };
    // The clean name puts its suffix before the extension and keeps the extension's case, as in
    // "Logo Clean.PNG". The picture with alpha is a PNG because JPEG cannot store it.
    const Case cases[] = {
        {u"phone.jpg"_qs, 3, u"phone Clean.jpg"_qs},
        {u"Logo.PNG"_qs, 4, u"Logo Clean.PNG"_qs},
        {u"scan.tif"_qs, 3, u"scan Clean.tif"_qs},
        {u"web.webp[lossless]"_qs, 3, u"web Clean.webp"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        TempDir dir;
        const QString source = taggedPhoto(dir, c.name, c.bands);
        const QByteArray before = hashOf(source);
        // An unreadable source becomes an empty list, so the two expectations below fail with a
        // message instead of the test throwing.
        const QStringList sourceLeftovers = MetadataStripper::leftoverMetadata(source).value_or(QStringList{});
        EXPECT_TRUE(sourceLeftovers.contains(u"location"_qs)) << sourceLeftovers.join(u',').toStdString();
        EXPECT_TRUE(sourceLeftovers.contains(u"camera details"_qs));
        // Without tags in the source a clean copy would prove nothing, so the test stops here if
        // the tagging did not take.
        ASSERT_FALSE(identifying(source).isEmpty());

        const EditableImage image = EditableImage::load(source);
        // True asks for a copy that keeps the encoded pixels; false has them encoded anew.
        const QString copy = MetadataStripper::strip(image, true);
        EXPECT_EQ(QFileInfo(copy).fileName(), c.cleanName);
        EXPECT_EQ(hashOf(source), before);
        // The result is optional, so a copy that cannot be read fails here too, instead of
        // counting as one without leftovers.
        EXPECT_EQ(MetadataStripper::leftoverMetadata(copy), QStringList{});
        EXPECT_EQ(identifying(copy), QStringList{}) << exiftoolTags(copy).join(u'\n').toStdString();
        // The pixels are not turned, so the orientation has to stay: without it viewers would show
        // the copy lying on its side.
        EXPECT_EQ(exifValue(copy, u"Orientation"_qs), u"6"_qs);
        EXPECT_EQ(vipsField(copy, u"width"_qs), vipsField(source, u"width"_qs));
        // The bound is exactly 0. Noise does not survive a lossy encoding unchanged, so any
        // re-encoding of the JPEG would show.
        EXPECT_EQ(pixelDifference(dir, source, copy), 0);
    }
}

// Copies are judged from their bytes: that reading finds in each format what
// the reading of the file finds, in a tagged source and in its clean copy.
TEST(MetadataStripper, JudgingBytesFindsWhatReadingTheFileFinds)
{
    for (const QString &name : {u"phone.jpg"_qs, u"logo.png"_qs, u"scan.tif"_qs, u"web.webp[lossless]"_qs}) {
        SCOPED_TRACE(name.toStdString());
        TempDir dir;
        const QString source = taggedPhoto(dir, name, name.startsWith(u"logo") ? 4 : 3);
        const QString copy = MetadataStripper::strip(EditableImage::load(source), true);
        for (const QString &path : {source, copy}) {
            const std::optional<ImagePropertyDictionary::Reading> fromBytes =
                ImagePropertyDictionary::fromBytes(readAll(path));
            ASSERT_TRUE(fromBytes.has_value()) << path.toStdString();
            // One side judges a reading made from memory, the other lets the cleaner read the file
            // itself. Equal lists mean the same findings in the same order.
            EXPECT_EQ(MetadataStripper::leftovers(*fromBytes), MetadataStripper::leftoverMetadata(path))
                << path.toStdString();
        }
    }
    // Bytes that are no picture give no reading at all. An empty reading would name no leftovers
    // and could pass for a clean copy.
    EXPECT_FALSE(ImagePropertyDictionary::fromBytes(QByteArray("not a picture")).has_value());
    EXPECT_FALSE(ImagePropertyDictionary::fromBytes(QByteArray()).has_value());
}

// Off: the pixels are encoded anew, upright and in sRGB, with no
// orientation to state; HEIC is always encoded anew.
TEST(MetadataStripper, ReencodesWhenAskedOrWhenTheFormatNeedsIt)
{
    TempDir dir;
    const QString source = taggedPhoto(dir, u"phone.jpg"_qs);
    const QString copy = MetadataStripper::strip(EditableImage::load(source), false);
    EXPECT_EQ(QFileInfo(copy).fileName(), u"phone Clean.jpg"_qs);
    EXPECT_EQ(identifying(copy), QStringList{});
    // The pixels are already upright, so an orientation left in the copy would make viewers turn
    // it a second time.
    EXPECT_TRUE(exifValue(copy, u"Orientation"_qs).isEmpty());
    EXPECT_EQ(vipsField(copy, u"width"_qs), u"32"_qs); // turned upright

    const QString heic = dir.file(u"photo.heic"_qs);
    vips({u"copy"_qs, source, heic});
    exiftool({u"-Make=Apple"_qs, u"-GPSLatitude=1"_qs, u"-GPSLatitudeRef=N"_qs, heic});
    // True is passed here as well, yet HEIC is encoded anew; the loader below shows that the copy
    // is still HEIF and was not changed to another format.
    const QString heicCopy = MetadataStripper::strip(EditableImage::load(heic), true);
    EXPECT_EQ(QFileInfo(heicCopy).fileName(), u"photo Clean.heic"_qs);
    EXPECT_EQ(vipsField(heicCopy, u"vips-loader"_qs), u"heifload"_qs);
    EXPECT_EQ(MetadataStripper::leftoverMetadata(heicCopy), QStringList{});
    EXPECT_EQ(identifying(heicCopy), QStringList{});
}

TEST(MetadataStripper, BatchSkipsCleanPicturesAndCountsThem)
{
    TempDir dir;
    const QString dirty = taggedPhoto(dir, u"a.jpg"_qs);
    const QString clean = halves(dir, u"b.png"_qs, 10, 10);
    const QList<EditableImage> images{EditableImage::load(dirty), EditableImage::load(clean)};
    double lastProgress = 0;
    // The empty braces are a stop token without a source, which can never ask for a stop.
    const SaveOutcome outcome = MetadataStripper::run(images, true, {}, [&](double f) { lastProgress = f; });
    EXPECT_EQ(outcome.saved, QStringList{dir.file(u"a Clean.jpg"_qs)});
    EXPECT_EQ(outcome.unchanged, 1);
    EXPECT_EQ(outcome.title(), u"1 cleaned · 1 already clean"_qs);
    // The skipped picture counts towards the progress too, so it ends at 1 although only one copy
    // was made.
    EXPECT_EQ(lastProgress, 1.0);

    const SaveOutcome none = MetadataStripper::run({images.at(1), images.at(1)}, true);
    EXPECT_TRUE(none.saved.isEmpty());
    EXPECT_EQ(none.subtitle(), u"All 2 already clean"_qs);

    // A second run numbers its copy; the name keeps one suffix.
    const QString again = MetadataStripper::strip(EditableImage::load(dir.file(u"a Clean.jpg"_qs)), true);
    EXPECT_EQ(QFileInfo(again).fileName(), u"a Clean 2.jpg"_qs);
}

TEST(MetadataStripper, ACancelledBatchWritesNothing)
{
    TempDir dir;
    const QString dirty = taggedPhoto(dir, u"a.jpg"_qs);
    const QStringList before = dir.entries();
    std::stop_source stop;
    // Requested before run starts, so the batch has to look at the token before it writes its
    // first file.
    stop.request_stop();
    EXPECT_THROW(MetadataStripper::run({EditableImage::load(dirty)}, true, stop.get_token()), Cancelled);
    EXPECT_EQ(dir.entries(), before);
}

// A batch longer than the cleaner's window of pictures made at once: copies
// take their names in list order (the same picture twice gets the numbered
// name second), clean pictures are counted, progress only grows, and no
// hidden partial file stays.
TEST(MetadataStripper, LongBatchNamesCopiesInListOrder)
{
    TempDir dir;
    const QString first = taggedPhoto(dir, u"p00.jpg"_qs);
    const QString clean = halves(dir, u"clean.png"_qs, 10, 10);
    QList<EditableImage> images;
    QStringList expected;
    for (int i = 0; i < 70; ++i) {
        const QString name = u"p%1"_qs.arg(i, 2, 10, QChar(u'0'));
        const QString path = dir.file(name + u".jpg"_qs);
        // p00.jpg is the tagged photo itself; the other 69 are byte copies of it, which is why
        // each copy can be compared with that one source below.
        if (i > 0) {
            ASSERT_TRUE(QFile::copy(first, path));
        }
        images << EditableImage::load(path, EditableImage::Access::once);
        expected << dir.file(name + u" Clean.jpg"_qs);
        // The clean picture sits in the middle of the list and adds nothing to the expected names,
        // so a skipped picture must not shift or drop the names after it.
        if (i == 40)
            images << EditableImage::load(clean);
    }
    images << EditableImage::load(first);
    expected << dir.file(u"p00 Clean 2.jpg"_qs);
    const QStringList before = dir.entries();

    std::vector<double> progress;
    // The vector has no lock, so this relies on run not calling back from two threads at once.
    const SaveOutcome outcome = MetadataStripper::run(images, true, {}, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(outcome.saved, expected);
    EXPECT_EQ(outcome.unchanged, 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    QStringList after = before;
    for (const QString &path : expected)
        after << QFileInfo(path).fileName();
    // The directory listing is compared in sorted order, so the expected names need the same
    // sorting.
    after.sort();
    EXPECT_EQ(dir.entries(), after);
    // The clean picture has no entry in expected, so index 64 is p64. The last is the numbered
    // second copy of p00.
    for (const QString &copy : {expected.first(), expected.at(64), expected.last()}) {
        EXPECT_EQ(identifying(copy), QStringList{}) << copy.toStdString();
        EXPECT_EQ(pixelDifference(dir, first, copy), 0);
    }
}

// The first picture that fails ends the batch: copies before it stay, the
// copies of the pictures after it, made meanwhile, are gone with their
// partial files. A stop heard between pictures ends it the same way.
TEST(MetadataStripper, BatchEndedByAFailureOrAStopKeepsOnlyEarlierCopies)
{
    {
        TempDir dir;
        const QString a = taggedPhoto(dir, u"a.jpg"_qs);
        const QString b = dir.file(u"b.jpg"_qs);
        const QString c = dir.file(u"c.jpg"_qs);
        ASSERT_TRUE(QFile::copy(a, b));
        ASSERT_TRUE(QFile::copy(a, c));
        const QList<EditableImage> images{EditableImage::load(a, EditableImage::Access::once),
                                          EditableImage::load(b, EditableImage::Access::once),
                                          EditableImage::load(c, EditableImage::Access::once)};
        // Gone after loading: neither copied nor encoded anew.
        ASSERT_TRUE(QFile::remove(b));
        // Taken after b.jpg was removed, so the list no longer holds it.
        const QStringList before = dir.entries();
        EXPECT_THROW(MetadataStripper::run(images, true), EditableImageError);
        QStringList after = before;
        // c.jpg can be read, but it comes after the failure, so its copy must not be left behind.
        after << u"a Clean.jpg"_qs;
        after.sort();
        EXPECT_EQ(dir.entries(), after);
    }
    {
        TempDir dir;
        const QString a = taggedPhoto(dir, u"a.jpg"_qs);
        const QString b = dir.file(u"b.jpg"_qs);
        ASSERT_TRUE(QFile::copy(a, b));
        const QList<EditableImage> images{EditableImage::load(a), EditableImage::load(b), EditableImage::load(a)};
        const QStringList before = dir.entries();
        std::stop_source stop;
        // The stop comes from inside the progress callback, so the first report ends the batch.
        // The copy of a.jpg has its name by then, while b.jpg and the second a.jpg get none.
        EXPECT_THROW(MetadataStripper::run(images, true, stop.get_token(), [&](double) { stop.request_stop(); }),
                     Cancelled);
        QStringList after = before;
        after << u"a Clean.jpg"_qs;
        after.sort();
        EXPECT_EQ(dir.entries(), after);
    }
}

// A stop while the pictures are being copied (and their copies flushed)
// leaves no hidden partial file, and the copies that did take their names are
// the first ones of the list, none after a gap.
TEST(MetadataStripper, AStopWhileCopyingLeavesOnlyALeadingRunOfCopies)
{
    TempDir dir;
    const QString tagged = taggedPhoto(dir, u"tagged.jpg"_qs);
    QList<EditableImage> images;
    // Many pictures, so that the batch is likely still running when the stop arrives.
    for (int i = 0; i < 150; ++i) {
        const QString path = dir.file(u"p%1.jpg"_qs.arg(i, 3, 10, QChar(u'0')));
        ASSERT_TRUE(QFile::copy(tagged, path));
        images << EditableImage::load(path, EditableImage::Access::once);
    }
    std::stop_source stop;
    std::exception_ptr error;
    // An exception that leaves a thread's function ends the program, so it is caught here, kept in
    // error and rethrown on the test's thread.
    std::jthread batch([&] {
        try {
            MetadataStripper::run(images, true, stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    // Stopped once a partial file shows, or at once when none ever does.
    const auto partialShows = [&] {
        const QStringList names = dir.entries();
        return std::any_of(names.begin(), names.end(), [](const QString &n) { return n.startsWith(u'.'); });
    };
    // Waits 20000 times 100 microseconds, so about two seconds or somewhat more, before the stop
    // is requested anyway.
    for (int i = 0; i < 20000 && !partialShows(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    stop.request_stop();
    // The join has to come before error and the directory are read: until then the other thread
    // may still write to both.
    batch.join();
    // A batch that finished first shows nothing about stopping, so the test is skipped and does
    // not count as passed.
    if (!error)
        GTEST_SKIP() << "the batch ended before the stop";
    EXPECT_THROW(std::rethrow_exception(error), Cancelled);
    const QStringList names = dir.entries();
    EXPECT_FALSE(partialShows()) << names.join(u' ').toStdString();
    qsizetype copies = 0;
    for (const QString &n : names)
        copies += n.contains(u"Clean"_qs);
    // If n copies exist, they must be the first n. With copies of p000, p001 and p003 the count is
    // 3, and the missing p002 fails the check.
    for (qsizetype i = 0; i < copies; ++i)
        EXPECT_TRUE(names.contains(u"p%1 Clean.jpg"_qs.arg(i, 3, 10, QChar(u'0')))) << i;
}
