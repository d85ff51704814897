// Large JPEGs encoded in strips on several threads and spliced into one
// picture: the same pixels and headers as one encode of the whole, strips
// that do not agree left unspliced, and the EXIF pixel height. JPEGs turned
// upright while they are decoded: every orientation, odd sizes, grey, with
// and without chroma subsampling, metadata, damaged files and a stop; from
// the file or from the file decoded at a window's load, to the same bytes.

#include "Image/JpegStrips.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/ThreadBudget.h"
#include "Image/EditableImage.h"
#include "Image/ImageCompressor.h"
#include "Image/ImageMetadataEdit.h"
#include "Image/JpegFrame.h"
#include "Image/JpegTurn.h"

#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace tovi;
using namespace tovi::test;

namespace {

// Noise with some structure, `bands` channels of w × h, as a vips file.
QString noise(const TempDir &dir, const QString &name, int width, int height, int bands = 3)
{
    QStringList channels;
    for (int b = 0; b < bands; ++b) {
        const QString grain = dir.file(QStringLiteral("grain%1-%2.v").arg(b).arg(name));
        const QString shape = dir.file(QStringLiteral("shape%1-%2.v").arg(b).arg(name));
        const QString sum = dir.file(QStringLiteral("sum%1-%2.v").arg(b).arg(name));
        vips({u"gaussnoise"_qs, grain, QString::number(width), QString::number(height), u"--sigma"_qs, u"20"_qs,
              u"--mean"_qs, u"0"_qs, u"--seed"_qs, QString::number(b + 1)});
        vips({u"perlin"_qs, shape, QString::number(width), QString::number(height), u"--cell-size"_qs,
              QString::number(64 << b), u"--seed"_qs, QString::number(b + 7)});
        vips({u"linear"_qs, shape, sum, u"100"_qs, u"128"_qs});
        vips({u"add"_qs, sum, grain, shape});
        channels << shape;
    }
    const QString joined = dir.file(u"joined-"_qs + name);
    if (bands == 1)
        vips({u"copy"_qs, channels.first(), joined});
    else
        vips({u"bandjoin"_qs, channels.join(u' '), joined});
    const QString out = dir.file(name);
    vips({u"cast"_qs, joined, out, u"uchar"_qs});
    return out;
}

void save(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The bytes before the scan header, walked segment by segment.
QByteArray headers(const QByteArray &jpeg)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF && quint8(jpeg[at + 1]) != 0xDA)
        at += 2 + ((quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]));
    return jpeg.left(at);
}

// The largest difference of two pictures' pixels, decoded by libvips failing
// on any warning of the decoder (a restart marker out of place is one).
double largestDifference(const TempDir &dir, const QString &a, const QString &b)
{
    const QString da = dir.file(u"da.v"_qs), db = dir.file(u"db.v"_qs), d = dir.file(u"d.v"_qs),
                  m = dir.file(u"m.v"_qs);
    vips({u"copy"_qs, a + u"[fail_on=warning]"_qs, da});
    vips({u"copy"_qs, b + u"[fail_on=warning]"_qs, db});
    vips({u"subtract"_qs, da, db, d});
    vips({u"abs"_qs, d, m});
    const QStringList out = vips({u"max"_qs, m});
    return out.isEmpty() ? -1 : out.first().toDouble();
}

QByteArray encoded(const ImagePixels &pixels, double quality, const std::optional<ImageMetadata> &metadata)
{
    return EditableImage::encode(pixels, ImageType::jpeg, quality, metadata, u"x.jpg"_qs);
}

// The encode of the whole picture: with every helper thread taken, none is
// left for strips.
QByteArray encodedWhole(const ImagePixels &pixels, double quality, const std::optional<ImageMetadata> &metadata)
{
    const ThreadBudget::Lease all = ThreadBudget::acquire(ThreadBudget::size());
    return encoded(pixels, quality, metadata);
}

bool restarts(const QByteArray &jpeg)
{
    return headers(jpeg).contains("\xFF\xDD");
}

struct Difference
{
    int largest = 0;
    double mean = 0;
};

