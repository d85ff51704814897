// Pictures re-encoded smaller through libjpeg: sizes, where the samples land,
// what is refused, what is kept.

#include "Image/JpegRecoder.h"

#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tovi;
using namespace tovi::test;
using Outcome = JpegRecoder::Outcome;

namespace {

// Red rises left to right, green top to bottom, blue stays: any sample of a
// reduced copy tells where in the source it came from.
QImage ramps(int width, int height, bool grey)
{
    QImage image(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int red = width > 1 ? int(std::lround(x * 255.0 / (width - 1))) : 0;
            const int green = height > 1 ? int(std::lround(y * 255.0 / (height - 1))) : 0;
            if (grey) {
                row[x] = uchar((red + green) / 2);
            } else {
                row[3 * x] = uchar(red);
                row[3 * x + 1] = uchar(green);
                row[3 * x + 2] = 90;
            }
        }
    }
    return image;
}

QByteArray jpegOf(const QImage &image, int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", quality));
    return bytes;
}

QByteArray samplesOf(const QImage &image)
{
    const int rowBytes = image.width() * (image.format() == QImage::Format_Grayscale8 ? 1 : 3);
    QByteArray samples;
    for (int y = 0; y < image.height(); ++y)
        samples.append(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes);
    return samples;
}

// What a file made by vips looks like: `options` as vips' JPEG saver takes them.
QByteArray vipsJpeg(const TempDir &dir, const QImage &image, const QString &options)
{
    const QString png = dir.file("in.png");
    EXPECT_TRUE(image.save(png));
    const QString out = dir.file("out.jpg");
    vips({"copy", png, out + "[" + options + "]"});
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

// Each output sample comes from the part of the source under it: the ramps
// read back at the sample's centre (away from the edges, where the filter is
// cut, within what the edge rows span), whether the source is a JPEG reduced
// first by its DCT or raw samples, in one dimension or both.
TEST(JpegRecoder, SamplesLandWhereTheyBelong)
{
    struct Case
    {
        bool jpeg;
        bool grey;
        int width;
        int height;
        int newWidth;
        int newHeight;
    } cases[] = {
        // Colour keeps to gentle slopes: chroma at half resolution blurs steep ones.
        {true, false, 640, 480, 640, 480},                                      // same size
        {true, false, 640, 480, 320, 240},                                      // the DCT alone
        {true, false, 640, 480, 397, 211},                                      // the DCT, then the filter
        {true, false, 333, 170, 250, 90},                                       // sizes that are no multiple of a block
        {true, true, 1000, 40, 7, 1},                                           // far past the DCT's eighth
        {true, true, 300, 500, 123, 456},   {false, false, 640, 480, 250, 480}, // across only
        {false, false, 640, 480, 640, 100},                                     // down only
        {false, true, 333, 222, 100, 70},   {false, true, 4096, 3, 4000, 3},    // a long thin strip, a sliver shorter
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.jpeg ? "jpeg " : "samples ") << (c.grey ? "grey " : "colour ") << c.width
                                        << "x" << c.height << " to " << c.newWidth << "x" << c.newHeight);
        const QImage source = ramps(c.width, c.height, c.grey);
        const int components = c.grey ? 1 : 3;
        const JpegRecoder::Target target{c.newWidth, c.newHeight, 92};
        // Full chroma and a high quality: what is measured is the reduction.
        const QByteArray bytes = c.jpeg ? vipsJpeg(dir, source, "Q=97,no_subsample") : samplesOf(source);
        const JpegRecoder::Result result =
            c.jpeg ? JpegRecoder::recode({bytes, c.width, c.height, components, std::nullopt}, target)
                   : JpegRecoder::encode(bytes, c.width, c.height, components, target);
        ASSERT_EQ(result.outcome, Outcome::encoded);
        const QImage out = QImage::fromData(result.jpeg, "JPEG");
        ASSERT_EQ(out.size(), QSize(c.newWidth, c.newHeight));
        EXPECT_EQ(out.isGrayscale(), c.grey);

        const double stepX = double(c.width) / c.newWidth;
        const double stepY = double(c.height) / c.newHeight;
        // The ramp's value at a source position, and how far the filter reaches.
        const auto ramp = [](double at, int size) {
            return size > 1 ? std::clamp(at, 0.0, size - 1.0) * 255 / (size - 1) : 0.0;
        };
        const auto slack = [](double step, int size) { return size > 1 ? std::max(step, 1.0) * 255 / (size - 1) : 0; };
        for (int j = 0; j <= 4; ++j) {
            for (int i = 0; i <= 4; ++i) {
                const int x = (c.newWidth - 1) * i / 4;
                const int y = (c.newHeight - 1) * j / 4;
                const double sx = (x + 0.5) * stepX - 0.5;
                const double sy = (y + 0.5) * stepY - 0.5;
                // A tent cut by an edge leans inwards, by at most its reach.
                const bool edgeX = sx - std::max(stepX, 1.0) < 0 || sx + std::max(stepX, 1.0) > c.width - 1;
                const bool edgeY = sy - std::max(stepY, 1.0) < 0 || sy + std::max(stepY, 1.0) > c.height - 1;
                const double red = ramp(sx, c.width);
                const double green = ramp(sy, c.height);
                const double toleranceX = 6 + (edgeX ? slack(stepX, c.width) : 0);
                const double toleranceY = 6 + (edgeY ? slack(stepY, c.height) : 0);
                SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
                const QRgb pixel = out.pixel(x, y);
                if (c.grey) {
                    EXPECT_NEAR(qRed(pixel), (red + green) / 2, (toleranceX + toleranceY) / 2);
                } else {
                    EXPECT_NEAR(qRed(pixel), red, toleranceX);
                    EXPECT_NEAR(qGreen(pixel), green, toleranceY);
                    EXPECT_NEAR(qBlue(pixel), 90, 6);
                }
            }
        }
    }
}

