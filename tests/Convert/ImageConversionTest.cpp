// Image conversion to every target, through the route table as the queue
// calls it, checked with vipsheader, exiftool, webpinfo, pdfinfo and unzip.

#include "Convert/ImageConversion.h"
#include "Convert/Converter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/SaveError.h"
#include "Image/ImagePDF.h"
#include "Image/WebPWriting.h"

#include "support/ImageFixtures.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace tovi;
using namespace tovi::test;

namespace {

// Builds a request with one source and sends it through the converter, so choosing the route is
// tested along with the conversion. Tests that need a target the route may not offer call
// ImageConversion directly.
QStringList convert(const QString &source, OutputFormat target, OutputSettings settings = {},
                    const CancelToken &cancel = {})
{
    ConversionRequest request;
    request.sources = {source};
    request.target = target;
    request.settings = settings;
    request.cancel = cancel;
    return Converter::run(request);
}

// Gives back a copy of the exception, or nothing when the call succeeds. An exception of another
// type is not caught and fails the test, so the type is checked as well. E should be the type
// really thrown, since a base type would copy only the base part.
template <typename E, typename F> std::optional<E> caught(F &&f)
{
    try {
        f();
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}

// A photo with camera tags (60 × 40, white left half).
QString photo(const TempDir &dir, const QString &name = u"photo.jpg"_qs)
{
    // The tags are written into the finished picture, so the metadata test has something to keep
    // or drop.
    const QString path = halves(dir, name, 60, 40);
    exiftool({u"-Make=Canon"_qs, u"-GPSLatitude=48.85"_qs, u"-GPSLatitudeRef=N"_qs, path});
    return path;
}

QString pdfInfo(const QString &path, const QString &key)
{
    for (const QString &line : toolLines(u"/usr/bin/pdfinfo"_qs, {path})) {
        // The colon makes the key match as a whole, so "Page" would not find "Pages". simplified()
        // then takes out the padding pdfinfo puts before the value. A key that is not there gives
        // an empty string.
        if (line.startsWith(key + u':'))
            return line.mid(key.size() + 1).simplified();
    }
    return {};
}

} // namespace

TEST(ImageConversion, EveryTargetFromAPhoto)
{
    TempDir dir;
    const QString source = photo(dir);
    struct Case
    {
        OutputFormat target;
        QString loader; // what vips reads the result with; empty: checked otherwise
    };
    // HEIC and AVIF are read by the same loader, so the loader name cannot tell them apart. The
    // compression is checked after the loop for that reason.
    const Case cases[] = {
        {OutputFormat::png, u"pngload"_qs},
        {OutputFormat::jpg, u"jpegload"_qs},
        {OutputFormat::webp, u"webpload"_qs},
        {OutputFormat::heic, u"heifload"_qs},
        {OutputFormat::tiff, u"tiffload"_qs},
        {OutputFormat::avif, u"heifload"_qs},
        {OutputFormat::gif, u"gifload"_qs},
        {OutputFormat::bmp, {}},
        {OutputFormat::pdf, {}},
        {OutputFormat::docx, {}},
    };
    for (const Case &c : cases) {
        const QString extension = Formats::fileExtension(c.target);
        SCOPED_TRACE(extension.toStdString());
        const QStringList saved = convert(source, c.target);
        // Stops here on an empty list, since first() below needs an element.
        ASSERT_EQ(saved.size(), 1);
        // The source's own format is written again under a numbered name.
        EXPECT_EQ(saved.first(),
                  dir.file(c.target == OutputFormat::jpg ? u"photo 2.jpg"_qs : QString(u"photo." + extension)));
        if (!c.loader.isEmpty()) {
            EXPECT_EQ(vipsField(saved.first(), u"vips-loader"_qs), c.loader);
            EXPECT_EQ(vipsField(saved.first(), u"width"_qs), u"60"_qs);
            EXPECT_EQ(vipsField(saved.first(), u"height"_qs), u"40"_qs);
        }
    }
    EXPECT_EQ(vipsField(dir.file(u"photo.avif"_qs), u"heif-compression"_qs), u"av1"_qs);
    EXPECT_EQ(vipsField(dir.file(u"photo.heic"_qs), u"heif-compression"_qs), u"hevc"_qs);
    // The default settings ask for lossy WebP.
    EXPECT_TRUE(
        toolLines(u"/usr/bin/webpinfo"_qs, {dir.file(u"photo.webp"_qs)}).join(u'\n').contains(u"Format: Lossy"_qs));
    EXPECT_EQ(QImage(dir.file(u"photo.bmp"_qs)).size(), QSize(60, 40));
    EXPECT_EQ(pdfInfo(dir.file(u"photo.pdf"_qs), u"Pages"_qs), u"1"_qs);
    const QString listing = toolLines(u"/usr/bin/unzip"_qs, {u"-l"_qs, dir.file(u"photo.docx"_qs)}).join(u'\n');
    EXPECT_TRUE(listing.contains(u"word/media/image1.png"_qs));
    EXPECT_TRUE(listing.contains(u"word/document.xml"_qs));
}

TEST(ImageConversion, MetadataFollowsTheSetting)
{
    TempDir dir;
    const QString source = photo(dir);
    OutputSettings settings;
    settings.image.keepsMetadata = true;
    // This run is the control: it shows that the camera tag is in the source and can survive. Only
    // then does an empty value in the loop below mean that the tag was dropped.
    const QString kept = convert(source, OutputFormat::jpg, settings).first();
    EXPECT_EQ(exifValue(kept, u"Make"_qs), u"Canon"_qs);
    settings.image.keepsMetadata = false;
    for (OutputFormat target : {OutputFormat::jpg, OutputFormat::png, OutputFormat::heic, OutputFormat::tiff}) {
        const QString dropped = convert(source, target, settings).first();
        EXPECT_EQ(exifValue(dropped, u"Make"_qs), QString()) << dropped.toStdString();
        EXPECT_EQ(exifValue(dropped, u"GPSLatitude"_qs), QString()) << dropped.toStdString();
    }
}

TEST(ImageConversion, PdfPagesMeasurePixelsAtTheirResolution)
{
    TempDir dir;
    // Qt writes the resolution into pHYs.
    QImage q(300, 200, QImage::Format_RGB888);
    q.fill(Qt::white);
    q.setDotsPerMeterX(11811);
    q.setDotsPerMeterY(11811);
    // At 299.9994 per inch, 300 pixels make 300 × 72 / 299.9994 = 72.0001 points. The last digit
    // shows that the stored resolution is used as it is and not rounded to 300.
    ASSERT_TRUE(q.save(dir.file(u"qt300.png"_qs)));
    // 11811 dots a metre: 299.9994 per inch.
    EXPECT_EQ(pdfInfo(convert(dir.file(u"qt300.png"_qs), OutputFormat::pdf).first(), u"Page size"_qs),
              u"72.0001 x 48.0001 pts"_qs);
    // A JPEG stating no resolution at all counts 72: one point a pixel.
    const QString plain = photo(dir, u"plain.jpg"_qs);
    exiftool({u"-all="_qs, plain});
    EXPECT_EQ(pdfInfo(convert(plain, OutputFormat::pdf).first(), u"Page size"_qs), u"60 x 40 pts"_qs);
    // So do formats without a resolution, which libvips reads as 1 pixel a millimetre.
    for (const QString &name : {u"bare.webp"_qs, u"bare.gif"_qs, u"bare.tif"_qs}) {
        // Taken literally, 1 pixel a millimetre is 25.4 per inch, and 60 pixels would make a page
        // about 170 points wide. The expected 60 shows that this value is treated as no
        // resolution.
        const QString source = halves(dir, name, 60, 40);
        EXPECT_EQ(pdfInfo(convert(source, OutputFormat::pdf).first(), u"Page size"_qs), u"60 x 40 pts"_qs)
            << name.toStdString();
    }

    // Pixels × 72 / resolution: 3000 × 72 / 300 = 720. Without a resolution, or with one that is
    // not a number, 72 is used and a pixel is one point.
    EXPECT_EQ(ImagePDF::pageSize(3000, 2000, 300.0), QSizeF(720, 480));
    EXPECT_EQ(ImagePDF::pageSize(3000, 2000, std::nullopt), QSizeF(3000, 2000));
    EXPECT_EQ(ImagePDF::pageSize(3000, 2000, NAN), QSizeF(3000, 2000));
    // Resolutions below 1 count as 1. Dividing by 0.5 would give 4320 points for 30 pixels, where
    // 2160 are expected.
    EXPECT_EQ(ImagePDF::pageSize(30, 20, 0.5), QSizeF(30 * 72, 20 * 72));
}

TEST(ImageConversion, SvgPdfPagesMeasureTheDeclaredSize)
{
    TempDir dir;
    // The rectangle is sized in percent, so it fills the picture whatever size a case declares.
    // The text also closes the svg element that the loop opens.
    const QByteArray drawing = R"(<rect width="100%" height="100%" fill="#2a6"/></svg>)";
    struct Case
    {
        const char *root;
        double width;
        double height;
    };
    // At 96 px and 72 points an inch, a px is 0.75 points: 400 px make 300. A pica is 12 points,
    // and 210 mm are 210 / 25.4 × 72 = 595.276. A declared size wins over the viewBox, as in the
    // second case, where 96 px make 72 and the 10 units are ignored. In the last case 50 mm make
    // 141.732 points, and the 200 to 100 proportions halve that for the height.
    const Case cases[] = {
        // Plain numbers and px count 96 a inch.
        {R"(width="400" height="200")", 300, 150},
        {R"(width="96px" height="48px" viewBox="0 0 10 5")", 72, 36},
        {R"(width="210mm" height="297mm")", 595.276, 841.89},
        {R"(width="10cm" height="5cm")", 283.465, 141.732},
        {R"(width="8.5in" height="11in")", 612, 792},
        {R"(width="300pt" height="120pt")", 300, 120},
        {R"(width="2pc" height="1pc")", 24, 12},
        // The viewBox alone measures px; relative lengths fall back to it.
        {R"(viewBox="0 0 1200 600")", 900, 450},
        {R"(width="100%" height="100%" viewBox="0,0,640,480")", 480, 360},
        // One side given: the other from the viewBox's proportions.
        {R"(width="50mm" viewBox="0 0 200 100")", 141.732, 70.866},
    };
    // Gives each case its own file name, so no output has to be numbered because of an earlier
    // case.
    int index = 0;
    for (const Case &c : cases) {
        const QString name = dir.file(u"drawing%1.svg"_qs.arg(index++));
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" )") + c.root + ">" + drawing);
        file.close();
        // A line such as "300 x 150 pts" splits into number, x, number and unit, so the two sides
        // are at 0 and 2.
        const QStringList size = pdfInfo(convert(name, OutputFormat::pdf).first(), u"Page size"_qs).split(u' ');
        ASSERT_GE(size.size(), 3) << c.root;
        // The expected values are rounded to three decimals, so an exact comparison would fail.
        EXPECT_NEAR(size[0].toDouble(), c.width, 0.01) << c.root;
        EXPECT_NEAR(size[2].toDouble(), c.height, 0.01) << c.root;
    }
}

