// The image model: reading upright with properties, writing by type with
// metadata on or off, hostile files, thumbnails, transparency, the fallback
// reader.

#include "Image/EditableImage.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/SaveError.h"

#include "support/BinaryFixtures.h"
#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <vips/vips.h>

using namespace tovi;
using namespace tovi::test;

namespace {

using Access = EditableImage::Access;

// Runs `f` and hands back a copy of the error it threw, so that a test can look at it after the
// handler has ended. Only EditableImageError is caught: a SaveError or Cancelled goes on to the
// test itself and fails it there. An empty result means that `f` threw nothing.
template <typename F> std::optional<EditableImageError> readError(F &&f)
{
    try {
        f();
    } catch (const EditableImageError &error) {
        return error;
    }
    return std::nullopt;
}

// A JPEG of 60 × 40 stored pixels, white on the left, tagged orientation 6
// with a camera, a date and a position.
QString rotatedPhoto(const TempDir &dir)
{
    // `#=` makes exiftool store the bare number 6 instead of looking up a printed name.
    // Orientation goes into both the EXIF and the XMP, because a writer that turns the pixels has
    // to reset both copies; the write tests look at each of them.
    const QString path = halves(dir, QStringLiteral("rotated.jpg"), 60, 40);
    exiftool({QStringLiteral("-Orientation#=6"), QStringLiteral("-Make=Canon"), QStringLiteral("-Model=EOS R5"),
              QStringLiteral("-DateTimeOriginal=2024:05:01 10:00:00"), QStringLiteral("-GPSLatitude=48.85"),
              QStringLiteral("-GPSLatitudeRef=N"), QStringLiteral("-XMP:Creator=Someone"),
              QStringLiteral("-XMP-tiff:Orientation#=6"), path});
    return path;
}

// Left half opaque red, right half fully transparent.
QString transparentPNG(const TempDir &dir)
{
    // `black` fills all four bands with 0, so the picture starts as fully transparent black and
    // only the left 20 × 30 pixels are then painted opaque. draw_rect changes its file in place,
    // hence the uncompressed `.v` file first and the PNG by a final copy.
    const QString base = dir.file(QStringLiteral("clear.v"));
    vips({QStringLiteral("black"), base, QStringLiteral("40"), QStringLiteral("30"), QStringLiteral("--bands"),
          QStringLiteral("4")});
    vips({QStringLiteral("draw_rect"), base, QStringLiteral("255 0 0 255"), QStringLiteral("0"), QStringLiteral("0"),
          QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("--fill")});
    const QString out = dir.file(QStringLiteral("clear.png"));
    vips({QStringLiteral("copy"), base, out});
    return out;
}

} // namespace

TEST(EditableImage, ReadsUprightWithTheStoredProperties)
{
    TempDir dir;
    const QString path = rotatedPhoto(dir);
    // The same with two large private segments before the EXIF, so that it
    // is found only past the start of the file.
    QByteArray late = readAll(path);
    // A JPEG segment is a two-byte marker, then a two-byte length that counts itself. 0xFFFF is
    // 65,535, so 65,533 (0xFFFD) bytes of content must follow, or the reader would lose its place
    // at the next marker. Two of these push the EXIF 131,074 bytes further in.
    const QByteArray filler = QByteArray("\xFF\xEF\xFF\xFF", 4) + QByteArray(0xFFFD, 'x');
    // Offset 2 is just behind the two-byte start marker, which has to stay first.
    late.insert(2, filler + filler);
    const QString latePath = dir.write(u"late.jpg"_qs, late);
    // The plain file goes through three ways of loading, which must agree on everything below. The
    // padded one is read once: what it tries is the search for the metadata, not the access.
    for (const auto &[file, access] : {std::pair(path, Access::decoded), std::pair(path, Access::once),
                                       std::pair(path, Access::deferred), std::pair(latePath, Access::once)}) {
        SCOPED_TRACE(file.toStdString() + " " + std::to_string(int(access)));
        const EditableImage image = EditableImage::load(file, access);
        EXPECT_EQ(image.type, ImageType::jpeg);
        EXPECT_EQ(image.typeName, u"image/jpeg"_qs);
        EXPECT_EQ(image.pixels.width(), 40);
        EXPECT_EQ(image.pixels.height(), 60);
        // The properties describe the file as stored, 60 × 40 with orientation 6, while the pixels
        // are already turned to 40 × 60. Code that combines the two must not turn the pixels a
        // second time.
        EXPECT_EQ(image.properties.pixelWidth, 60);
        EXPECT_EQ(image.properties.pixelHeight, 40);
        EXPECT_EQ(image.properties.orientation, 6);
        EXPECT_FALSE(image.properties.metadata.exif.isEmpty());
        EXPECT_FALSE(image.properties.metadata.xmp.isEmpty());

        // Turned a quarter clockwise: the white left half is now on top.
        const QString out = EditableImage::write(image.pixels, dir.file(u"upright.png"_qs), ImageType::png, 0.9,
                                                 image.properties.metadata);
        EXPECT_EQ(vipsField(out, u"width"_qs), u"40"_qs);
        // x = 20 is the middle column. y = 5 lies in the upper 30 rows and y = 55 in the lower 30,
        // so a turn the wrong way would swap the two colours and a missing turn would already fail
        // the width.
        EXPECT_EQ(pixelAt(out, 20, 5), u"255 255 255"_qs);
        EXPECT_EQ(pixelAt(out, 20, 55), u"0 0 0"_qs);
        // Writing takes a new name when the wanted one exists, so without this the next pass would
        // end up in a numbered file beside this one.
        QFile::remove(out);
    }
}

