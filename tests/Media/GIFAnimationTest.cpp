/*
 * Checks how an animated GIF is put together from single images, from bytes up to timing. A
 * one-image GIF is repacked by frame() into a block with its own control extension and colour
 * table, and such blocks are framed by header() and trailer(), either by hand or through the
 * Writer. Small byte builders make valid and broken input, and FFmpeg decodes the coder's output
 * as an independent judge. The last tests cover the plan that turns a video's size, length and
 * settings into frame slots, and the delays between them.
 */
#include "Media/GIFAnimation.h"
#include "Foundation/SaveError.h"
#include "Media/VideoGIF.h"
#include "support/TempDir.h"
#include "support/ToolLines.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <fcntl.h>

using namespace tovi;
using namespace tovi::test;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// An image descriptor at 0,0 of 2 × 2 pixels, ten bytes long. In the packed byte, 0x80 announces a
// local colour table, 0x40 interlacing, and the low three bits n a table of 2^(n+1) entries.
QByteArray descriptor(int packed)
{
    return hex("2C0000000002000200") + char(packed);
}

const QByteArray imageData = hex("02024C0100"); // min code size 2, one sub-block, terminator

// Signature and screen descriptor, 13 bytes for a 2 × 2 screen. The packed byte uses the same
// table flag and size bits as an image descriptor, here for the global table: 0xF7 announces 256
// entries, 0x80 two.
QByteArray screen(int packed)
{
    return QByteArray("GIF89a") + hex("02000200") + char(packed) + hex("0000");
}

} // namespace

TEST(GIFAnimation, Header)
{
    // Sizes are little-endian: 720 is 0x02D0, written D0 02. The count of 32 bytes is 6 for the
    // signature, 7 for the screen, then 19 for the looping extension.
    const QByteArray expected = hex("474946383961D002960100000021FF0B") + "NETSCAPE2.0" + hex("0301000000");
    EXPECT_EQ(GIFAnimation::header(720, 406, 0), expected);
    ASSERT_EQ(expected.size(), 32);
    // Only the low 16 bits are written.
    EXPECT_EQ(GIFAnimation::header(0x12345, 2, 0x10003).mid(6, 4), hex("45230200"));
    // The loop count sits at offset 29, after 13 bytes of header and screen, 3 that open the
    // extension, 11 of its name and 2 of sub-block start.
    EXPECT_EQ(GIFAnimation::header(2, 2, 0x10003).mid(29, 2), hex("0300"));
    EXPECT_EQ(GIFAnimation::trailer(), hex("3B"));
}

TEST(GIFAnimation, RepacksTheGlobalTable)
{
    // 256 greys of three equal bytes, 768 bytes in all, so that a shifted or shortened copy shows.
    QByteArray table;
    for (int i = 0; i < 256; ++i)
        table += QByteArray(3, char(i));
    const QByteArray gif = screen(0xF7) + table + descriptor(0x00) + imageData + hex("3B");
    const QByteArray block = GIFAnimation::frame(gif, 9);
    // The control block in front: packed byte 04 keeps the picture in place for the next frame and
    // sets no transparency, then comes the delay of 9 hundredths as 09 00.
    EXPECT_EQ(block.left(8), hex("21F9040409000000"));
    EXPECT_EQ(block.mid(8, 9), descriptor(0).left(9));
    // Offset 17 is the descriptor's packed byte, after 8 bytes of control block and 9 of
    // descriptor. It was 0x00 and becomes 0x87, since the global table now follows as a local one
    // of 256 entries.
    EXPECT_EQ(uint8_t(block[17]), 0x87);
    EXPECT_EQ(block.mid(18, 768), table);
    // The block ends with the image data. The source's trailer must not come along, as it would
    // end the animation at this frame.
    EXPECT_EQ(block.mid(18 + 768), imageData);

    // The interlace bit is kept.
    const QByteArray interlaced = screen(0xF7) + table + descriptor(0x40) + imageData;
    EXPECT_EQ(uint8_t(GIFAnimation::frame(interlaced, 9)[17]), 0xC7);

    // An image with its own table keeps it and its packed byte; an extension
    // before it (ImageIO's own control block with a transparent colour) is dropped.
    const QByteArray local = hex("FF000000FF00");
    const QByteArray own = screen(0x00) + hex("21F904010A000300") + descriptor(0x80) + local + imageData;
    const QByteArray ownBlock = GIFAnimation::frame(own, 9);
    EXPECT_EQ(uint8_t(ownBlock[17]), 0x80);
    EXPECT_EQ(ownBlock.mid(18), local + imageData);
    // The source's control block had a delay of 10 and a transparent index, and only the new one
    // may remain.
    EXPECT_EQ(ownBlock.count(hex("21F9")), 1);
    EXPECT_EQ(uint8_t(ownBlock[3]), 0x04); // never marks a transparent colour
}