TEST(ImageConversion, PdfKeepsThePicture)
{
    TempDir dir;
    // A JPEG goes in as it is; a PNG with alpha as pixels and a soft mask.
    const QString jpeg = photo(dir);
    const QString pdf = convert(jpeg, OutputFormat::pdf).first();
    const QString images = toolLines(u"/usr/bin/pdfimages"_qs, {u"-list"_qs, pdf}).join(u'\n');
    EXPECT_TRUE(images.contains(u"jpeg"_qs)) << images.toStdString();

    const QString base = dir.file(u"clear.v"_qs);
    // A black image of four bands starts as zeros throughout, so it is fully transparent. The
    // rectangle makes the left 20 of 40 columns opaque red. Drawing changes the file in place,
    // which is why a .v file is used first and copied to PNG at the end.
    vips({u"black"_qs, base, u"40"_qs, u"30"_qs, u"--bands"_qs, u"4"_qs});
    vips({u"draw_rect"_qs, base, u"255 0 0 255"_qs, u"0"_qs, u"0"_qs, u"20"_qs, u"30"_qs, u"--fill"_qs});
    vips({u"copy"_qs, base, dir.file(u"clear.png"_qs)});
    const QString masked = convert(dir.file(u"clear.png"_qs), OutputFormat::pdf).first();
    const QString list = toolLines(u"/usr/bin/pdfimages"_qs, {u"-list"_qs, masked}).join(u'\n');
    EXPECT_TRUE(list.contains(u"smask"_qs)) << list.toStdString();
    // Rendered: red on the left, the page (white) through the clear right half.
    toolLines(u"/usr/bin/pdftoppm"_qs, {u"-r"_qs, u"72"_qs, u"-png"_qs, masked, dir.file(u"page"_qs)});
    // pdftoppm adds the page number to the prefix it is given, hence page-1.png.
    const QImage page(dir.file(u"page-1.png"_qs));
    ASSERT_FALSE(page.isNull());
    const int y = page.height() / 2;
    // The samples lie at one and seven eighths of the width, well away from the edge in the
    // middle, where colours may blend. The clear half is black underneath, so a lost mask would
    // show black there and not white.
    EXPECT_EQ(page.pixelColor(page.width() / 8, y), QColor(Qt::red));
    EXPECT_EQ(page.pixelColor(page.width() * 7 / 8, y), QColor(Qt::white));
}

