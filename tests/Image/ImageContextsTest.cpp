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
    // A tiny picture is enough, as only the profile embedded in the converted file is wanted.
    const QString base = halves(dir, u"p.v"_qs, 4, 4);
    const QString out = dir.file(name + u".tif");
    // The input profile is named outright, so the conversion doesn't depend on the source picture
    // carrying one.
    vips({u"icc_transform"_qs, base, out, name, u"--input-profile"_qs, u"srgb"_qs});
    const QString profile = dir.file(name + u".icc");
    // The profile is binary, so exiftool writes it to a file beside the TIFF instead of printing
    // it. The pattern means same folder, same base name, and must give the path built above; the
    // exclamation mark lets it replace an existing file.
    toolLines(u"/usr/bin/exiftool"_qs, {u"-q"_qs, u"-b"_qs, u"-icc_profile"_qs, out, u"-w!"_qs, u"%d%f.icc"_qs});
    return readAll(profile);
}

} // namespace

TEST(ImageContexts, OneContextPerNamedSpace)
{
    TempDir dir;
    const QByteArray p3 = builtInProfile(dir, u"p3"_qs);
    const QByteArray cmyk = builtInProfile(dir, u"cmyk"_qs);
    // An empty profile would mean the tools failed, and the comparisons below would then say
    // nothing about named spaces.
    ASSERT_FALSE(p3.isEmpty());
    ASSERT_FALSE(cmyk.isEmpty());
    EXPECT_FALSE(ImageContexts::profileName(p3).isEmpty());

    const auto a = ImageContexts::working(p3);
    const auto b = ImageContexts::working(QByteArray(p3)); // another copy of the same profile
    // Compares addresses: the same profile must give the very same context, not merely an equal
    // one.
    EXPECT_EQ(a.get(), b.get());
    const auto c = ImageContexts::working(cmyk);
    EXPECT_NE(a.get(), c.get());
    // CMYK has four channels, so callers can't assume three values per pixel.
    EXPECT_EQ(c->channels(), 4);
    EXPECT_EQ(a->name(), ImageContexts::profileName(p3));

    // No name (not a profile at all): a fresh context each time, none kept.
    const int kept = ImageContexts::cachedCount();
    const auto x = ImageContexts::working("not a profile");
    const auto y = ImageContexts::working("not a profile");
    // Both are still held here, so the second can't have reused the first one's address; different
    // pointers do mean two contexts.
    EXPECT_NE(x.get(), y.get());
    EXPECT_EQ(ImageContexts::cachedCount(), kept);
}

TEST(ImageContexts, StandardIsSharedAndConvertsToLinearLight)
{
    // Sized before the threads start: each thread writes only its own slot and the vector never
    // moves, so no lock is needed.
    std::vector<const ImageContexts::Context *> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[size_t(i)] = &ImageContexts::standard(); });
    // The slots may only be read once every thread has finished.
    for (std::thread &t : threads)
        t.join();
    for (const auto *c : seen)
        EXPECT_EQ(c, seen.front());

    const ImageContexts::Context &srgb = ImageContexts::standard();
    EXPECT_EQ(srgb.name(), u"sRGB"_qs);
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    float linear[3] = {};
    srgb.toWorking(grey, linear, 1);
    // The sRGB curve takes 0.5 to ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.214. A result still near
    // 0.5 would mean the values had not been made linear.
    EXPECT_NEAR(linear[0], 0.214, 0.01);
    float back[3] = {};
    srgb.fromWorking(linear, back, 1);
    // The way back must undo the curve, within a small rounding margin.
    EXPECT_NEAR(back[1], 0.5, 0.005);
}