// How far apart two JPEGs' pixels are, decoded by Qt; none when either does
// not decode or their sizes differ.
std::optional<Difference> difference(const QByteArray &a, const QByteArray &b)
{
    const QImage x = QImage::fromData(a, "JPEG").convertToFormat(QImage::Format_RGB888);
    const QImage y = QImage::fromData(b, "JPEG").convertToFormat(QImage::Format_RGB888);
    if (x.isNull() || y.isNull() || x.size() != y.size())
        return std::nullopt;
    Difference out;
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            const int d = std::abs(int(p[i]) - int(q[i]));
            out.largest = std::max(out.largest, d);
            sum += d;
        }
    }
    out.mean = double(sum) / (double(x.width()) * x.height() * 3);
    return out;
}

// A JPEG's bytes with the orientation of its EXIF block (written by exiftool,
// either byte order) set to `orientation`.
QByteArray withOrientation(QByteArray jpeg, int orientation)
{
    const qsizetype big = jpeg.indexOf(QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8));
    const qsizetype little = jpeg.indexOf(QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8));
    if (big >= 0)
        jpeg[big + 9] = char(orientation);
    else if (little >= 0)
        jpeg[little + 8] = char(orientation);
    return jpeg;
}

// The strips of a turn spliced into one picture, from the file or from the
// file decoded beforehand.
QByteArray turned(const QByteArray &jpeg, int orientation, int quality, const QList<JpegTurn::Segment> &segments = {},
                  const std::shared_ptr<const JpegTurn::Decoded> &kept = {}, const CancelToken &cancel = {})
{
    const auto encoded = JpegTurn::encode({kept ? QByteArray() : jpeg, orientation, quality, segments, kept}, cancel);
    if (!encoded)
        return {};
    return JpegStrips::splice(encoded->strips, encoded->height).value_or(QByteArray());
}

} // namespace

