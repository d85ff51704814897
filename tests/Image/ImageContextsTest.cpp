// The colour-transform contexts and the small metadata edits.

#include "Image/ImageContexts.h"
#include "Image/ImageMetadataEdit.h"
#include "Image/JpegFrame.h"

#include "support/BinaryFixtures.h"
#include "support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tovi;
using namespace tovi::test;

namespace {

// The ICC profile vips embeds for a built-in name ("p3", "cmyk"…).
QByteArray builtInProfile(const TempDir &dir, const QString &name)
{
    const QString base = halves(dir, u"p.v"_qs, 4, 4);
    const QString out = dir.file(name + u".tif");
    vips({u"icc_transform"_qs, base, out, name, u"--input-profile"_qs, u"srgb"_qs});
    const QString profile = dir.file(name + u".icc");
    toolLines(u"/usr/bin/exiftool"_qs, {u"-q"_qs, u"-b"_qs, u"-icc_profile"_qs, out, u"-w!"_qs, u"%d%f.icc"_qs});
    return readAll(profile);
}

} // namespace

TEST(ImageContexts, OneContextPerNamedSpace)
{
    TempDir dir;
    const QByteArray p3 = builtInProfile(dir, u"p3"_qs);
    const QByteArray cmyk = builtInProfile(dir, u"cmyk"_qs);
    ASSERT_FALSE(p3.isEmpty());
    ASSERT_FALSE(cmyk.isEmpty());
    EXPECT_FALSE(ImageContexts::profileName(p3).isEmpty());

    const auto a = ImageContexts::working(p3);
    const auto b = ImageContexts::working(QByteArray(p3)); // another copy of the same profile
    EXPECT_EQ(a.get(), b.get());
    const auto c = ImageContexts::working(cmyk);
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(c->channels(), 4);
    EXPECT_EQ(a->name(), ImageContexts::profileName(p3));

    // No name (not a profile at all): a fresh context each time, none kept.
    const int kept = ImageContexts::cachedCount();
    const auto x = ImageContexts::working("not a profile");
    const auto y = ImageContexts::working("not a profile");
    EXPECT_NE(x.get(), y.get());
    EXPECT_EQ(ImageContexts::cachedCount(), kept);
}

TEST(ImageContexts, StandardIsSharedAndConvertsToLinearLight)
{
    std::vector<const ImageContexts::Context *> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[size_t(i)] = &ImageContexts::standard(); });
    for (std::thread &t : threads)
        t.join();
    for (const auto *c : seen)
        EXPECT_EQ(c, seen.front());

    const ImageContexts::Context &srgb = ImageContexts::standard();
    EXPECT_EQ(srgb.name(), u"sRGB"_qs);
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    float linear[3] = {};
    srgb.toWorking(grey, linear, 1);
    EXPECT_NEAR(linear[0], 0.214, 0.01);
    float back[3] = {};
    srgb.fromWorking(linear, back, 1);
    EXPECT_NEAR(back[1], 0.5, 0.005);
}

TEST(ImageMetadataEdit, OrientationOfBothByteOrders)
{
    auto tiff = [](bool big, quint16 tag, quint16 type, quint32 count, quint16 value) {
        auto u16 = [&](quint16 v) { return big ? bigEndian(v, 2) : littleEndian(v, 2); };
        auto u32 = [&](quint32 v) { return big ? bigEndian(v, 4) : littleEndian(v, 4); };
        QByteArray out = QByteArray(big ? "MM" : "II") + u16(42) + u32(8);
        out += u16(1) + u16(tag) + u16(type) + u32(count) + u16(value) + u16(0) + u32(0);
        return out;
    };
    for (bool big : {false, true}) {
        const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff(big, 0x0112, 3, 1, 6);
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(exif), 6);
        const QByteArray upright = ImageMetadataEdit::exifUpright(exif);
        EXPECT_EQ(upright.size(), exif.size());
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(upright), 1);
        EXPECT_EQ(ImageMetadataEdit::exifWithoutHeader(upright), upright.mid(6));
        // Another tag, a wrong type, a value out of range: left alone.
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(tiff(big, 0x0110, 3, 1, 6)), std::nullopt);
        EXPECT_EQ(ImageMetadataEdit::exifUpright(tiff(big, 0x0112, 4, 1, 6)), tiff(big, 0x0112, 4, 1, 6));
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(tiff(big, 0x0112, 3, 1, 9)), std::nullopt);
    }
    // Offsets past the end, a count that runs out, garbage.
    const QByteArray hostile[] = {
        QByteArray("II*\0\xff\xff\xff\x7f", 8),
        QByteArray("MM\0*\0\0\0\x08\xff\xff", 10),
        QByteArray("II*\0\x08\0\0\0\x05\0\x12\x01\x03\0", 14),
        QByteArray("Exif\0\0", 6),
        QByteArray(),
    };
    for (const QByteArray &bytes : hostile) {
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(bytes), std::nullopt);
        EXPECT_EQ(ImageMetadataEdit::exifUpright(bytes), bytes);
    }
}

TEST(ImageMetadataEdit, XmpOrientation)
{
    EXPECT_EQ(ImageMetadataEdit::xmpUpright(R"(<rdf:Description tiff:Orientation="6" x="1"/>)"),
              QByteArray(R"(<rdf:Description tiff:Orientation="1" x="1"/>)"));
    EXPECT_EQ(ImageMetadataEdit::xmpUpright("<tiff:Orientation> 8 </tiff:Orientation><a>6</a>"),
              QByteArray("<tiff:Orientation> 1 </tiff:Orientation><a>6</a>"));
    EXPECT_EQ(ImageMetadataEdit::xmpUpright("<x>no orientation</x>"), QByteArray("<x>no orientation</x>"));
}

TEST(JpegFrame, ReadsTheFirstFrameHeader)
{
    TempDir dir;
    const auto frame = JpegFrame::read(readAll(halves(dir, u"a.jpg"_qs, 33, 17)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 33);
    EXPECT_EQ(frame->height, 17);
    EXPECT_EQ(frame->components, 3);
    EXPECT_EQ(frame->precision, 8);
    const auto progressive = JpegFrame::read(readAll(halves(dir, u"b.jpg[interlace]"_qs, 8, 8, 1)));
    ASSERT_TRUE(progressive);
    EXPECT_TRUE(progressive->progressive);
    EXPECT_EQ(progressive->components, 1);
    EXPECT_FALSE(JpegFrame::read(QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF", 6)));
    EXPECT_FALSE(JpegFrame::read(QByteArray("\x89PNG", 4)));
}