TEST(GIFAnimation, DelayLimits)
{
    const QByteArray gif = screen(0x80) + hex("000000FFFFFF") + descriptor(0) + imageData;
    // Delays are clamped to 2 through 65535 and not wrapped: 70000 gives FFFF, where keeping its
    // low 16 bits would give 4464.
    for (auto [given, written] : {std::pair{0, "0200"}, {1, "0200"}, {2, "0200"}, {70000, "FFFF"}, {-5, "0200"}})
        EXPECT_EQ(GIFAnimation::frame(gif, given).mid(4, 2), hex(written)) << given;
}

TEST(GIFAnimation, RefusesMalformedImages)
{
    const QByteArray table = hex("000000FFFFFF");
    // Each row breaks one thing in an otherwise plausible image. The short tables are measured
    // against their packed byte: 0x87 promises 768 bytes and 0x81 promises 12, while 6 are there.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"13 bytes", screen(0x80).left(13)},
        {"not a GIF", "PNG89a" + screen(0x80).mid(6) + table + descriptor(0) + imageData},
        {"no colour table at all", screen(0x00) + descriptor(0) + imageData},
        {"global table cut short", screen(0x87) + table},
        {"extension without terminator", screen(0x80) + table + hex("21FE0341")},
        {"image data without terminator", screen(0x80) + table + descriptor(0) + hex("020244")},
        {"descriptor cut short", screen(0x80) + table + hex("2C00000000")},
        {"local table cut short", screen(0x00) + descriptor(0x81) + table},
        {"trailer first", screen(0x80) + table + hex("3B")},
        {"unknown block", screen(0x80) + table + hex("99")},
        {"no image", screen(0x80) + table},
    };
    for (const auto &c : cases)
        EXPECT_THROW(GIFAnimation::frame(c.bytes, 10), GIFAnimation::FormatError) << c.name;
}

// Our LZW coder against FFmpeg's GIF decoder, on images that fill the string
// table many times over (noise) and on runs, at every table size.
TEST(GIFAnimation, SingleImagesDecodeExactly)
{
    TempDir dir;
    // The fixed seed makes the same pictures on every run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Case
    {
        // Counts such as 17 and 200 are no powers of two, which GIF tables must be, so their
        // tables need filling up to 32 and 256 entries.
        int width, height, colors;
        bool noise;
    } cases[] = {{1, 1, 1, false},    {3, 5, 2, true},        {64, 48, 4, true},    {300, 200, 256, true},
                 {257, 31, 17, true}, {400, 300, 256, false}, {720, 406, 200, true}};
    for (const Case &c : cases) {
        const int stride = c.width + 7; // rows with padding, as decoders hand them out
        // The padding holds 0xEE, so a coder that ignores the stride would take in pixels that do
        // not belong to the picture.
        std::vector<uint8_t> indices(size_t(stride) * size_t(c.height), 0xEE);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x)
                indices[size_t(y * stride + x)] = uint8_t((c.noise ? random() : unsigned(x / 16 + y / 8)) % c.colors);
        }
        std::vector<uint8_t> palette(size_t(3 * c.colors));
        for (auto &v : palette)
            v = uint8_t(random());
        const QByteArray gif = GIFAnimation::singleImage(indices, c.width, c.height, stride, palette, c.colors);
        const QString name = QStringLiteral("%1x%2.gif").arg(c.width).arg(c.height);
        // Through the re-packer into an animation of one frame.
        const QString animated = dir.write(name, GIFAnimation::header(c.width, c.height, 0)
                                                     + GIFAnimation::frame(gif, 10) + GIFAnimation::trailer());
        const QString raw = dir.file(name + ".rgb");
        // rgb24 output has no header and no row padding, so the file must hold exactly three bytes
        // per pixel.
        toolLines("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", animated, "-frames:v", "1", "-f",
                                      "rawvideo", "-pix_fmt", "rgb24", raw});
        QFile decoded(raw);
        ASSERT_TRUE(decoded.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray pixels = decoded.readAll();
        ASSERT_EQ(pixels.size(), 3 * c.width * c.height) << name.toStdString();
        // Mismatches are counted and reported once per image, as the largest picture alone
        // compares 876960 bytes. Colours are compared, not indices, because the decoder gives back
        // only colours.
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const size_t i = indices[size_t(y * stride + x)];
                for (int k = 0; k < 3; ++k)
                    wrong += uint8_t(pixels[3 * (y * c.width + x) + k]) != palette[3 * i + size_t(k)];
            }
        }
        EXPECT_EQ(wrong, 0) << name.toStdString();
    }
}

namespace {

// Opens without O_CREAT, so the file must exist already. The tests first write an empty one, and
// for a missing path the result is -1.
int openForWriting(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
}

} // namespace