TEST(JpegStrips, LargePicturesInStripsDecodeToTheWholeEncodeWithItsHeaders)
{
    if (ThreadBudget::size() < 2)
        GTEST_SKIP() << "one thread: pictures are encoded whole";
    TempDir dir;
    // A phone's picture stored on its side, with camera tags, a position and XMP.
    const QString phone = dir.file(u"phone.jpg"_qs);
    vips({u"copy"_qs, noise(dir, u"side.v"_qs, 1700, 2400), phone + u"[Q=92]"_qs});
    exiftool({u"-Orientation#=6"_qs, u"-Make=Apple"_qs, u"-Model=iPhone 15"_qs, u"-GPSLatitude=48.85"_qs,
              u"-GPSLatitudeRef=N"_qs, u"-ExifImageWidth=1700"_qs, u"-ExifImageHeight=2400"_qs,
              u"-XMP:Creator=Someone"_qs, u"-XMP-tiff:Orientation#=6"_qs, phone});
    const QString odd = noise(dir, u"odd.tif"_qs, 2501, 1603);
    const QString grey = noise(dir, u"grey.tif"_qs, 2400, 1700, 1);
    const QString cmyk = dir.file(u"cmyk.tif"_qs);
    vips({u"copy"_qs, noise(dir, u"four.v"_qs, 2400, 1700, 4), cmyk, u"--interpretation"_qs, u"cmyk"_qs});
    const QString profiled = dir.file(u"profiled.tif"_qs);
    vips({u"icc_transform"_qs, noise(dir, u"plain.v"_qs, 2048, 2048), profiled, u"srgb"_qs, u"--input-profile"_qs,
          u"srgb"_qs});

    struct Case
    {
        const char *name;
        QString source;
        double quality;
        bool metadata;
    };
    const Case cases[] = {
        {"phone picture turned upright, metadata kept", phone, 0.75, true},
        {"phone picture without metadata", phone, 0.75, false},
        {"quality 90: no chroma subsampling", phone, 0.9, true},
        {"odd width, last strip ends in a partial MCU row", odd, 0.6, false},
        {"grey", grey, 0.75, false},
        {"CMYK", cmyk, 0.8, false},
        {"colour profile only", profiled, 0.75, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One-time pixels of a turned JPEG, as a compress reads them (loaded
        // once per encode); the others decoded, as the window holds them.
        const auto load = [&] {
            return EditableImage::load(c.source, c.source.endsWith(u".jpg"_qs) ? EditableImage::Access::once
                                                                               : EditableImage::Access::decoded);
        };
        const EditableImage first = load();
        const std::optional<ImageMetadata> metadata =
            c.metadata ? std::optional(first.properties.metadata) : std::nullopt;
        if (c.metadata) {
            ASSERT_FALSE(metadata->exif.isEmpty());
        }
        const QByteArray striped = encoded(first.pixels, c.quality, metadata);
        const QByteArray whole = encodedWhole(load().pixels, c.quality, metadata);
        ASSERT_TRUE(restarts(striped));
        ASSERT_FALSE(restarts(whole));
        const auto layout = JpegFrame::walk(striped);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->end, striped.size());
        EXPECT_EQ(layout->frame.process, 0xC0);

        // The headers are the whole encode's, metadata and its pixel height
        // included, with the restart interval added before the scan.
        QByteArray head = headers(striped);
        const qsizetype interval = head.indexOf("\xFF\xDD\x00\x04");
        ASSERT_GT(interval, 0);
        head.remove(interval, 6);
        EXPECT_EQ(head, headers(whole));

        const QString a = dir.file(u"striped.jpg"_qs), b = dir.file(u"whole.jpg"_qs);
        save(a, striped);
        save(b, whole);
        EXPECT_EQ(largestDifference(dir, a, b), 0);
        if (c.metadata) {
            EXPECT_EQ(exifValue(a, u"Orientation"_qs), u"1"_qs);
            EXPECT_EQ(exifValue(a, u"ExifImageHeight"_qs), u"1700"_qs);
            EXPECT_EQ(exifValue(a, u"GPSLatitude"_qs), exifValue(b, u"GPSLatitude"_qs));
        }
    }

    // Small pictures are encoded whole.
    const EditableImage small = EditableImage::load(noise(dir, u"small.tif"_qs, 1000, 1000));
    EXPECT_FALSE(restarts(encoded(small.pixels, 0.75, std::nullopt)));
}

TEST(JpegStrips, StripsThatDoNotAgreeAreNotSpliced)
{
    TempDir dir;
    const QString source = noise(dir, u"source.v"_qs, 64, 144);
    // A piece of the source from row `top`, `height` rows, encoded with the
    // saver's options ("Q=75", "interlace"…).
    const auto piece = [&](int top, int height, const QString &options = u"Q=75"_qs, int width = 64) {
        const QString path =
            dir.file(QStringLiteral("piece-%1-%2-%3-%4.jpg").arg(top).arg(height).arg(width).arg(options));
        vips({u"crop"_qs, source, path + u'[' + options + u']', u"0"_qs, QString::number(top), QString::number(width),
              QString::number(height)});
        return readAll(path);
    };
    const QByteArray a = piece(0, 32), b = piece(32, 32), c = piece(64, 16);

    // Agreeing strips make the picture encoded whole.
    const auto spliced = JpegStrips::splice({a, b, c}, 80);
    ASSERT_TRUE(spliced);
    const QString joined = dir.file(u"joined.jpg"_qs), whole = dir.file(u"whole.jpg"_qs);
    save(joined, *spliced);
    vips({u"crop"_qs, source, whole + u"[Q=75]"_qs, u"0"_qs, u"0"_qs, u"64"_qs, u"80"_qs});
    EXPECT_EQ(largestDifference(dir, joined, whole), 0);
    // Nine strips: the restart markers count round from RST0 to RST7 and again.
    QList<QByteArray> nine;
    for (int k = 0; k < 9; ++k)
        nine << piece(k * 16, k == 8 ? 8 : 16);
    const auto ninefold = JpegStrips::splice(nine, 136);
    ASSERT_TRUE(ninefold);
    EXPECT_TRUE(ninefold->contains("\xFF\xD7") && ninefold->contains("\xFF\xD0"));

    struct Case
    {
        const char *name;
        QList<QByteArray> strips;
        int height;
    };
    const Case refused[] = {
        {"no strips", {}, 80},
        {"heights that do not add up", {a, b, c}, 96},
        {"another quality", {a, piece(32, 32, u"Q=80"_qs), c}, 80},
        {"optimised Huffman tables", {a, piece(32, 32, u"Q=75,optimize-coding"_qs), c}, 80},
        {"progressive", {a, piece(32, 32, u"Q=75,interlace"_qs), c}, 80},
        {"restarts of its own", {a, piece(32, 32, u"Q=75,restart-interval=2"_qs), c}, 80},
        {"no chroma subsampling in one", {a, piece(32, 32, u"Q=75,subsample-mode=off"_qs), c}, 80},
        {"another width", {a, piece(32, 32, u"Q=75"_qs, 48), c}, 80},
        {"strips of partial MCU rows", {piece(0, 24), piece(24, 24), piece(48, 32)}, 80},
        {"a last strip taller than the others", {piece(0, 16), piece(16, 64)}, 80},
        {"a strip cut short", {a, b.left(b.size() - 40), c}, 80},
        {"bytes after a strip's end", {a, b + "x", c}, 80},
        {"not a JPEG", {a, "\x89PNG\r\n", c}, 80},
    };
    for (const Case &c : refused)
        EXPECT_FALSE(JpegStrips::splice(c.strips, c.height)) << c.name;
}

TEST(JpegStrips, TheExifPixelHeightIsSetInPlace)
{
    // A TIFF structure in either byte order: IFD0 pointing to an EXIF
    // directory that holds the pixel height as `type` (3 short, 4 long), or
    // no pointer, or no height.
    enum class Holds { height, noHeight, noExifDirectory };
    const auto block = [](bool big, int type, Holds holds, quint32 height = 1700) {
        QByteArray out;
        const auto put = [&](quint32 value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.append(char((value >> (big ? 8 * (bytes - 1 - i) : 8 * i)) & 0xFF));
        };
        out = big ? QByteArray("MM") : QByteArray("II");
        put(42, 2);
        put(8, 4);
        // IFD0 at 8: orientation, then the EXIF pointer.
        put(holds == Holds::noExifDirectory ? 1 : 2, 2);
        put(0x0112, 2), put(3, 2), put(1, 4), put(1, 2), put(0, 2);
        if (holds != Holds::noExifDirectory)
            put(0x8769, 2), put(4, 2), put(1, 4), put(8 + 2 + 2 * 12 + 4, 4);
        put(0, 4);
        // The EXIF directory: pixel width, then height (or a colour space).
        put(2, 2);
        put(0xA002, 2), put(4, 2), put(1, 4), put(2400, 4);
        put(holds == Holds::height ? 0xA003 : 0xA001, 2), put(type, 2), put(1, 4);
        if (type == 3)
            put(height, 2), put(0, 2);
        else
            put(height, 4);
        put(0, 4);
        return QByteArray(QByteArray("Exif\0\0", 6) + out);
    };
    for (bool big : {false, true}) {
        for (int type : {3, 4}) {
            SCOPED_TRACE(testing::Message() << (big ? "big-endian " : "little-endian ") << type);
            const QByteArray exif = block(big, type, Holds::height);
            const auto set = JpegStrips::exifWithPixelHeight(exif, 4000);
            ASSERT_TRUE(set);
            const QByteArray wanted = block(big, type, Holds::height, 4000);
            EXPECT_EQ(*set, wanted);
            // Without the JPEG segment's header too.
            EXPECT_EQ(JpegStrips::exifWithPixelHeight(exif.mid(6), 4000), wanted.mid(6));
            EXPECT_EQ(JpegStrips::exifWithPixelHeight(block(big, type, Holds::noHeight), 4000),
                      block(big, type, Holds::noHeight));
            EXPECT_EQ(JpegStrips::exifWithPixelHeight(block(big, type, Holds::noExifDirectory), 4000),
                      block(big, type, Holds::noExifDirectory));
            // Cut inside the EXIF directory.
            EXPECT_FALSE(JpegStrips::exifWithPixelHeight(exif.left(exif.size() - 10), 4000));
        }
        EXPECT_FALSE(JpegStrips::exifWithPixelHeight(block(big, 3, Holds::height), 70000));
        EXPECT_TRUE(JpegStrips::exifWithPixelHeight(block(big, 4, Holds::height), 70000));
    }
    EXPECT_FALSE(JpegStrips::exifWithPixelHeight(QByteArray("Exif\0\0XX*\0", 10), 1));
}

TEST(JpegTurn, EveryOrientationGivesThePixelsTurnedUpright)
{
    TempDir dir;
    // Odd sizes: the padding of whole MCUs falls on every side once turned.
    const QString colour = noise(dir, u"colour.v"_qs, 203, 150);
    const QString grey = noise(dir, u"grey.v"_qs, 150, 97, 1);
    struct Source
    {
        const char *name;
        QString path;
    };
    const Source sources[] = {
        {"4:2:0", dir.file(u"subsampled.jpg"_qs)},
        {"4:4:4", dir.file(u"full.jpg"_qs)},
        {"progressive", dir.file(u"progressive.jpg"_qs)},
        {"grey", dir.file(u"grey.jpg"_qs)},
    };
    vips({u"copy"_qs, colour, sources[0].path + u"[Q=80]"_qs});
    vips({u"copy"_qs, colour, sources[1].path + u"[Q=95]"_qs});
    vips({u"copy"_qs, colour, sources[2].path + u"[Q=85,interlace]"_qs});
    vips({u"copy"_qs, grey, sources[3].path + u"[Q=85]"_qs});
    QStringList paths;
    for (const Source &source : sources)
        paths << source.path;
    exiftool(QStringList{u"-Orientation#=1"_qs} + paths);

    for (const Source &source : sources) {
        const QByteArray stored = readAll(source.path);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            const QByteArray bytes = withOrientation(stored, orientation);
            ASSERT_EQ(ImageMetadataEdit::exifOrientation(JpegFrame::exif(bytes)), orientation);
            const QString path = dir.file(QStringLiteral("turned-%1.jpg").arg(orientation));
            save(path, bytes);
            const EditableImage upright = EditableImage::load(path);
            for (int quality : {75, 92}) {
                SCOPED_TRACE(testing::Message() << source.name << ", orientation " << orientation << ", Q" << quality);
                const QByteArray ours = turned(bytes, orientation, quality);
                ASSERT_FALSE(ours.isEmpty());
                const auto layout = JpegFrame::walk(ours);
                ASSERT_TRUE(layout);
                EXPECT_EQ(layout->frame.width, upright.pixels.width());
                EXPECT_EQ(layout->frame.height, upright.pixels.height());
                EXPECT_EQ(layout->frame.components, upright.pixels.bands());
                EXPECT_EQ(layout->frame.process, 0xC0);
                // Against libvips' encode of the upright pixels: the same
                // picture up to the rounding of the turned DCT and chroma
                // (under one level on average; a wrong turn or sign is tens
                // of levels off).
                const QByteArray theirs =
                    EditableImage::encode(upright.pixels, ImageType::jpeg, quality / 100.0, std::nullopt, path);
                const auto apart = difference(ours, theirs);
                ASSERT_TRUE(apart);
                EXPECT_LE(apart->largest, 40);
                EXPECT_LT(apart->mean, 0.8);
                EXPECT_NEAR(double(ours.size()) / double(theirs.size()), 1.0, 0.03);
            }
        }
    }

    // What libjpeg cannot decode cleanly, and what is not a JPEG, is refused.
    const QByteArray whole = readAll(sources[0].path);
    EXPECT_TRUE(turned(whole.left(whole.size() * 2 / 3), 6, 75).isEmpty());
    EXPECT_TRUE(turned("\xFF\xD8\xFF\xE0 not a picture", 6, 75).isEmpty());
    EXPECT_TRUE(turned(whole, 1, 75).isEmpty());
    const QString cmyk = dir.file(u"cmyk.jpg"_qs);
    vips({u"copy"_qs, noise(dir, u"four.v"_qs, 40, 30, 4), cmyk, u"--interpretation"_qs, u"cmyk"_qs});
    EXPECT_TRUE(turned(readAll(cmyk), 6, 75).isEmpty());
}