// What cannot be read as stated is refused, never half written.
TEST(JpegRecoder, RefusesWhatItCannotReadAsStated)
{
    TempDir dir;
    const QImage source = ramps(200, 120, false);
    const QByteArray good = jpegOf(source);
    ASSERT_TRUE(source.save(dir.file("in.png")));
    vips({"bandjoin_const", dir.file("in.png"), dir.file("four.v"), "0"});
    vips({"copy", dir.file("four.v"), dir.file("cmyk.jpg"), "--interpretation", "cmyk"});
    QFile cmyk(dir.file("cmyk.jpg"));
    ASSERT_TRUE(cmyk.open(QIODevice::ReadOnly));
    const QByteArray fourComponents = cmyk.readAll();
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int width;
        int height;
        int components;
    } cases[] = {
        {"nothing", QByteArray(), 200, 120, 3},
        {"not a JPEG", QByteArray(4096, 'x'), 200, 120, 3},
        {"the start of image only", good.left(2), 200, 120, 3},
        {"cut in its scan", good.left(good.size() / 2), 200, 120, 3},
        {"cut before its scan", good.left(good.indexOf("\xFF\xDA")), 200, 120, 3},
        {"wider than stated", good, 199, 120, 3},
        {"taller than stated", good, 200, 121, 3},
        {"colour stated as grey", good, 200, 120, 1},
        {"four components stated as three", fourComponents, 200, 120, 3},
        {"stated with two components", good, 200, 120, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const JpegRecoder::Result result =
            JpegRecoder::recode({c.bytes, c.width, c.height, c.components, std::nullopt}, {100, 60, 85});
        EXPECT_EQ(result.outcome, Outcome::unreadable);
        EXPECT_TRUE(result.jpeg.isEmpty());
    }
    // Raw samples: fewer than the size asks for.
    const QByteArray samples = samplesOf(source);
    EXPECT_EQ(JpegRecoder::encode(samples.left(samples.size() - 1), 200, 120, 3, {100, 60, 85}).outcome,
              Outcome::unreadable);
    EXPECT_EQ(JpegRecoder::encode(samples, 200, 120, 3, {100, 60, 85}).outcome, Outcome::encoded);
}