// A JPEG goes in as it is only whole and baseline or progressive: bytes after its
// end are left out, and an arithmetic-coded one (which PDF readers need not read)
// goes in as pixels.
TEST(ImageConversion, PdfTakesOnlyWholeBaselineOrProgressiveJpegsAsTheyAre)
{
    // A missing tool fails the test here with a clear cause, before any step depends on it.
    ASSERT_TRUE(
        installed({u"/usr/bin/pdfimages"_qs, u"/usr/bin/djpeg"_qs, u"/usr/bin/cjpeg"_qs, u"/usr/bin/pdftoppm"_qs}));
    TempDir dir;
    const QString jpeg = photo(dir);
    QFile source(jpeg);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString trailing = dir.file(u"trailing.jpg"_qs);
    {
        // The block closes the file, so all bytes are written out before the conversion reads it.
        QFile file(trailing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes + QByteArray("bytes after the picture"));
    }
    const QString pdf = convert(trailing, OutputFormat::pdf).first();
    // With -j, JPEG data is saved as it stands in the PDF, without decoding. The comparison with
    // the original bytes then shows both that nothing was encoded again and that the trailing
    // bytes are gone.
    toolLines(u"/usr/bin/pdfimages"_qs, {u"-j"_qs, pdf, dir.file(u"out"_qs)});
    QFile extracted(dir.file(u"out-000.jpg"_qs));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), bytes);

    const QString ppm = dir.file(u"photo.ppm"_qs);
    const QString arithmetic = dir.file(u"arithmetic.jpg"_qs);
    // The photo goes through PPM because cjpeg reads plain pixels and not a JPEG.
    toolLines(u"/usr/bin/djpeg"_qs, {u"-outfile"_qs, ppm, jpeg});
    toolLines(u"/usr/bin/cjpeg"_qs, {u"-arithmetic"_qs, u"-outfile"_qs, arithmetic, ppm});
    // Makes sure that the encoder produced something, so the checks below are about the
    // conversion.
    ASSERT_TRUE(QFileInfo(arithmetic).size() > 0);
    const QString redrawn = convert(arithmetic, OutputFormat::pdf).first();
    const QString list = toolLines(u"/usr/bin/pdfimages"_qs, {u"-list"_qs, redrawn}).join(u'\n');
    EXPECT_FALSE(list.contains(u"jpeg"_qs)) << list.toStdString();
    toolLines(u"/usr/bin/pdftoppm"_qs, {u"-r"_qs, u"72"_qs, u"-png"_qs, redrawn, dir.file(u"page"_qs)});
    const QImage page(dir.file(u"page-1.png"_qs));
    ASSERT_FALSE(page.isNull());
    // The photo is white on the left and black on the right, so a picture left blank or turned
    // round fails one of these checks. The margins allow for the losses of JPEG.
    EXPECT_GT(qGray(page.pixel(page.width() / 8, page.height() / 2)), 240);
    EXPECT_LT(qGray(page.pixel(page.width() * 7 / 8, page.height() / 2)), 15);
}