TEST(JpegTurn, ALargeTurnedPhotoIsCompressedUprightWithItsMetadata)
{
    TempDir dir;
    // A phone's picture stored on its side, with camera tags, a position, XMP
    // and a colour profile.
    const QString phone = dir.file(u"phone.jpg"_qs);
    const QString profiled = dir.file(u"profiled.v"_qs);
    vips({u"icc_transform"_qs, noise(dir, u"side.v"_qs, 2400, 1700), profiled, u"srgb"_qs, u"--input-profile"_qs,
          u"srgb"_qs});
    vips({u"copy"_qs, profiled, phone + u"[Q=92]"_qs});
    exiftool({u"-Orientation#=6"_qs, u"-Make=Apple"_qs, u"-Model=iPhone 15"_qs, u"-GPSLatitude=48.85"_qs,
              u"-GPSLatitudeRef=N"_qs, u"-ExifImageWidth=2400"_qs, u"-ExifImageHeight=1700"_qs,
              u"-XMP:Creator=Someone"_qs, u"-XMP-tiff:Orientation#=6"_qs, phone});
    const EditableImage image = EditableImage::load(phone, EditableImage::Access::deferred);
    ASSERT_EQ(image.pixels.width(), 1700);
    const std::optional<ImageMetadata> metadata = image.properties.metadata;

    const std::optional<QByteArray> ours = EditableImage::encodeTurnedJpeg(image, 0.75, metadata);
    ASSERT_TRUE(ours);
    const QByteArray theirs = EditableImage::encode(EditableImage::load(phone, EditableImage::Access::once).pixels,
                                                    ImageType::jpeg, 0.75, metadata, phone);
    const auto layout = JpegFrame::walk(*ours);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->end, ours->size());
    EXPECT_EQ(layout->frame.width, 1700);
    EXPECT_EQ(layout->frame.height, 2400);
    // The same segments as the encode of the upright pixels: EXIF upright
    // with its pixel height, XMP, the profile.
    const auto segments = JpegTurn::headerSegments(*ours);
    ASSERT_TRUE(segments);
    const auto wanted = JpegTurn::headerSegments(theirs);
    ASSERT_TRUE(wanted);
    ASSERT_EQ(segments->size(), wanted->size());
    EXPECT_GE(segments->size(), 3);
    for (qsizetype i = 0; i < segments->size(); ++i) {
        EXPECT_EQ((*segments)[i].marker, (*wanted)[i].marker);
        EXPECT_EQ((*segments)[i].payload, (*wanted)[i].payload);
    }
    const auto apart = difference(*ours, theirs);
    ASSERT_TRUE(apart);
    EXPECT_LE(apart->largest, 24);
    EXPECT_LT(apart->mean, 0.5);

    // The compressor takes this path: its copy decodes to the same pixels.
    const std::optional<QString> saved = ImageCompressor::save(image, CompressOptions());
    ASSERT_TRUE(saved);
    const QByteArray written = readAll(*saved);
    const auto same = difference(written, *ours);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->largest, 0);
    EXPECT_EQ(exifValue(*saved, u"Orientation"_qs), u"1"_qs);
    EXPECT_EQ(exifValue(*saved, u"ExifImageHeight"_qs), u"2400"_qs);
    EXPECT_EQ(exifValue(*saved, u"GPSLatitude"_qs), exifValue(phone, u"GPSLatitude"_qs));
    QFile::remove(*saved);

    // A stop ends it; nothing is written.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(EditableImage::encodeTurnedJpeg(image, 0.75, metadata, stop.get_token()), Cancelled);
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_THROW(ImageCompressor::save(image, CompressOptions(), stop.get_token()), Cancelled);

    // The file cut short after it was opened: this path gives it up and the
    // compress fails, writing nothing.
    const QByteArray whole = readAll(phone);
    save(phone, whole.left(whole.size() * 2 / 3));
    EXPECT_FALSE(EditableImage::encodeTurnedJpeg(image, 0.75, metadata));
    EXPECT_THROW(ImageCompressor::save(image, CompressOptions()), EditableImageError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}