// A picture kept at its size whose quantization is already as coarse as the
// target's, and its chroma at most half as fine, is left alone; finer tables,
// finer chroma, a reduction or a coarser target re-encode it.
TEST(JpegRecoder, KeepsWhatIsAlreadyCoarse)
{
    TempDir dir;
    const QImage colour = ramps(256, 160, false);
    const QImage grey = ramps(256, 160, true);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int components;
        JpegRecoder::Target target;
        Outcome expected;
    } cases[] = {
        {"quality 50 for 85", vipsJpeg(dir, colour, "Q=50"), 3, {256, 160, 85}, Outcome::alreadyCompact},
        {"quality 50 for 50", vipsJpeg(dir, colour, "Q=50"), 3, {256, 160, 50}, Outcome::alreadyCompact},
        {"quality 50 for 40", vipsJpeg(dir, colour, "Q=50"), 3, {256, 160, 40}, Outcome::encoded},
        {"quality 50 made smaller", vipsJpeg(dir, colour, "Q=50"), 3, {128, 80, 85}, Outcome::encoded},
        {"quality 50, full chroma", vipsJpeg(dir, colour, "Q=50,no_subsample"), 3, {256, 160, 85}, Outcome::encoded},
        {"quality 95 for 85", vipsJpeg(dir, colour, "Q=95"), 3, {256, 160, 85}, Outcome::encoded},
        {"grey quality 50 for 85", vipsJpeg(dir, grey, "Q=50"), 1, {256, 160, 85}, Outcome::alreadyCompact},
        {"grey quality 95 for 85", vipsJpeg(dir, grey, "Q=95"), 1, {256, 160, 85}, Outcome::encoded},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const JpegRecoder::Result result =
            JpegRecoder::recode({c.bytes, 256, 160, c.components, std::nullopt}, c.target);
        EXPECT_EQ(result.outcome, c.expected);
        EXPECT_EQ(result.jpeg.isEmpty(), c.expected != Outcome::encoded);
    }
}

// Three components without an Adobe segment are read as the PDF states them:
// YCbCr, or RGB as they stand; an Adobe segment has the last word.
TEST(JpegRecoder, ReadsColourAsTheTransformSays)
{
    QImage red(64, 64, QImage::Format_RGB888);
    red.fill(QColor(220, 20, 20));
    const QByteArray jfif = jpegOf(red);
    // The same file with an Adobe segment after its start that says YCbCr.
    QByteArray adobe = jfif;
    adobe.insert(2, QByteArray("\xFF\xEE\x00\x0E"
                               "Adobe"
                               "\x00\x64\x00\x00\x00\x00\x01",
                               16));
    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::optional<bool> transform;
        bool staysRed;
    } cases[] = {
        {"JFIF, unstated", jfif, std::nullopt, true},
        {"JFIF, stated YCbCr", jfif, true, true},
        {"JFIF, stated RGB", jfif, false, false},
        {"Adobe YCbCr, stated RGB", adobe, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const JpegRecoder::Result result = JpegRecoder::recode({c.bytes, 64, 64, 3, c.transform}, {32, 32, 90});
        ASSERT_EQ(result.outcome, Outcome::encoded);
        const QColor pixel = QImage::fromData(result.jpeg, "JPEG").pixelColor(16, 16);
        EXPECT_EQ(pixel.red() > 180 && pixel.green() < 60 && pixel.blue() < 60, c.staysRed)
            << pixel.name().toStdString();
    }
}

TEST(JpegRecoder, StopsWhenCancelled)
{
    const QImage source = ramps(300, 200, false);
    std::stop_source stop;
    stop.request_stop();
    const JpegRecoder::Result fromJpeg =
        JpegRecoder::recode({jpegOf(source), 300, 200, 3, std::nullopt}, {150, 100, 85}, stop.get_token());
    EXPECT_EQ(fromJpeg.outcome, Outcome::cancelled);
    EXPECT_TRUE(fromJpeg.jpeg.isEmpty());
    const JpegRecoder::Result fromSamples =
        JpegRecoder::encode(samplesOf(source), 300, 200, 3, {150, 100, 85}, stop.get_token());
    EXPECT_EQ(fromSamples.outcome, Outcome::cancelled);
}