TEST(EditableImage, WritesMetadataUprightOrNotAtAll)
{
    TempDir dir;
    const EditableImage image = EditableImage::load(rotatedPhoto(dir));
    // TIFF: libvips writes XMP; the EXIF and GPS directories are added to
    // its file, in its byte order (exiftool wrote the block big-endian).
    for (ImageType type : {ImageType::jpeg, ImageType::png, ImageType::heic, ImageType::avif, ImageType::tiff}) {
        SCOPED_TRACE(ImageTypes::mimeName(type).toStdString());
        const QString name = u"kept." + image.pathExtension(type);
        const QString kept = EditableImage::write(image.pixels, dir.file(name), type, 0.9, image.properties.metadata);
        EXPECT_EQ(vipsField(kept, u"width"_qs), u"40"_qs);
        // Only the first channel is compared, and loosely, because several of these types are
        // lossy and need not give back exactly 255.
        EXPECT_EQ(pixelAt(kept, 20, 5).section(u' ', 0, 0).toInt() > 200, true);
        EXPECT_EQ(exifValue(kept, u"Model"_qs), u"EOS R5"_qs);
        EXPECT_EQ(exifValue(kept, u"Make"_qs), u"Canon"_qs);
        EXPECT_EQ(exifValue(kept, u"GPSLatitude"_qs).left(5), u"48.85"_qs);
        EXPECT_EQ(exifValue(kept, u"DateTimeOriginal"_qs), u"2024:05:01 10:00:00"_qs);
        // The pixels written are already upright, so both orientation tags must now say 1. A 6
        // left in either one would make a viewer turn the picture again.
        EXPECT_EQ(exifValue(kept, u"IFD0:Orientation"_qs), u"1"_qs);
        EXPECT_EQ(exifValue(kept, u"XMP-tiff:Orientation"_qs), u"1"_qs);
        EXPECT_EQ(exifValue(kept, u"XMP:Creator"_qs), u"Someone"_qs);

        // The empty last argument is what asks for no metadata. The same pixels are used as for
        // the kept file, so only that argument can account for the difference in tags.
        const QString dropped =
            EditableImage::write(image.pixels, dir.file(u"dropped." + image.pathExtension(type)), type, 0.9, {});
        EXPECT_EQ(exifValue(dropped, u"Make"_qs), QString());
        EXPECT_EQ(exifValue(dropped, u"GPSLatitude"_qs), QString());
        EXPECT_EQ(exifValue(dropped, u"DateTimeOriginal"_qs), QString());
        EXPECT_EQ(exifValue(dropped, u"XMP:Creator"_qs), QString());
        // Upright either way: no orientation but 1 is left to turn it again.
        const QString orientation = exifValue(dropped, u"Orientation"_qs);
        EXPECT_TRUE(orientation.isEmpty() || orientation == u"1") << orientation.toStdString();
    }

    // The memory path of TIFF carries them the same way.
    const QString encoded =
        dir.write(u"encoded.tiff"_qs, EditableImage::encode(image.pixels, ImageType::tiff, 0.9,
                                                            image.properties.metadata, u"encoded.tiff"_qs));
    // Upright height, as from the file path: encode gets the same pixels and metadata and must not
    // fall back to the stored 40.
    EXPECT_EQ(vipsField(encoded, u"height"_qs), u"60"_qs);
    EXPECT_EQ(exifValue(encoded, u"Make"_qs), u"Canon"_qs);
    EXPECT_EQ(exifValue(encoded, u"DateTimeOriginal"_qs), u"2024:05:01 10:00:00"_qs);
    EXPECT_EQ(exifValue(encoded, u"IFD0:Orientation"_qs), u"1"_qs);
    // exiftool finds nothing wrong with the directories themselves (it may
    // still find the camera's JPEG-only tags out of place in a TIFF).
    const QStringList warnings =
        toolLines(u"/usr/bin/exiftool"_qs, {u"-validate"_qs, u"-warning"_qs, u"-a"_qs, u"-s3"_qs, encoded});
    for (const QString &line : warnings) {
        EXPECT_FALSE(line.contains(u"offset"_qs, Qt::CaseInsensitive) || line.contains(u"Bad"_qs)
                     || line.contains(u"sequence"_qs) || line.contains(u"Error"_qs))
            << line.toStdString();
    }
}

TEST(EditableImage, TransparencyIsKeptOrFlattenedOnWhite)
{
    TempDir dir;
    const EditableImage image = EditableImage::load(transparentPNG(dir));
    EXPECT_TRUE(image.properties.hasAlpha);
    // hasAlpha says that the channel exists, isTransparent that some of it shows. Here both hold;
    // TransparencyTest has a picture where only the first does.
    EXPECT_TRUE(image.isTransparent());

    struct Case
    {
        ImageType type;
        QString extension;
        QString bands;
    };
    // The band count tells the two outcomes apart: 3 means the alpha was flattened away, 4 means
    // it was kept.
    const Case cases[] = {
        {ImageType::jpeg, u"jpg"_qs, u"3"_qs},  {ImageType::png, u"png"_qs, u"4"_qs},
        {ImageType::tiff, u"tiff"_qs, u"4"_qs}, {ImageType::heic, u"heic"_qs, u"4"_qs},
        {ImageType::avif, u"avif"_qs, u"4"_qs}, {ImageType::gif, u"gif"_qs, u"4"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension.toStdString());
        const QString out = EditableImage::write(image.pixels, dir.file(u"out." + c.extension), c.type, 0.9, {});
        EXPECT_EQ(vipsField(out, u"bands"_qs), c.bands);
        if (c.bands == u"3") {
            // The point (35, 15) is in the clear half, whose edge is at x = 20. In a JPEG it
            // belongs to a block that starts at x = 32, beyond the blocks the edge runs through,
            // so exact white can be asked for even of a lossy type.
            EXPECT_EQ(pixelAt(out, 35, 15), u"255 255 255"_qs);
        } else {
            // Alpha is the last number of the pixel. The colour under a clear pixel is left
            // unchecked, since it is not visible and the types differ in how exactly they keep it.
            EXPECT_EQ(pixelAt(out, 35, 15).split(u' ').last(), u"0"_qs);
            EXPECT_EQ(pixelAt(out, 5, 15).split(u' ').last(), u"255"_qs);
        }
    }
    // BMP has no alpha: white where the picture was clear.
    const QString bmp = EditableImage::write(image.pixels, dir.file(u"out.bmp"_qs), ImageType::bmp, 0.9, {});
    const QImage read(bmp);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.pixelColor(35, 15), QColor(Qt::white));
    // The opaque half must come out as pure red, which also shows that the channels were put in
    // the order a BMP wants.
    EXPECT_EQ(read.pixelColor(5, 15), QColor(Qt::red));
}