// The file decoded once (as a window's load keeps it) encodes to the bytes
// the file gives, pass after pass, and to the same pixels on two threads at
// once; the reduced picture made on the way is the picture.
TEST(JpegTurn, AFileDecodedBeforehandEncodesToTheFilesBytes)
{
    TempDir dir;
    const QString colour = noise(dir, u"colour.v"_qs, 203, 150);
    const QString grey = noise(dir, u"grey.v"_qs, 150, 97, 1);
    const QString tall = noise(dir, u"tall.v"_qs, 96, 530);
    struct Source
    {
        const char *name;
        QString picture;
        QString options;
        int reduction;
    };
    const Source sources[] = {
        {"4:2:0", colour, u"Q=80"_qs, 8},
        {"4:4:4", colour, u"Q=95,subsample-mode=off"_qs, 3},
        {"progressive", colour, u"Q=85,interlace"_qs, 1},
        {"grey", grey, u"Q=85"_qs, 4},
        {"many bands, restarts", tall, u"Q=70,restart-interval=3"_qs, 2},
    };
    const QList<JpegTurn::Segment> segments{{0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)},
                                            {0xFE, QByteArray("note")}};
    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        const QString path = dir.file(u"source.jpg"_qs);
        vips({u"copy"_qs, source.picture, path + u'[' + source.options + u']'});
        const QByteArray bytes = readAll(path);
        const std::shared_ptr<const JpegTurn::Decoded> kept = JpegTurn::Decoded::read(bytes, source.reduction, {});
        ASSERT_TRUE(kept);
        const EditableImage stored = EditableImage::load(path);
        EXPECT_EQ(kept->width(), stored.pixels.width());
        EXPECT_EQ(kept->height(), stored.pixels.height());
        EXPECT_EQ(kept->components(), stored.pixels.bands());
        for (int orientation = 2; orientation <= 8; ++orientation) {
            for (int quality : {75, 92}) {
                SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", Q" << quality);
                const QByteArray fromFile = turned(bytes, orientation, quality, segments);
                ASSERT_FALSE(fromFile.isEmpty());
                EXPECT_EQ(turned(bytes, orientation, quality, segments, kept), fromFile);
            }
        }
        // Two encodes of it at once (sharing the helper threads, so cut in
        // other strips): the same pixels.
        QByteArray other;
        std::jthread second([&] { other = turned(bytes, 6, 75, {}, kept); });
        const QByteArray first = turned(bytes, 6, 75, {}, kept);
        second.join();
        const auto apart = difference(first, other);
        ASSERT_TRUE(apart);
        EXPECT_EQ(apart->largest, 0);

        // The reduced picture: its size, and the mean of the samples each
        // covers, as libvips' shrink of the decoded picture gives it (a
        // wrong place or colour is tens of levels off).
        const JpegTurn::Decoded::Reduced &reduced = kept->reduced();
        const int factor = source.reduction;
        EXPECT_EQ(reduced.width, (stored.pixels.width() + factor - 1) / factor);
        EXPECT_EQ(reduced.height, (stored.pixels.height() + factor - 1) / factor);
        ASSERT_EQ(reduced.bands, stored.pixels.bands());
        const QString raw = dir.write(u"reduced.raw"_qs, reduced.samples);
        const QString ours = dir.file(u"ours.v"_qs), theirs = dir.file(u"theirs.v"_qs), d = dir.file(u"d.v"_qs),
                      m = dir.file(u"m.v"_qs);
        vips({u"rawload"_qs, raw, ours, QString::number(reduced.width), QString::number(reduced.height),
              QString::number(reduced.bands)});
        vips({u"shrink"_qs, path, theirs, QString::number(factor), QString::number(factor), u"--ceil"_qs});
        vips({u"subtract"_qs, ours, theirs, d});
        vips({u"abs"_qs, d, m});
        const QStringList mean = vips({u"avg"_qs, m});
        ASSERT_FALSE(mean.isEmpty());
        EXPECT_LT(mean.first().toDouble(), 1.5);

        // A stop before the encode.
        std::stop_source stopped;
        stopped.request_stop();
        EXPECT_TRUE(turned(bytes, 6, 75, {}, kept, stopped.get_token()).isEmpty());
    }

    // What libjpeg cannot decode cleanly, what is not a JPEG, CMYK, a
    // reduction out of range and a stop are refused.
    const QString path = dir.file(u"whole.jpg"_qs);
    vips({u"copy"_qs, colour, path + u"[Q=80]"_qs});
    const QByteArray whole = readAll(path);
    EXPECT_TRUE(JpegTurn::Decoded::read(whole, 8, {}));
    EXPECT_FALSE(JpegTurn::Decoded::read(whole.left(whole.size() * 2 / 3), 8, {}));
    QByteArray corrupt = whole;
    for (qsizetype i = corrupt.size() / 2; i < corrupt.size() / 2 + 40; ++i)
        corrupt[i] = char(0xFF);
    EXPECT_EQ(bool(JpegTurn::Decoded::read(corrupt, 8, {})), !turned(corrupt, 6, 75).isEmpty());
    EXPECT_FALSE(JpegTurn::Decoded::read("\xFF\xD8\xFF\xE0 not a picture", 8, {}));
    const QString cmyk = dir.file(u"cmyk.jpg"_qs);
    vips({u"copy"_qs, noise(dir, u"four.v"_qs, 40, 30, 4), cmyk, u"--interpretation"_qs, u"cmyk"_qs});
    EXPECT_FALSE(JpegTurn::Decoded::read(readAll(cmyk), 8, {}));
    EXPECT_FALSE(JpegTurn::Decoded::read(whole, 0, {}));
    EXPECT_FALSE(JpegTurn::Decoded::read(whole, 9, {}));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(JpegTurn::Decoded::read(whole, 8, stop.get_token()));
}