TEST(ImageConversion, UnsupportedTargets)
{
    TempDir dir;
    const QString source = photo(dir);
    // Called directly and not through convert(), so it is the image code itself that has to refuse
    // the target.
    const auto tgz = caught<ConversionError>([&] { ImageConversion::convert(source, OutputFormat::tgz, {}); });
    ASSERT_TRUE(tgz);
    EXPECT_EQ(tgz->kind(), ConversionError::Kind::Unsupported);
    EXPECT_TRUE(tgz->description().contains(u"image to TAR.GZ"_qs)) << tgz->description().toStdString();
    // extract fails before the source is read: a missing file gives the same error.
    const auto extract =
        caught<ConversionError>([&] { ImageConversion::convert(dir.file(u"none.png"_qs), OutputFormat::extract, {}); });
    ASSERT_TRUE(extract);
    EXPECT_TRUE(extract->description().contains(u"image to UNZIP"_qs));
    for (OutputFormat target : {OutputFormat::txt, OutputFormat::mp4, OutputFormat::zip})
        EXPECT_TRUE(caught<ConversionError>([&] { ImageConversion::convert(source, target, {}); }));
    // Nothing named after the photo may have been added, so each refusal came without an output.
    EXPECT_EQ(dir.entries().filter(u"photo."_qs), QStringList{u"photo.jpg"_qs});
}