TEST(EditableImage, TransparencyTest)
{
    TempDir dir;
    // An alpha channel that is opaque everywhere; no alpha channel at all.
    const QString opaque = dir.file(u"opaque.png"_qs);
    vips({u"black"_qs, dir.file(u"o.v"_qs), u"20"_qs, u"20"_qs, u"--bands"_qs, u"3"_qs});
    // The constant 255 becomes the fourth band of a three-band picture, which gives an alpha
    // channel without a single clear pixel.
    vips({u"bandjoin_const"_qs, dir.file(u"o.v"_qs), opaque, u"255"_qs});
    EXPECT_TRUE(EditableImage::load(opaque).properties.hasAlpha);
    EXPECT_FALSE(EditableImage::load(opaque).isTransparent());
    EXPECT_FALSE(EditableImage::load(halves(dir, u"rgb.png"_qs, 20, 20)).isTransparent());
    // One clear pixel in 3000 × 10 is blended away at 1024 across.
    const QString wide = dir.file(u"wide.v"_qs);
    vips({u"black"_qs, dir.file(u"w.v"_qs), u"3000"_qs, u"10"_qs, u"--bands"_qs, u"3"_qs});
    vips({u"bandjoin_const"_qs, dir.file(u"w.v"_qs), wide, u"255"_qs});
    // Alpha 254 is one step short of opaque. One pixel at 1024 across stands for about 2.9 × 2.9
    // source pixels, so the missing step shrinks to about 0.1 and rounds back to 255. The exact
    // answer would be "transparent"; the test fixes the cheaper one that is accepted.
    vips({u"draw_rect"_qs, wide, u"0 0 0 254"_qs, u"1500"_qs, u"5"_qs, u"1"_qs, u"1"_qs});
    vips({u"copy"_qs, wide, dir.file(u"wide.png"_qs)});
    EXPECT_FALSE(EditableImage::load(dir.file(u"wide.png"_qs)).isTransparent());
}

TEST(EditableImage, SixteenBitWithAProfile)
{
    TempDir dir;
    const QString base = halves(dir, u"base.v"_qs, 40, 30);
    const QString tiff = dir.file(u"deep.tif"_qs);
    // Converts the 8-bit sRGB halves to the P3 profile at 16 bits, which gives a file with both a
    // deep format and a profile that is not sRGB.
    vips({u"icc_transform"_qs, base, tiff, u"p3"_qs, u"--input-profile"_qs, u"srgb"_qs, u"--depth"_qs, u"16"_qs});
    // Checks the fixture itself: with an 8-bit file the checks below would say nothing about deep
    // pictures.
    ASSERT_TRUE(vipsField(tiff, u"format"_qs).contains(u"USHORT"_qs));

    const EditableImage image = EditableImage::load(tiff);
    EXPECT_EQ(image.type, ImageType::tiff);
    EXPECT_EQ(image.properties.bitsPerChannel, 16);
    EXPECT_FALSE(image.properties.profileName.isEmpty());
    EXPECT_FALSE(image.pixels.iccProfile().isEmpty());

    // The profile travels with the pixels, with or without metadata.
    for (ImageType type : {ImageType::png, ImageType::jpeg, ImageType::tiff}) {
        const QString out =
            EditableImage::write(image.pixels, dir.file(u"out." + image.pathExtension(type)), type, 0.9, {});
        // The stored numbers are P3 values and mean other colours without their profile. It
        // therefore belongs to the pixels and has to be in the file even though the metadata
        // argument is empty.
        EXPECT_TRUE(vipsFields(out).contains(u"icc-profile-data"_qs)) << out.toStdString();
    }
    // Read back as sRGB: the white half stays white.
    const QImage q = image.pixels.toQImage();
    ASSERT_FALSE(q.isNull());
    // The 16 bits become 8 on the way to a QImage, and without alpha the format is the three-byte
    // one. (5, 5) is in the white left half, x below 20.
    EXPECT_EQ(q.format(), QImage::Format_RGB888);
    EXPECT_EQ(q.pixelColor(5, 5), QColor(Qt::white));
}

TEST(EditableImage, ReadsEachKind)
{
    TempDir dir;
    const QString png = halves(dir, u"k.png"_qs, 40, 30);
    struct Case
    {
        QString name;
        ImageType type;
    };
    const Case cases[] = {{u"k.jpg"_qs, ImageType::jpeg},  {u"k.png"_qs, ImageType::png},
                          {u"k.tif"_qs, ImageType::tiff},  {u"k.webp"_qs, ImageType::webp},
                          {u"k.heic"_qs, ImageType::heic}, {u"k.avif"_qs, ImageType::avif},
                          {u"k.gif"_qs, ImageType::gif}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.file(c.name);
        // The PNG is the source of the copies and is already in place; copying it would read and
        // write one file at the same time. For the others vips chooses the format by the
        // extension.
        if (c.name != u"k.png")
            vips({u"copy"_qs, png, path});
        const EditableImage image = EditableImage::load(path);
        EXPECT_EQ(image.type, c.type);
        EXPECT_EQ(image.pixels.width(), 40);
        EXPECT_EQ(image.pixels.height(), 30);
    }

    // An animated GIF gives its first frame.
    const QString gif = dir.file(u"anim.gif"_qs);
    // ffmpeg's test pattern at 5 frames a second, cut off after three frames. libvips lays the
    // frames of an animation one below the other when it loads them all, so a height of 90 instead
    // of 30 would mean that more than the first was read.
    toolLines(u"/usr/bin/ffmpeg"_qs, {u"-loglevel"_qs, u"error"_qs, u"-f"_qs, u"lavfi"_qs, u"-i"_qs,
                                      u"testsrc=size=40x30:rate=5"_qs, u"-frames:v"_qs, u"3"_qs, gif});
    const EditableImage animated = EditableImage::load(gif);
    EXPECT_EQ(animated.type, ImageType::gif);
    EXPECT_EQ(animated.pixels.width(), 40);
    EXPECT_EQ(animated.pixels.height(), 30);

    // A Windows bitmap comes through Qt's reader at its own size.
    QImage bitmap(33, 7, QImage::Format_RGB32);
    bitmap.fill(Qt::blue);
    ASSERT_TRUE(bitmap.save(dir.file(u"b.bmp"_qs)));
    const EditableImage bmp = EditableImage::load(dir.file(u"b.bmp"_qs));
    EXPECT_EQ(bmp.type, ImageType::bmp);
    EXPECT_EQ(bmp.pixels.width(), 33);
    EXPECT_EQ(bmp.pixels.height(), 7);
}