TEST(ImageMetadataEdit, OrientationOfBothByteOrders)
{
    // Builds the smallest TIFF block with one tag: an 8-byte header pointing to offset 8, an entry
    // count of 1, one 12-byte entry and a zero for no further directory, 26 bytes in all. A 16-bit
    // value fills the first two of the entry's four value bytes in either byte order, so the
    // padding comes after it.
    auto tiff = [](bool big, quint16 tag, quint16 type, quint32 count, quint16 value) {
        auto u16 = [&](quint16 v) { return big ? bigEndian(v, 2) : littleEndian(v, 2); };
        auto u32 = [&](quint32 v) { return big ? bigEndian(v, 4) : littleEndian(v, 4); };
        QByteArray out = QByteArray(big ? "MM" : "II") + u16(42) + u32(8);
        out += u16(1) + u16(tag) + u16(type) + u32(count) + u16(value) + u16(0) + u32(0);
        return out;
    };
    for (bool big : {false, true}) {
        // Tag 0x0112 is the orientation, type 3 a 16-bit number, and 6 the value. The length is
        // given because the Exif header ends in two zero bytes that a plain string would lose.
        const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff(big, 0x0112, 3, 1, 6);
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(exif), 6);
        const QByteArray upright = ImageMetadataEdit::exifUpright(exif);
        // The value is changed in place. A different length would shift the data that offsets
        // inside the block point to.
        EXPECT_EQ(upright.size(), exif.size());
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(upright), 1);
        EXPECT_EQ(ImageMetadataEdit::exifWithoutHeader(upright), upright.mid(6));
        // Another tag, a wrong type, a value out of range: left alone.
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(tiff(big, 0x0110, 3, 1, 6)), std::nullopt);
        // Type 4 is a 32-bit number, which isn't accepted for the orientation, so the block comes
        // back byte for byte.
        EXPECT_EQ(ImageMetadataEdit::exifUpright(tiff(big, 0x0112, 4, 1, 6)), tiff(big, 0x0112, 4, 1, 6));
        // Orientations run from 1 to 8, so 9 counts as none.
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
    // The first block points its directory to 0x7FFFFFFF, the second claims 65535 entries with no
    // bytes behind them, and the third claims five but ends inside the first. Reading must find
    // nothing and editing must return the input as it was.
    for (const QByteArray &bytes : hostile) {
        EXPECT_EQ(ImageMetadataEdit::exifOrientation(bytes), std::nullopt);
        EXPECT_EQ(ImageMetadataEdit::exifUpright(bytes), bytes);
    }
}

TEST(ImageMetadataEdit, XmpOrientation)
{
    // Only the digit changes; the other attribute stays as it is.
    EXPECT_EQ(ImageMetadataEdit::xmpUpright(R"(<rdf:Description tiff:Orientation="6" x="1"/>)"),
              QByteArray(R"(<rdf:Description tiff:Orientation="1" x="1"/>)"));
    // The same value written as an element: the spaces around it survive, and the 6 in the
    // unrelated element isn't touched.
    EXPECT_EQ(ImageMetadataEdit::xmpUpright("<tiff:Orientation> 8 </tiff:Orientation><a>6</a>"),
              QByteArray("<tiff:Orientation> 1 </tiff:Orientation><a>6</a>"));
    EXPECT_EQ(ImageMetadataEdit::xmpUpright("<x>no orientation</x>"), QByteArray("<x>no orientation</x>"));
}