TEST(ImageConversion, OutputsAreNumberedNotReplaced)
{
    TempDir dir;
    const QString source = halves(dir, u"pic.png"_qs, 10, 10);
    // Counting starts with the names already taken. The source holds pic.png, so the first copy is
    // number 2, while the first WebP gets the plain name.
    EXPECT_EQ(convert(source, OutputFormat::png).first(), dir.file(u"pic 2.png"_qs));
    EXPECT_EQ(convert(source, OutputFormat::png).first(), dir.file(u"pic 3.png"_qs));
    EXPECT_EQ(convert(source, OutputFormat::webp).first(), dir.file(u"pic.webp"_qs));
    EXPECT_EQ(convert(source, OutputFormat::webp).first(), dir.file(u"pic 2.webp"_qs));
}

TEST(ImageConversion, HostileSourcesFailReadably)
{
    TempDir dir;
    // 100,000 × 100,000 is ten thousand million pixels, far above the limit of 268 million, while
    // the file itself is small. It has to be refused by the size it claims, before memory for the
    // pixels is asked for.
    const QString bomb = dir.write(u"bomb.png"_qs, pngClaiming(100000, 100000));
    const QString fake = dir.write(u"fake.jpg"_qs, "GIF89a but not really");
    const QString broken = dir.write(u"broken.tif"_qs, tiffWithoutItsStrip());
    // A JPEG cut short: refused by every target, the PDF (which takes whole
    // JPEGs as they are) included.
    const QByteArray whole = readAll(halves(dir, u"whole.jpg"_qs, 300, 200));
    // Only the cut copy is to be tested, and the whole one would show up in the listing at the
    // end.
    QFile::remove(dir.file(u"whole.jpg"_qs));
    const QString cut = dir.write(u"cut.jpg"_qs, whole.left(whole.size() / 2));
    for (const QString &source : {bomb, fake, broken, cut}) {
        for (OutputFormat target : {OutputFormat::jpg, OutputFormat::webp, OutputFormat::pdf, OutputFormat::docx,
                                    OutputFormat::bmp, OutputFormat::heic}) {
            SCOPED_TRACE(QString(source + u" to " + Formats::rawValue(target)).toStdString());
            // Each target has to give the same kind of error and the same text, although the PDF
            // route can take a JPEG without decoding it.
            const auto error = caught<EditableImageError>([&] { convert(source, target); });
            ASSERT_TRUE(error);
            if (source == bomb)
                EXPECT_EQ(error->description(),
                          u"“bomb.png” is too large to open: 100,000 × 100,000 pixels, more than 268 megapixels."_qs);
            else
                EXPECT_EQ(error->description(),
                          u"“" + QFileInfo(source).fileName() + u"” couldn’t be opened as an image.");
        }
    }
    QStringList left = dir.entries();
    // Files ending in .v are ignored, as no target here writes that extension. Everything else has
    // to be one of the four sources.
    left.removeIf([](const QString &name) { return name.endsWith(u".v"_qs); });
    EXPECT_EQ(left, (QStringList{u"bomb.png"_qs, u"broken.tif"_qs, u"cut.jpg"_qs, u"fake.jpg"_qs}));
}