TEST(EditableImage, VectorPicturesAreDrawnBetween1024And4096Pixels)
{
    TempDir dir;
    struct Case
    {
        QSize points;
        QSize pixels;
    };
    // The longer side decides. 500 is raised to 1024, and 300 × 1024 / 500 = 614.4 gives 614. 8000
    // is lowered to 4096, which halves the picture nearly and takes 2000 to 1024. 2000 lies
    // between the limits and keeps its size.
    const Case cases[] = {{{500, 300}, {1024, 614}}, {{8000, 2000}, {4096, 1024}}, {{2000, 1500}, {2000, 1500}}};
    for (const Case &c : cases) {
        const QString svg = dir.write(u"v.svg"_qs, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                                  "width=\"%1\" height=\"%2\"><rect width=\"100%\" "
                                                                  "height=\"100%\" fill=\"red\"/></svg>")
                                                       .arg(c.points.width())
                                                       .arg(c.points.height())
                                                       .toUtf8());
        const EditableImage image = EditableImage::load(svg);
        EXPECT_EQ(QSize(image.pixels.width(), image.pixels.height()), c.pixels);
        EXPECT_EQ(image.type, ImageType::other);
        EXPECT_EQ(image.typeName, u"image/svg+xml"_qs);
        // A drawing has no stored pixels, so the properties report 0 and the size it was drawn at
        // is found only in `pixels`.
        EXPECT_EQ(image.properties.pixelWidth, 0);
        EXPECT_TRUE(image.properties.metadata.isEmpty());
        // `other` is this file's own type, so its own extension is kept. For a source of a known
        // type the same argument gives "png", as the PathExtensions test shows.
        EXPECT_EQ(image.pathExtension(image.type), u"svg"_qs);
    }
}