// Against libvips' tent (its reduce with the linear kernel): a pattern that
// changes every few samples in both directions shows a sample taken a row or
// a column off, or weighted wrongly.
TEST(JpegRecoder, ReducesAsATent)
{
    TempDir dir;
    const int width = 333;
    const int height = 222;
    QImage wave(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            wave.scanLine(y)[x] = uchar(std::lround(128 + 100 * std::sin(x / 5.0 + y / 7.0)));
    ASSERT_TRUE(wave.save(dir.file("wave.png")));
    struct Case
    {
        bool jpeg;
        int newWidth;
        int newHeight;
    } cases[] = {
        {false, 100, 70}, {false, 250, 200}, {false, 333, 111}, {false, 47, 222}, {true, 300, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.jpeg ? "jpeg " : "samples ") << c.newWidth << "x" << c.newHeight);
        const JpegRecoder::Target target{c.newWidth, c.newHeight, 100};
        const JpegRecoder::Result result =
            c.jpeg ? JpegRecoder::recode({vipsJpeg(dir, wave, "Q=100"), width, height, 1, std::nullopt}, target)
                   : JpegRecoder::encode(samplesOf(wave), width, height, 1, target);
        ASSERT_EQ(result.outcome, Outcome::encoded);
        const QImage out = QImage::fromData(result.jpeg, "JPEG");
        ASSERT_EQ(out.size(), QSize(c.newWidth, c.newHeight));
        const QString reduced = dir.file("reduced.png");
        vips({"reduce", dir.file("wave.png"), reduced, QString::number(double(width) / c.newWidth, 'g', 17),
              QString::number(double(height) / c.newHeight, 'g', 17), "--kernel", "linear"});
        const QImage expected = QImage(reduced).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_EQ(expected.size(), out.size());
        double total = 0;
        int worst = 0;
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                const int difference = std::abs(qGray(out.pixel(x, y)) - expected.scanLine(y)[x]);
                total += difference;
                worst = std::max(worst, difference);
            }
        }
        EXPECT_LT(total / (out.width() * out.height()), 1.0);
        EXPECT_LE(worst, 12); // at the edges, where libvips repeats the edge sample
    }
}

// A tall picture's Huffman tables come from a sample of its bands; symbols the
// sample never holds (grain where the sampled bands are flat) still have
// codes, and the picture reads back whole and close to its source.
TEST(JpegRecoder, CodesWhatTheSampleNeverHeld)
{
    for (const bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        const int width = 320;
        const int height = 1024;
        const int components = grey ? 1 : 3;
        QByteArray samples(qsizetype(width) * height * components, '\0');
        std::uint32_t seed = 12345;
        for (int y = 0; y < height; ++y) {
            // The bands a sample would take (every eighth from the fifth) are flat.
            const bool flat = (y / 16) % 8 == 4;
            for (int i = 0; i < width * components; ++i) {
                seed = seed * 1664525u + 1013904223u;
                samples[qsizetype(y) * width * components + i] = char(flat ? 128 : int(seed >> 24));
            }
        }
        const JpegRecoder::Result result = JpegRecoder::encode(samples, width, height, components, {width, height, 95});
        ASSERT_EQ(result.outcome, Outcome::encoded);
        // Read back by libjpeg, which refuses it at its first warning.
        EXPECT_EQ(
            JpegRecoder::recode({result.jpeg, width, height, components, std::nullopt}, {width / 2, height / 2, 50})
                .outcome,
            Outcome::encoded);
        const QImage out = QImage::fromData(result.jpeg, "JPEG");
        ASSERT_EQ(out.size(), QSize(width, height));
        // Compared where the samples are flat and where they are grain.
        for (const int y : {70, 300, 1000}) {
            double difference = 0;
            for (int x = 0; x < width; ++x) {
                const uchar *source =
                    reinterpret_cast<const uchar *>(samples.constData()) + (qsizetype(y) * width + x) * components;
                difference +=
                    std::abs(qGray(out.pixel(x, y)) - (grey ? source[0] : qGray(source[0], source[1], source[2])));
            }
            EXPECT_LT(difference / width, grey ? 8 : 12) << "row " << y;
        }
    }
}