TEST(JpegFrame, ReadsTheFirstFrameHeader)
{
    TempDir dir;
    // Neither 33 nor 17 is a multiple of 8, so a size rounded up to whole blocks would show.
    const auto frame = JpegFrame::read(readAll(halves(dir, u"a.jpg"_qs, 33, 17)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 33);
    EXPECT_EQ(frame->height, 17);
    EXPECT_EQ(frame->components, 3);
    EXPECT_EQ(frame->precision, 8);
    // The interlace option makes vips write a progressive JPEG, and the single band gives one
    // component.
    const auto progressive = JpegFrame::read(readAll(halves(dir, u"b.jpg[interlace]"_qs, 8, 8, 1)));
    ASSERT_TRUE(progressive);
    EXPECT_TRUE(progressive->progressive);
    EXPECT_EQ(progressive->components, 1);
    // The segment claims 65535 bytes but the data ends right after the length.
    EXPECT_FALSE(JpegFrame::read(QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF", 6)));
    EXPECT_FALSE(JpegFrame::read(QByteArray("\x89PNG", 4)));
}

// The whole-file walk: what a complete picture gives, and the damage that
// makes it give nothing.
TEST(JpegFrame, WalksToTheEndOfImageAndRefusesDamage)
{
    TempDir dir;
    const QByteArray good = readAll(halves(dir, u"a.jpg"_qs, 33, 17));
    const QByteArray progressive = readAll(halves(dir, u"b.jpg[interlace]"_qs, 40, 24));
    // These two positions anchor the damage below: the baseline frame header and the start of the
    // scan.
    const qsizetype frameAt = good.indexOf("\xFF\xC0");
    const qsizetype scanAt = good.indexOf("\xFF\xDA");
    ASSERT_GT(frameAt, 0);
    ASSERT_GT(scanAt, frameAt);
    // Overwrites without changing the length, so positions measured in the good file stay right.
    // Counted from the frame marker, the length is at 2, the height at 5, the width at 7 and the
    // component count at 9.
    const auto patched = [&](qsizetype at, QByteArrayView with) {
        QByteArray bytes = good;
        bytes.replace(at, with.size(), with.toByteArray());
        return bytes;
    };
    // A comment segment whose length is `length`, put right after the start of image.
    const auto withComment = [&](int length, qsizetype bodyBytes) {
        // The length field counts its own two bytes but not the marker: length 7 goes with 5 body
        // bytes, and the file grows by 9.
        QByteArray bytes = good;
        QByteArray segment("\xFF\xFE", 2);
        segment.append(char(length >> 8)).append(char(length & 0xFF)).append(QByteArray(bodyBytes, 'x'));
        return bytes.insert(2, segment);
    };

    // The expected end is the position just past the end-of-image marker, or nothing when the walk
    // must refuse the file. For three components the right frame length is 8 + 3 × 3 = 17 (0x11)
    // and the right scan length 6 + 2 × 3 = 12 (0x0C), so 0x12 and 0x0D are each one too many. The
    // cut in the scan falls halfway between the scan marker and the end of the file.
    struct Case
    {
        const char *what;
        QByteArray bytes;
        std::optional<qsizetype> end;
    } cases[] = {
        {"whole", good, good.size()},
        {"bytes after the end of image", good + QByteArray(100, '\0') + "trailer", good.size()},
        {"fill bytes before a marker", QByteArray(good).insert(2, "\xFF\xFF"), good.size() + 2},
        {"a comment", withComment(7, 5), good.size() + 9},
        {"progressive, several scans", progressive, progressive.size()},
        {"empty", QByteArray(), std::nullopt},
        {"not a JPEG", QByteArray("\x89PNG\r\n\x1A\n", 8) + good, std::nullopt},
        {"cut in the scan", good.left(good.size() / 2 + scanAt / 2), std::nullopt},
        {"no end of image", good.left(good.size() - 2), std::nullopt},
        {"cut in a segment", good.left(frameAt + 6), std::nullopt},
        {"no scan", good.left(scanAt) + "\xFF\xD9", std::nullopt},
        {"no frame", good.left(frameAt) + good.mid(good.indexOf("\xFF", frameAt + 2)), std::nullopt},
        {"zero width", patched(frameAt + 7, QByteArrayView("\0\0", 2)), std::nullopt},
        {"zero height", patched(frameAt + 5, QByteArrayView("\0\0", 2)), std::nullopt},
        {"no components", patched(frameAt + 9, QByteArrayView("\0", 1)), std::nullopt},
        {"frame length off by one", patched(frameAt + 3, QByteArrayView("\x12", 1)), std::nullopt},
        {"scan length off by one", patched(scanAt + 3, QByteArrayView("\x0D", 1)), std::nullopt},
        {"segment length under 2", withComment(1, 0), std::nullopt},
        {"segment running past the end", withComment(0xFFFF, 10), std::nullopt},
        {"stray byte between segments", QByteArray(good).insert(frameAt, 'x'), std::nullopt},
        {"second start of image", QByteArray(good).insert(2, "\xFF\xD8"), std::nullopt},
        {"second frame", QByteArray(good).insert(scanAt, good.mid(frameAt, scanAt - frameAt)), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = JpegFrame::walk(c.bytes);
        // Stops the test on a mismatch, as the end may only be read when both sides have one.
        ASSERT_EQ(layout.has_value(), c.end.has_value());
        if (!layout)
            continue;
        EXPECT_EQ(layout->end, *c.end);
    }
    const auto first = JpegFrame::walk(good);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame.width, 33);
    EXPECT_EQ(first->frame.height, 17);
    EXPECT_EQ(first->frame.components, 3);
    // The process is the second byte of the frame marker: 0xC0 for baseline, and 0xC2 for the
    // progressive file checked at the end.
    EXPECT_EQ(first->frame.process, 0xC0);
    EXPECT_FALSE(first->adobeTransform);
    // JFIF and Adobe segments are noted (they tell how the colours are stored).
    const QByteArray jfif("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    // The literal is split because a hex escape takes in every hex digit that follows, and the A
    // of Adobe would become part of it. The last byte is the colour transform, 2, which is read
    // back below.
    const QByteArray adobe("\xFF\xEE\x00\x0E"
                           "Adobe\x00\x64\x00\x00\x00\x00\x02",
                           16);
    const auto marked = JpegFrame::walk(QByteArray(good).insert(2, jfif + adobe));
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->jfif);
    EXPECT_EQ(marked->adobeTransform, 2);
    EXPECT_EQ(JpegFrame::walk(progressive)->frame.process, 0xC2);
}

TEST(JpegFrame, FindsTheExifBeforeTheFrame)
{
    // The length covers the payload and its own two bytes: a 9-byte payload gives 11, stored high
    // byte first.
    const auto segment = [](char marker, const QByteArray &payload) -> QByteArray {
        const qsizetype length = payload.size() + 2;
        return QByteArray("\xFF", 1) + marker + char(length >> 8) + char(length & 0xFF) + payload;
    };
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray jfif = segment('\xE0', QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const QByteArray xmp = segment('\xE1', QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
    const QByteArray exifBlock = QByteArray("Exif\0\0", 6) + QByteArray("MM\0*\0\0\0\x08\0\0", 10);
    const QByteArray exif = segment('\xE1', exifBlock);
    const QByteArray frame = segment('\xC0', QByteArray("\x08\0\x10\0\x10\x01\x01\x11\0", 9));
    const QByteArray scan = segment('\xDA', QByteArray("\x01\x01\0\0\x3F\0", 6));
    // The expected block starts with the Exif header but has no marker or length; an empty one
    // means nothing was found. A block cut short by one byte counts as not found, and a bad length
    // ends the search even when a whole block follows it.
    const struct
    {
        QByteArray bytes;
        QByteArray expected;
    } cases[] = {
        // After other segments, XMP in an APP1 of its own first; fill bytes between segments.
        {soi + jfif + xmp + QByteArray("\xFF", 1) + exif + frame + scan, exifBlock},
        // The first of two.
        {soi + exif + segment('\xE1', QByteArray("Exif\0\0II*\0", 10)) + frame, exifBlock},
        // After the frame header, or only in the part not read yet: none.
        {soi + jfif + frame + exif + scan, {}},
        {soi + jfif + exif.left(exif.size() - 1), {}},
        {soi + jfif, {}},
        // A segment whose length runs past the end, a scan first, no JPEG.
        {soi + QByteArray("\xFF\xE1\xFF\xFF", 4) + exif + frame, {}},
        {soi + scan + exif + frame, {}},
        {QByteArray("\x89PNG\r\n\x1a\n", 8) + exif, {}},
    };
    // The bytes hold zeros and unprintable values, so a failure shows them in hex.
    for (const auto &one : cases)
        EXPECT_EQ(JpegFrame::exif(one.bytes), one.expected) << one.bytes.toHex().constData();
}