TEST(ImageConversion, CancelledConversionsLeaveNothing)
{
    TempDir dir;
    const QString source = photo(dir);
    std::stop_source stop;
    // The stop is requested before any conversion starts, so each target has to notice a token
    // that is already set.
    stop.request_stop();
    for (OutputFormat target : {OutputFormat::png, OutputFormat::webp, OutputFormat::pdf, OutputFormat::docx,
                                OutputFormat::avif, OutputFormat::bmp})
        EXPECT_THROW(convert(source, target, {}, stop.get_token()), Cancelled);
    QStringList left = dir.entries();
    left.removeIf([](const QString &name) { return name.endsWith(u".v"_qs); });
    EXPECT_EQ(left, QStringList{u"photo.jpg"_qs});
}

TEST(WebPWriting, SidesQualityAndDestination)
{
    TempDir dir;
    // 16383 is the largest side the WebP format can store, so these are the last size allowed and
    // the first one refused. Wide and tall pictures check both sides.
    for (int side : {16383, 16384}) {
        const QString wide = dir.file(QStringLiteral("w%1.png").arg(side));
        vips({u"black"_qs, wide, QString::number(side), u"2"_qs, u"--bands"_qs, u"3"_qs});
        const QString tall = dir.file(QStringLiteral("t%1.png").arg(side));
        vips({u"black"_qs, tall, u"2"_qs, QString::number(side), u"--bands"_qs, u"3"_qs});
        for (const QString &source : {wide, tall}) {
            const EditableImage image = EditableImage::load(source);
            const QString destination = dir.file(u"out.webp"_qs);
            if (side == 16383) {
                const QString written = WebPWriting::write(image.pixels, destination, 0.5);
                // The product is the same for both directions: 16383 × 2 and 2 × 16383.
                EXPECT_EQ(vipsField(written, u"width"_qs).toInt() * vipsField(written, u"height"_qs).toInt(), 2 * side);
                // Frees the name for the next round, and the refused sizes below expect that no
                // file has it.
                QFile::remove(written);
            } else {
                const auto error = caught<ConversionError>([&] { WebPWriting::write(image.pixels, destination, 0.5); });
                ASSERT_TRUE(error);
                EXPECT_EQ(error->description(), u"WebP images can be at most 16383 pixels on a side."_qs);
                EXPECT_FALSE(QFileInfo::exists(destination));
            }
        }
    }

    // Quality × 100, rounded with halves going up and held between 0 and 100: 0.125 gives 12.5 and
    // so 13, 0.005 gives 0.5 and so 1, and 1.7 stops at 100. A value that is not a number becomes
    // 0.
    const std::pair<double, float> qualities[] = {{0.88, 88}, {0.125, 13}, {1.7, 100}, {0, 0},
                                                  {-1, 0},    {0.5, 50},   {NAN, 0},   {0.005, 1}};
    for (const auto &[quality, expected] : qualities)
        EXPECT_EQ(WebPWriting::encoderQuality(quality), expected) << quality;

    // A deleted folder: refused before any encoding.
    const EditableImage small = EditableImage::load(halves(dir, u"s.png"_qs, 4, 4));
    const auto missing = caught<SaveError>([&] { WebPWriting::write(small.pixels, dir.file(u"gone/x.webp"_qs), 0.9); });
    ASSERT_TRUE(missing);
    // The kind is checked too, because other save failures would have the same exception type.
    EXPECT_EQ(missing->kind(), SaveError::Kind::FolderMissing);
}

TEST(WebPWriting, SemiTransparentEdgesKeepTheirColour)
{
    QImage q(8, 8, QImage::Format_ARGB32);
    // An alpha of 64 is about a quarter. Were the colour stored already multiplied by it, red
    // would come back near 200 × 64 / 255 = 50, far outside the tolerance of 12.
    q.fill(QColor(200, 40, 40, 64));
    TempDir dir;
    const QString written = WebPWriting::write(ImagePixels::fromQImage(q), dir.file(u"edge.webp"_qs), 1.0);
    const QImage back(written);
    // Reading a pixel of a picture that failed to load would mean nothing, so the test stops here.
    ASSERT_FALSE(back.isNull());
    const QColor c = back.pixelColor(4, 4);
    EXPECT_NEAR(c.alpha(), 64, 3);
    EXPECT_NEAR(c.red(), 200, 12);
    EXPECT_NEAR(c.green(), 40, 12);
}