TEST(EditableImage, HostileFilesFailReadablyAndFast)
{
    TempDir dir;
    // Claims 100,000 × 100,000: refused from the header, nothing allocated.
    const QString bomb = dir.write(u"bomb.png"_qs, pngClaiming(100000, 100000));
    QElapsedTimer timer;
    timer.start();
    for (Access access : {Access::decoded, Access::once}) {
        // The loaded image is dropped at once; only the error counts. The message is compared
        // whole, with its digit grouping and typographic quotes, because it is what the user
        // reads.
        const auto error = readError([&] { EditableImage::load(bomb, access); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(),
                  u"“bomb.png” is too large to open: 100,000 × 100,000 pixels, more than 268 megapixels."_qs);
    }
    // A generous bound for both loads together. It is there to notice work in proportion to the
    // claimed ten thousand million pixels, not to measure speed.
    EXPECT_LT(timer.elapsed(), 10000);

    const QString fifo = dir.file(u"pipe.jpg"_qs);
    // Opening a pipe for reading waits for a writer and none ever comes. A load that opened it
    // like an ordinary file would hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(dir.file(u"folder.png"_qs));
    const QByteArray jpeg = readAll(halves(dir, u"whole.jpg"_qs, 64, 64));
    // Each name stops a reader at a different point: no bytes, bytes of no picture, a JPEG cut
    // inside its headers, a PNG of signature (8 bytes) and header chunk (25) without pixel data,
    // then a pipe, a folder and a name that does not exist. All of them must end in the same kind
    // of error.
    const QString names[] = {
        dir.write(u"empty.png"_qs, {}),
        dir.write(u"text.jpg"_qs, "not a picture at all"),
        dir.write(u"head.jpg"_qs, jpeg.left(40)),
        dir.write(u"header-only.png"_qs, pngClaiming(10, 10).left(33)),
        fifo,
        dir.file(u"folder.png"_qs),
        dir.file(u"missing.png"_qs),
    };
    for (const QString &path : names) {
        SCOPED_TRACE(path.toStdString());
        const auto error = readError([&] { EditableImage::load(path); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), EditableImageError::Kind::Unreadable);
        EXPECT_EQ(error->path(), path);
        // A window's load too (it opens a turned JPEG before libvips reads it).
        const auto previewed = readError([&] { EditableImage::loadPreviewed(path, 400); });
        ASSERT_TRUE(previewed);
        EXPECT_EQ(previewed->kind(), EditableImageError::Kind::Unreadable);
    }
}

TEST(EditableImage, PicturesPastThePixelLimitSayTheyAreTooLarge)
{
    // A 400-megapixel photo, and pictures just past and at the limit, told
    // from their headers: refused as too large, naming the size, for every
    // way of loading, before any pixel is decoded.
    TempDir dir;
    struct Case
    {
        QString name;
        QByteArray bytes;
        QString text; // empty: loads
    };
    // The limit is 16,384 × 16,384 = 268,435,456 pixels. 65,000 × 4,200 is 273,000,000, so a long
    // narrow picture counts by its area and not by its sides. 16,385 × 16,384 is 268,451,840, a
    // single column too many.
    const Case cases[] = {
        {u"photo.jpg"_qs, jpegClaiming(20000, 20000),
         u"“photo.jpg” is too large to open: 20,000 × 20,000 pixels, more than 268 megapixels."_qs},
        {u"wide.jpg"_qs, jpegClaiming(65000, 4200),
         u"“wide.jpg” is too large to open: 65,000 × 4,200 pixels, more than 268 megapixels."_qs},
        {u"flat.png"_qs, pngClaiming(16385, 16384),
         u"“flat.png” is too large to open: 16,385 × 16,384 pixels, more than 268 megapixels."_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = dir.write(c.name, c.bytes);
        // Even `header`, which is not after any pixels, has to refuse, so that a caller learns of
        // the size at the first look at the file.
        for (Access access : {Access::header, Access::decoded, Access::once, Access::deferred}) {
            const auto error = readError([&] { EditableImage::load(path, access); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), EditableImageError::Kind::TooLarge);
            EXPECT_EQ(error->description(), c.text);
            EXPECT_EQ(error->failedFile(), path);
        }
        const auto previewed = readError([&] { EditableImage::loadPreviewed(path, 400); });
        ASSERT_TRUE(previewed);
        EXPECT_EQ(previewed->description(), c.text);
    }
    // At the limit the header passes.
    const QString edge = dir.write(u"edge.jpg"_qs, jpegClaiming(16384, 16384));
    // Exactly 16,384 squared is still allowed. Only the header is loaded, since these bytes merely
    // claim the size and decoding them would be a different test.
    EXPECT_EQ(readError([&] { EditableImage::load(edge, Access::header); }), std::nullopt);
}

TEST(EditableImage, BrokenPixelsOfAOneTimeLoadBlameTheSource)
{
    TempDir dir;
    const QString broken = dir.write(u"broken.tif"_qs, tiffWithoutItsStrip());
    // The default access decodes while loading, so the missing strip is noticed here and no image
    // comes back.
    EXPECT_EQ(readError([&] { EditableImage::load(broken); })->kind(), EditableImageError::Kind::Unreadable);

    for (Access access : {Access::once, Access::deferred}) {
        for (ImageType type : {ImageType::jpeg, ImageType::bmp, ImageType::heic}) {
            // Loaded anew for every type, because pixels opened with `once` are good for one
            // reading. The load succeeds and knows the width of 16: the header is whole, and the
            // damage waits until the write pulls the pixels.
            const EditableImage image = EditableImage::load(broken, access);
            EXPECT_EQ(image.pixels.width(), 16);
            const auto error = readError(
                [&] { EditableImage::write(image.pixels, dir.file(u"out.pic"_qs), type, 0.9, std::nullopt); });
            ASSERT_TRUE(error);
            // The failure appears in the middle of a write, yet the error has to name the file
            // read and not `out.pic`. Otherwise the user would look for the fault in the
            // destination.
            EXPECT_EQ(error->kind(), EditableImageError::Kind::Unreadable);
            EXPECT_EQ(error->path(), broken);
        }
    }
    // None of the six failed writes may leave a file, finished or partial. This has to come before
    // the next fixtures are made, as they add files of their own to the folder.
    EXPECT_EQ(dir.entries(), QStringList{u"broken.tif"_qs});
    EXPECT_FALSE(EditableImage::decodes(broken));
    EXPECT_TRUE(EditableImage::decodes(halves(dir, u"whole.png"_qs, 30, 20)));

    // A truncated picture is damaged: its missing part would come out black.
    const QByteArray png = readAll(halves(dir, u"long.png[compression=0]"_qs, 300, 200));
    const QString cut = dir.write(u"cut.png"_qs, png.left(png.size() / 2));
    EXPECT_FALSE(EditableImage::decodes(cut));
    EXPECT_EQ(readError([&] { EditableImage::load(cut); })->kind(), EditableImageError::Kind::Unreadable);
}

TEST(EditableImage, PreviewedLoadsAreUprightReducedAndDecodeTheRestLater)
{
    TempDir dir;
    // Stored 60 × 40 turned a quarter: upright 40 × 60 with the white half on top.
    const EditableImage image = EditableImage::loadPreviewed(rotatedPhoto(dir), 30);
    // 30 bounds the longer side after turning: 40 × 60 is halved to 20 × 30. Measured on the
    // stored 60 × 40 it would have been 30 × 20.
    EXPECT_EQ(QSize(image.preview.width(), image.preview.height()), QSize(20, 30));
    const QImage preview = image.preview.toQImage();
    // Row 3 is well inside the white upper half and row 27 inside the black lower one. The loose
    // bounds leave room for JPEG loss and for the blending that reduction brings.
    EXPECT_GT(qGray(preview.pixel(10, 3)), 200);
    EXPECT_LT(qGray(preview.pixel(10, 27)), 50);
    // The thumbnail comes from the preview and is never larger.
    EXPECT_EQ(image.thumbnail(160).vips(), image.preview.vips());
    EXPECT_EQ(image.thumbnail(15).height(), 15);
    // The deferred pixels are the full picture, upright, read as often as wanted.
    EXPECT_EQ(QSize(image.pixels.width(), image.pixels.height()), QSize(40, 60));
    // Twice, because deferred pixels must survive a complete reading. Pixels that can only be
    // streamed once would pass the first round and fail the second.
    for (int i = 0; i < 2; ++i) {
        const QString out = EditableImage::write(image.pixels, dir.file(u"full.png"_qs), ImageType::png, 0.9, {});
        EXPECT_EQ(pixelAt(out, 20, 5), u"255 255 255"_qs);
        EXPECT_EQ(pixelAt(out, 20, 55), u"0 0 0"_qs);
        QFile::remove(out);
    }

    // Making the preview reads the whole file: damage shows here.
    const QByteArray png = readAll(halves(dir, u"long.png[compression=0]"_qs, 300, 200));
    // The high quality and the larger size give the JPEG enough data for the cut to fall among its
    // pixels and not in its headers.
    const QByteArray jpeg = readAll(halves(dir, u"long.jpg[Q=95]"_qs, 600, 400));
    const QString damaged[] = {
        dir.write(u"cut.png"_qs, png.left(png.size() / 2)),
        dir.write(u"cut.jpg"_qs, jpeg.left(jpeg.size() / 2)),
        dir.write(u"broken.tif"_qs, tiffWithoutItsStrip()),
    };
    for (const QString &path : damaged) {
        SCOPED_TRACE(path.toStdString());
        const auto error = readError([&] { EditableImage::loadPreviewed(path, 64); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), EditableImageError::Kind::Unreadable);
        EXPECT_EQ(error->path(), path);
    }
}

// Deferred pixels are the file as it was opened, whatever happens to its name
// before their first read (a tool window's save comes long after its preview).
TEST(EditableImage, DeferredPixelsOutliveTheFilesName)
{
    struct Case
    {
        const char *name;
        // Returns void because the ASSERT macros used inside leave their function with a plain
        // `return`. One that fails ends only this function; the test goes on and is reported as
        // failed.
        std::function<void(const TempDir &, const QString &)> change;
    };
    const Case cases[] = {
        {"folder moved",
         [](const TempDir &dir, const QString &) { ASSERT_TRUE(QDir(dir.path()).rename("in", "out")); }},
        {"file removed", [](const TempDir &, const QString &path) { ASSERT_TRUE(QFile::remove(path)); }},
        {"file replaced",
         [](const TempDir &dir, const QString &path) {
             // The replacement is stored 60 × 40 with no orientation tag, so it would load as 60 ×
             // 40. The size alone then tells which file the deferred pixels came from.
             const QString other = halves(dir, u"other.jpg"_qs, 60, 40);
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(other, path));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkdir("in"));
        const QString path = dir.file(u"in/rotated.jpg"_qs);
        ASSERT_TRUE(QFile::rename(rotatedPhoto(dir), path));
        // The order is the point here: the preview is made while the file is still in place, then
        // the name changes, and only afterwards are the full pixels read for the first time.
        const EditableImage image = EditableImage::loadPreviewed(path, 30);
        c.change(dir, path);
        // Another thread's stopped work left its error in libvips' buffer
        // while these pixels were read: not their source's failure.
        vips_error("test", "%s", "killed for image");
        EXPECT_NO_THROW(EditableImage::confirmRead(image.pixels));
        // Upright 40 × 60, white on top, as loaded; not the other picture's 60 × 40.
        ASSERT_EQ(QSize(image.pixels.width(), image.pixels.height()), QSize(40, 60));
        const QString out = EditableImage::write(image.pixels, dir.file(u"full.png"_qs), ImageType::png, 0.9, {});
        EXPECT_EQ(pixelAt(out, 20, 5), u"255 255 255"_qs);
        EXPECT_EQ(pixelAt(out, 20, 55), u"0 0 0"_qs);
    }
    // Pixels read by the source's name are blamed on it once it is gone.
    TempDir dir;
    const QString path = halves(dir, u"gone.jpg"_qs, 30, 20);
    const EditableImage once = EditableImage::load(path, EditableImage::Access::once);
    ASSERT_TRUE(QFile::remove(path));
    // The same kind of entry as above, but now the source can no longer be found under its name,
    // and confirmRead has to throw. The two checks together show that the entry alone does not
    // decide.
    vips_error("test", "%s", "read failed");
    EXPECT_THROW(EditableImage::confirmRead(once.pixels), EditableImageError);
}
TEST(EditableImage, WritingNeverReplacesAndLeavesNothingOnFailure)
{
    TempDir dir;
    const EditableImage image = EditableImage::load(halves(dir, u"a.png"_qs, 20, 10));
    const QString taken = dir.write(u"out.jpg"_qs, "earlier");
    const QString written = EditableImage::write(image.pixels, taken, ImageType::jpeg, 0.9, {});
    // A name already taken is not an error: the number goes before the extension and the name
    // really used is returned. Callers have to go on with the returned path, not with the one they
    // asked for.
    EXPECT_EQ(written, dir.file(u"out 2.jpg"_qs));
    EXPECT_EQ(readAll(taken), QByteArray("earlier"));

    // A folder that is gone: refused before anything is made.
    try {
        // Caught by hand, since this is a SaveError, which readError would let through. The
        // error's name is the missing folder, not the file that was to go into it.
        EditableImage::write(image.pixels, dir.file(u"gone/out.png"_qs), ImageType::png, 0.9, {});
        FAIL() << "written";
    } catch (const SaveError &error) {
        EXPECT_EQ(error.kind(), SaveError::Kind::FolderMissing);
        EXPECT_EQ(error.name(), u"gone"_qs);
    }
    // WebP is not the image model's to write.
    EXPECT_FALSE(EditableImage::isWritable(ImageType::webp));
    EXPECT_TRUE(readError([&] { EditableImage::write(image.pixels, dir.file(u"x.webp"_qs), ImageType::webp, 1, {}); }));
    // A stop asked before the write.
    std::stop_source stop;
    // Nothing has been written when the stop is already known, so Cancelled must come without
    // `c.png` ever appearing.
    stop.request_stop();
    EXPECT_THROW(EditableImage::write(image.pixels, dir.file(u"c.png"_qs), ImageType::png, 0.9, {}, stop.get_token()),
                 Cancelled);
    // The complete folder is compared, which also catches temporary files under names nobody
    // expects. The `.v` file is left by the fixture; neither `gone`, `x.webp` nor `c.png` may be
    // in the list.
    EXPECT_EQ(dir.entries(), (QStringList{u"a.png"_qs, u"halves-20x10-3.v"_qs, u"out 2.jpg"_qs, u"out.jpg"_qs}));
}

TEST(EditableImage, AStopDuringALargeWriteEndsItAndLeavesNothing)
{
    TempDir dir;
    const QString noise = dir.file(u"noise.v"_qs);
    // Noise hardly compresses, so six million pixels of it keep an encoder busy long enough for a
    // stop to arrive while it is at work.
    vips({u"gaussnoise"_qs, noise, u"3000"_qs, u"2000"_qs});
    const QString big = dir.file(u"big.tif"_qs);
    vips({u"cast"_qs, noise, big, u"uchar"_qs});
    // Removed so that `big.tif` is the only entry left, as the check after each write expects.
    QFile::remove(noise);
    struct Case
    {
        ImageType type;
        double stopAt;
    };
    // Stopped as soon as the first pixels are through, or late (GIF: in the
    // remap after decoding).
    const Case cases[] = {
        {ImageType::png, 0}, {ImageType::bmp, 0}, {ImageType::avif, 0}, {ImageType::gif, 0}, {ImageType::gif, 0.75}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " at " << c.stopAt);
        const ImageType type = c.type;
        // With `once` the decoding takes place inside the write, so the stop has to reach reading
        // and encoding alike.
        const EditableImage image = EditableImage::load(big, Access::once);
        std::stop_source stop;
        // Called from within the write it is meant to end. It holds `stop` and `c` by reference,
        // and both outlive the call. Later reports may ask again, which changes nothing once a
        // stop has been requested.
        const Progress progress = [&](double done) {
            if (done >= c.stopAt)
                stop.request_stop();
        };
        EXPECT_THROW(
            EditableImage::write(image.pixels, dir.file(u"big.out"_qs), type, 0.9, {}, stop.get_token(), progress),
            Cancelled);
        EXPECT_EQ(dir.entries(), QStringList{u"big.tif"_qs});
    }
}

TEST(EditableImage, PathExtensions)
{
    TempDir dir;
    const QString jpeg = halves(dir, u"photo.JPEG"_qs, 8, 8);
    const EditableImage image = EditableImage::load(jpeg);
    // The source's own spelling is kept for its own type, so a photo saved again as a JPEG does
    // not change from "JPEG" to "jpg". For another type the usual extension is given.
    EXPECT_EQ(image.pathExtension(ImageType::jpeg), u"JPEG"_qs);
    EXPECT_EQ(image.pathExtension(ImageType::png), u"png"_qs);
    EXPECT_EQ(image.pathExtension(ImageType::tiff), u"tiff"_qs);
    EXPECT_EQ(image.pathExtension(ImageType::other), u"png"_qs);

    const EditableImage png = EditableImage::load(halves(dir, u"p.png"_qs, 8, 8));
    EXPECT_EQ(png.pathExtension(ImageType::jpeg), u"jpg"_qs);

    const QString bare = dir.file(u"noextension"_qs);
    // The content makes it a JPEG even without an extension. There is then no spelling to keep,
    // and the usual "jpg" takes its place.
    ASSERT_TRUE(QFile::copy(jpeg, bare));
    EXPECT_EQ(EditableImage::load(bare).pathExtension(ImageType::jpeg), u"jpg"_qs);
}

TEST(EditableImage, Thumbnails)
{
    struct Case
    {
        QSize size;
        int max;
        QSize expected;
    };
    // 160 / 4000 is 0.04, which takes 3000 to 120. The same factor takes 10 to 0.4, where the side
    // is held at 1 so that the picture does not vanish. 100 × 80 already fits and is not enlarged.
    const Case cases[] = {{{4000, 3000}, 160, {160, 120}},
                          {{4000, 10}, 160, {160, 1}},
                          {{100, 80}, 160, {100, 80}},
                          {{10, 4000}, 160, {1, 160}}};
    for (const Case &c : cases) {
        QImage q(c.size, QImage::Format_RGB888);
        q.fill(Qt::green);
        // Only the pixels are set, without a file or a preview, so the thumbnail has to be made
        // from `pixels` here. The deferred test covers the way through the preview.
        EditableImage image;
        image.pixels = ImagePixels::fromQImage(q);
        const ImagePixels thumbnail = image.thumbnail(c.max);
        EXPECT_EQ(QSize(thumbnail.width(), thumbnail.height()), c.expected);
        if (c.expected == c.size) {
            EXPECT_EQ(thumbnail.vips(), image.pixels.vips()); // the same pixels, not a copy
        }
    }
}

TEST(EditableImage, QImageRoundTrip)
{
    QImage q(7, 5, QImage::Format_ARGB32);
    q.fill(QColor(10, 20, 30, 128));
    // The last pixel of the last row differs from the rest, and its channels differ from one
    // another. A wrong row length or swapped channels would therefore show.
    q.setPixelColor(6, 4, QColor(200, 100, 50, 255));
    q.setDotsPerMeterX(11811); // 300 dpi
    q.setDotsPerMeterY(11811);
    const ImagePixels pixels = ImagePixels::fromQImage(q);
    EXPECT_TRUE(pixels.hasAlpha());
    // 11,811 dots a metre × 0.0254 is 299.9994 dots an inch. QImage keeps whole dots per metre, so
    // exactly 300 cannot be expected.
    EXPECT_NEAR(pixels.dpiX(), 300, 0.1);
    const QImage back = pixels.toQImage();
    EXPECT_EQ(back.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(back.pixelColor(0, 0), QColor(10, 20, 30, 128));
    EXPECT_EQ(back.pixelColor(6, 4), QColor(200, 100, 50, 255));

    // Flattened on white keeps no alpha; the opaque pixel is unchanged.
    const auto flat = EditableImage::flattened(pixels);
    ASSERT_TRUE(flat);
    EXPECT_FALSE(flat->hasAlpha());
    EXPECT_EQ(flat->toQImage().pixelColor(6, 4), QColor(200, 100, 50));
    const QColor blended = flat->toQImage().pixelColor(0, 0);
    // 128 of 255 is about half: 10 × 0.502 + 255 × 0.498 gives about 132. The tolerance allows for
    // the different ways of rounding.
    EXPECT_NEAR(blended.red(), 133, 2);
}

TEST(EditableImage, EncodesToMemory)
{
    TempDir dir;
    const EditableImage image = EditableImage::load(halves(dir, u"a.png"_qs, 9, 5));
    EXPECT_TRUE(EditableImage::encode(image.pixels, ImageType::png, 0.9, {}, u"x.png"_qs).startsWith("\x89PNG"));
    // The first bytes identify the type: 0x89 and "PNG", or the JPEG start marker.
    EXPECT_TRUE(EditableImage::encode(image.pixels, ImageType::jpeg, 0.9, {}, u"x.jpg"_qs).startsWith("\xFF\xD8"));
    const QByteArray bmp = EditableImage::encode(image.pixels, ImageType::bmp, 0.9, {}, u"x.bmp"_qs);
    // 9 pixels of 3 bytes padded to 28 bytes a row.
    EXPECT_EQ(bmp.size(), 54 + 28 * 5);
    QImage read;
    ASSERT_TRUE(read.loadFromData(bmp, "BMP"));
    EXPECT_EQ(read.size(), QSize(9, 5));
    EXPECT_EQ(read.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(read.pixelColor(8, 4), QColor(Qt::black));
}

// Mean absolute difference per channel of two pictures of the same size, as
// vips measures it; with a blur of the difference first (`sigma` > 0), what
// remains is error over areas, as banding makes and dithering does not.
static double meanError(TempDir &dir, const QString &a, const QString &b, double sigma = 0)
{
    const QString rgb = dir.file(u"rgb.v"_qs), difference = dir.file(u"d.v"_qs), blurred = dir.file(u"db.v"_qs),
                  magnitude = dir.file(u"m.v"_qs);
    // Keeps the first three bands only: a GIF may be loaded with an alpha band, and the difference
    // needs as many bands as `b` has.
    vips({u"extract_band"_qs, a, rgb, u"0"_qs, u"--n"_qs, u"3"_qs});
    // The difference keeps its sign, which the blur depends on. Neighbours that are off by +10 and
    // -10, as dithering leaves them, average to about 0, while a band that is off by +10
    // throughout stays at 10.
    vips({u"subtract"_qs, rgb, b, difference});
    if (sigma > 0)
        vips({u"gaussblur"_qs, difference, blurred, QString::number(sigma)});
    // Only now is the sign dropped. Done before the blur, it would turn the +10 and -10 into 10
    // and 10, and dithering would count as much as banding.
    vips({u"abs"_qs, sigma > 0 ? blurred : difference, magnitude});
    const QStringList out = vips({u"avg"_qs, magnitude});
    // -1 stands for a vips call that printed nothing. No true mean can be negative, so the
    // callers' comparisons with 0 find it.
    return out.isEmpty() ? -1 : out.first().toDouble();
}

TEST(EditableImage, GifColoursAreAsCloseAsTheLibrarySaver)
{
    TempDir dir;
    // Smooth gradients in every channel (where banding shows) and noise.
    struct Case
    {
        QString name;
        QStringList make; // one band of about -1…1; the path goes second, the seed last
    };
    const Case cases[] = {
        {u"smooth"_qs, {u"perlin"_qs, u"700"_qs, u"500"_qs, u"--cell-size"_qs, u"150"_qs, u"--seed"_qs}},
        {u"noise"_qs,
         {u"gaussnoise"_qs, u"700"_qs, u"500"_qs, u"--sigma"_qs, u"0.5"_qs, u"--mean"_qs, u"0"_qs, u"--seed"_qs}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QStringList bands;
        // A seed for each channel makes the three bands independent. One shared band would give
        // little more than shades of a single colour, which a palette covers easily.
        for (int seed = 1; seed <= 3; ++seed) {
            bands.append(dir.file(c.name + QString::number(seed) + u".v"));
            QStringList make = c.make;
            // Position 1 is behind the operation's name, where vips wants its output, and the seed
            // completes the trailing option: `perlin <path> 700 500 --cell-size 150 --seed 1`.
            make.insert(1, bands.last());
            make.append(QString::number(seed));
            vips(make);
        }
        const QString joined = dir.file(c.name + u".v"), scaled = dir.file(c.name + u"-scaled.v");
        vips({u"bandjoin"_qs, bands.join(u' '), joined});
        // Multiplies and adds per band, taking -1…1 to -10…230, 38…218 and 80…200. The cast to
        // uchar below clips what is outside 0…255, which the noise reaches now and then.
        vips({u"linear"_qs, joined, scaled, u"120 90 60"_qs, u"110 128 140"_qs});
        const QString source = dir.file(c.name + u".png");
        vips({u"cast"_qs, scaled, source, u"uchar"_qs});
        const QString ours = EditableImage::write(EditableImage::load(source).pixels, dir.file(c.name + u".gif"),
                                                  ImageType::gif, 0.9, {});
        const QString theirs = dir.file(c.name + u"-vips.gif");
        // The yardstick: libvips' own GIF saver on the same source, so both errors are measured
        // against identical pixels.
        vips({u"copy"_qs, source, theirs});
        EXPECT_EQ(vipsField(ours, u"width"_qs), u"700"_qs);
        EXPECT_EQ(vipsField(ours, u"height"_qs), u"500"_qs);
        const double ourError = meanError(dir, ours, source);
        const double theirError = meanError(dir, theirs, source);
        // An error of 0 or the -1 of a failed measurement would make the ratios below meaningless,
        // so the case ends here.
        ASSERT_GT(theirError, 0);
        EXPECT_GE(ourError, 0);
        // Relative bounds, because how far 256 colours can come depends on the picture. The
        // banding bound further down is wider: after the blur both figures are small, and little
        // is needed to move their ratio.
        EXPECT_LE(ourError, 1.2 * theirError) << ourError << " against " << theirError;
        const double ourBanding = meanError(dir, ours, source, 3);
        const double theirBanding = meanError(dir, theirs, source, 3);
        EXPECT_LE(ourBanding, 1.5 * theirBanding) << ourBanding << " against " << theirBanding;
    }
}

TEST(EditableImage, PngRowsAreFilteredLosslessly)
{
    // Smooth gradients, as in photographs: filtered rows take far less room than plain ones.
    TempDir dir;
    QImage gradient(512, 384, QImage::Format_RGB32);
    // Each channel changes slowly and stays in range: x / 2 and 2y / 3 reach 255, (x + y) / 4
    // reaches 223. Neighbouring pixels differ by a step at most, which is where filtering pays.
    for (int y = 0; y < gradient.height(); ++y) {
        for (int x = 0; x < gradient.width(); ++x)
            gradient.setPixelColor(x, y, QColor(x / 2, (y * 2) / 3, (x + y) / 4));
    }
    const QString source = dir.file(u"gradient.bmp"_qs);
    ASSERT_TRUE(gradient.save(source, "BMP"));
    const QString plain = dir.file(u"plain.png"_qs);
    vips({u"copy"_qs, source, plain});
    const EditableImage image = EditableImage::load(source);
    const QByteArray ours = EditableImage::encode(image.pixels, ImageType::png, 0.9, {}, u"x.png"_qs);
    EXPECT_LT(double(ours.size()), 0.6 * double(QFileInfo(plain).size()));
    QImage read;
    ASSERT_TRUE(read.loadFromData(ours, "PNG"));
    // QImages are equal only in the same format, so the decoded picture is brought to that of the
    // original first. After that every pixel has to match, as a filter may change the size but not
    // the content.
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), gradient);
}

TEST(EditableImage, SvgPicturesComeOnlyFromInsideOrBesideTheFile)
{
    TempDir dir;
    TempDir elsewhere;
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.file(u"beside.png"_qs)));
    ASSERT_TRUE(red.save(elsewhere.file(u"private.png"_qs)));
    // The link's name is beside the SVG but its target is not. A check of the name alone would let
    // it through, so where the link leads has to count.
    ASSERT_TRUE(QFile::link(elsewhere.file(u"private.png"_qs), dir.file(u"link.png"_qs)));
    // A pipe nobody writes: opening it for reading would wait for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(u"pipe.png"_qs)).constData(), 0644), 0);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    // The picture as text inside the SVG itself: no file is opened for it, and it has to be drawn.
    const QString dataUrl = u"data:image/png;base64,"_qs + QString::fromLatin1(png.toBase64());

    struct Case
    {
        QString href;
        bool drawn;
    };
    // The refused ones try the same outside file as an absolute path, a file URL, a climb through
    // the parent folder and a link, then a pipe by both kinds of path, and last a network address.
    // Being beside the SVG is not enough: the pipe is there too and must not be opened.
    const QList<Case> cases{
        {dataUrl, true},
        {u"beside.png"_qs, true},
        {elsewhere.file(u"private.png"_qs), false},
        {QUrl::fromLocalFile(elsewhere.file(u"private.png"_qs)).toString(), false},
        {u"../"_qs + QFileInfo(elsewhere.path()).fileName() + u"/private.png"_qs, false},
        {u"link.png"_qs, false},
        {u"pipe.png"_qs, false},
        {dir.file(u"pipe.png"_qs), false},
        {u"http://127.0.0.1:9/x.png"_qs, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href.left(80).toStdString());
        // The white rectangle lies under the picture. A reference that is refused therefore leaves
        // white, while the drawing as a whole still loads without an error.
        const QString svg =
            dir.write(u"picture.svg"_qs,
                      QStringLiteral("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
                                     "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\">"
                                     "<rect width=\"100\" height=\"100\" fill=\"white\"/>"
                                     "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\"%1\"/></svg>")
                          .arg(c.href.toHtmlEscaped())
                          .toUtf8());
        const QImage image = EditableImage::load(svg).pixels.toQImage();
        ASSERT_FALSE(image.isNull());
        // Taken from the size of the result, because a drawing of 100 × 100 is enlarged to the
        // smallest size for vector pictures. The image element covers the whole area, so the
        // centre shows plainly whether it was drawn.
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_EQ(centre, c.drawn ? QColor(Qt::red) : QColor(Qt::white));
    }
}