// A window's load of a large turned JPEG reads the file once: it is decoded
// whole, its preview made on the way, and Compress encodes what was decoded
// to the bytes the file gives, unless the file was replaced or touched since.
TEST(JpegTurn, AWindowsLoadKeepsTheDecodedPictureForTheCompress)
{
    TempDir dir;
    const QString phone = dir.file(u"phone.jpg"_qs);
    vips({u"copy"_qs, noise(dir, u"side.v"_qs, 2400, 1700), phone + u"[Q=92]"_qs});
    exiftool({u"-Orientation#=6"_qs, u"-Make=Apple"_qs, u"-Model=iPhone 15"_qs, phone});
    const EditableImage image = EditableImage::loadPreviewed(phone, 300);
    ASSERT_TRUE(image.decodedJpeg);
    ASSERT_EQ(QSize(image.pixels.width(), image.pixels.height()), QSize(1700, 2400));
    // The preview is the picture upright: against the decoded pixels reduced.
    ASSERT_EQ(image.preview.height(), 300);
    ASSERT_NEAR(image.preview.width(), 212, 1);
    const QImage preview = image.preview.toQImage();
    const QImage decoded = EditableImage::load(phone).pixels.toQImage().scaled(preview.size(), Qt::IgnoreAspectRatio,
                                                                               Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < preview.height(); ++y) {
        for (int x = 0; x < preview.width(); ++x)
            sum += std::abs(qGray(preview.pixel(x, y)) - qGray(decoded.pixel(x, y)));
    }
    EXPECT_LT(sum / (preview.width() * preview.height()), 6.0);

    const std::optional<ImageMetadata> metadata = image.properties.metadata;
    const EditableImage fromFile = EditableImage::load(phone, EditableImage::Access::deferred);
    ASSERT_FALSE(fromFile.decodedJpeg);
    for (double quality : {0.75, 0.9}) {
        SCOPED_TRACE(quality);
        const std::optional<QByteArray> wanted = EditableImage::encodeTurnedJpeg(fromFile, quality, metadata);
        ASSERT_TRUE(wanted);
        // Twice from the same decoded picture.
        for (int pass = 0; pass < 2; ++pass)
            EXPECT_EQ(EditableImage::encodeTurnedJpeg(image, quality, metadata), wanted);
    }
    const std::optional<QString> saved = ImageCompressor::save(image, CompressOptions());
    const std::optional<QString> savedFromFile = ImageCompressor::save(fromFile, CompressOptions());
    ASSERT_TRUE(saved && savedFromFile);
    EXPECT_EQ(readAll(*saved), readAll(*savedFromFile));
    QFile::remove(*saved);
    QFile::remove(*savedFromFile);

    // A stop ends the load and the compress; nothing is written.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(EditableImage::loadPreviewed(phone, 300, stop.get_token()), Cancelled);
    EXPECT_THROW(EditableImage::encodeTurnedJpeg(image, 0.75, metadata, stop.get_token()), Cancelled);
    EXPECT_THROW(ImageCompressor::save(image, CompressOptions(), stop.get_token()), Cancelled);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);

    // The file touched, or replaced by another file (of the same picture):
    // what was decoded is no longer taken for it.
    const QByteArray bytes = readAll(phone);
    QFile file(phone);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_FALSE(EditableImage::encodeTurnedJpeg(image, 0.75, metadata));
    const QString other = dir.file(u"other.jpg"_qs);
    vips({u"copy"_qs, noise(dir, u"other.v"_qs, 2400, 1700), other + u"[Q=92]"_qs});
    exiftool({u"-Orientation#=6"_qs, other});
    ASSERT_TRUE(QFile::remove(phone));
    ASSERT_TRUE(QFile::rename(other, phone));
    EXPECT_FALSE(EditableImage::encodeTurnedJpeg(image, 0.75, metadata));

    // A damaged file keeps nothing and fails the load.
    const QString cut = dir.write(u"cut.jpg"_qs, bytes.left(bytes.size() * 2 / 3));
    EXPECT_THROW(EditableImage::loadPreviewed(cut, 300), EditableImageError);
}