TEST(GIFAnimation, WriterEndsWithOneTrailer)
{
    TempDir dir;
    const uint8_t pixel = 0;
    const uint8_t rgb[3] = {1, 2, 3};
    const QByteArray block = GIFAnimation::frame(GIFAnimation::singleImage({&pixel, 1}, 1, 1, 1, rgb, 1), 50);
    const QString path = dir.write("anim.gif", {});
    {
        // The inner scope destroys the writer before the file is read, so the comparison also
        // covers anything its destructor does after finish().
        GIFAnimation::Writer writer(openForWriting(path), path, 1, 1, 0);
        writer.append(block);
        writer.append(block);
        EXPECT_EQ(writer.frameCount(), 2);
        writer.finish();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, GIFAnimation::header(1, 1, 0) + block + block + GIFAnimation::trailer());

    // Without frames nothing but the header is written.
    const QString empty = dir.write("empty.gif", {});
    // Closed without finish(), so no trailer follows the header.
    GIFAnimation::Writer(openForWriting(empty), empty, 4, 4, 0).close();
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(emptyFile.readAll(), GIFAnimation::header(4, 4, 0));

    // The folder does not exist, so the writer is handed -1 and has to refuse it on construction.
    EXPECT_THROW(
        GIFAnimation::Writer(openForWriting(dir.file("missing/anim.gif")), dir.file("missing/anim.gif"), 1, 1, 0),
        SaveError);
}

TEST(VideoGIFPlan, SizesAndSlots)
{
    using W = OutputSettings::GIF::Width;
    const AffineTransform none;
    // A quarter turn: 1920 × 1080 comes out as 1080 × 1920, and 1080 shifts it back to positive
    // coordinates. At 720 wide that makes 1280 high.
    const AffineTransform quarter{0, 1, -1, 0, 1080, 0};
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Heights come out even: 1080 × 720 / 1920 is 405 and becomes 406. Frames are length times
    // rate, at least 1 and at most 600; 60 s at 24 fps would be 1440, so 600 frames are spread
    // over the whole length at 0.1 s each. Without a usable duration one frame remains, lasting
    // one slot of the chosen rate.
    const struct
    {
        const char *name;
        FrameSize size;
        AffineTransform transform;
        double duration;
        W width;
        int fps;
        VideoGIF::Plan expected;
    } cases[] = {
        {"10 s 1080p at 720 px", {1920, 1080}, none, 10, W::w720, 12, {720, 406, 120, 1.0 / 12}},
        {"portrait drawn upright", {1920, 1080}, quarter, 10, W::w720, 12, {720, 1280, 120, 1.0 / 12}},
        {"long video capped", {1920, 1080}, none, 60, W::original, 24, {1920, 1080, 600, 0.1}},
        {"shorter than a slot", {640, 480}, none, 0.01, W::w480, 12, {480, 360, 1, 1.0 / 12}},
        {"no duration", {640, 480}, none, 0, W::w480, 10, {480, 360, 1, 0.1}},
        {"nan duration", {640, 480}, none, nan, W::w480, 10, {480, 360, 1, 0.1}},
        {"endless duration", {640, 480}, none, inf, W::w480, 10, {480, 360, 1, 0.1}},
        {"odd width kept", {333, 201}, none, 1, W::w720, 15, {333, 202, 15, 1.0 / 15}},
        {"tiny", {1, 1}, none, 1, W::w720, 12, {2, 2, 12, 1.0 / 12}},
        {"no size", {nan, inf}, none, 1, W::w720, 12, {2, 2, 12, 1.0 / 12}},
    };
    for (const auto &c : cases) {
        const VideoGIF::Plan plan = VideoGIF::plan(c.size, c.transform, c.duration, {c.width, c.fps});
        EXPECT_EQ(plan.width, c.expected.width) << c.name;
        EXPECT_EQ(plan.height, c.expected.height) << c.name;
        EXPECT_EQ(plan.frameCount, c.expected.frameCount) << c.name;
        EXPECT_DOUBLE_EQ(plan.interval, c.expected.interval) << c.name;
    }
}

TEST(VideoGIFPlan, DelaysDoNotDrift)
{
    // Each delay is the difference between two rounded slot times, so rounding errors cancel.
    // Slots of 8.33 hundredths end at 8, 17, 25, 33, 42 and 50, giving 8, 9, 8, 8, 9, 8. Rounding
    // every slot alone would give 120 × 8 = 960, losing 0.4 s of the 10 s.
    std::vector<int> delays;
    int sum = 0;
    for (int slot = 0; slot < 120; ++slot) {
        delays.push_back(VideoGIF::delay(1.0 / 12, slot, slot + 1));
        sum += delays.back();
    }
    EXPECT_EQ(sum, 1000);
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 6), (std::vector<int>{8, 9, 8, 8, 9, 8}));
    // A sample covering three slots at 15 fps.
    EXPECT_EQ(VideoGIF::delay(1.0 / 15, 3, 6), 20);
}
