/*
 * Checks how the kind of a media file is told from its bytes, and how a file that can't be read is
 * described. Each case builds small files in a temporary folder, most of them byte by byte, and
 * hands their paths to the code under test; the scanners that take raw bytes are also called
 * directly. The tests share no state. Most of the probe's answers have three values: true, false,
 * and an empty optional for "can't tell", and much of the work here is keeping the last two apart.
 */
#include "Convert/MediaProbe.h"
#include "Foundation/HeaderFile.h"
#include "Foundation/MediaFormats.h"
#include "Foundation/UnreadableMediaError.h"
#include "support/BinaryFixtures.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// A file of `prefix`, then a box header announcing `payloadSize` bytes, then
// sparse zeros up to the announced end (without writing them).
QString sparseBox(const TempDir &dir, const QString &name, const QByteArray &prefix, const char *type,
                  quint64 payloadSize, const QByteArray &payloadStart = {})
{
    const QString path = dir.write(name, prefix + boxHeader(type, payloadSize) + payloadStart);
    QFile file(path);
    // ReadWrite keeps the bytes just written; opening a QFile with WriteOnly alone would truncate
    // it.
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    // The 8 is the box header, 4 bytes of size and 4 of type, which lies outside the announced
    // payload. The file thus ends exactly where the box does, and whatever is appended later
    // starts a new top-level box.
    EXPECT_TRUE(file.resize(prefix.size() + 8 + qint64(payloadSize)));
    return path;
}

} // namespace

TEST(MediaProbe, SoundTracks)
{
    TempDir dir;
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("both.mov", movieFile({"vide", "soun"}))), true);
    // False needs a movie that was found and holds no "soun" handler. The text file, the missing
    // file and the folder below give no answer instead.
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("video.mov", movieFile({"vide"}, true))), false);
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("audio.m4a", movieFile({"soun"}, false, "M4A "))), true);
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("notes.txt", "just some text that is not a movie")), std::nullopt);
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.file("missing.mp4")), std::nullopt);
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.path()), std::nullopt);
    // "moov" first, as written for streaming.
    EXPECT_EQ(MediaProbe::hasAudioTrack(
                  dir.write("fast.mp4", fileType() + box("moov", moviePayload({"soun"})) + box("mdat", "x"))),
              true);
}

TEST(MediaProbe, SkipsMediaDataByItsSize)
{
    TempDir dir;
    // A large "mdat" is skipped by its size: the sparse file is never read through.
    const QString path = sparseBox(dir, "big.mp4", fileType(), "mdat", 3ull << 30);
    {
        // Append places "moov" after the 3 GiB box. The inner scope closes the file, so the bytes
        // are flushed before the probe opens the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(box("moov", moviePayload({"vide", "soun"})));
    }
    EXPECT_EQ(MediaProbe::hasAudioTrack(path), true);

    // The 64-bit size form.
    const QByteArray large =
        fileType() + largeBox("mdat", QByteArray(1000, '\0')) + box("moov", moviePayload({"soun"}));
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("large.mp4", large)), true);
}

TEST(MediaProbe, MalformedWalksEndWithoutAnAnswer)
{
    TempDir dir;
    // A whole, valid "moov" with sound. Where it follows a broken box, a walk that skipped the
    // damage and went on would find it and answer true.
    const QByteArray moov = box("moov", moviePayload({"soun"}));
    // A box of size 4 ends the walk even though "moov" lies further on.
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("tiny.mp4", fileType() + bigEndian(4, 4) + "free" + moov)),
              std::nullopt);
    // A 64-bit size below 16, and a 64-bit header cut short.
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("small64.mp4", bigEndian(1, 4) + "free" + bigEndian(15, 8) + moov)),
              std::nullopt);
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("cut64.mp4", fileType() + bigEndian(1, 4) + "moov" + "\0\0")),
              std::nullopt);
    // A "moov" of size 0 as the last box runs to the end of the file.
    EXPECT_EQ(MediaProbe::hasAudioTrack(
                  dir.write("open.mp4", fileType() + bigEndian(0, 4) + "moov" + moviePayload({"vide", "soun"}))),
              true);
    // A "moov" that announces more than the file holds is read as far as it goes.
    EXPECT_EQ(MediaProbe::hasAudioTrack(
                  dir.write("short.mp4", fileType() + boxHeader("moov", 100000) + moviePayload({"soun"}))),
              true);
    // A size that would wrap the offset around.
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("wrap.mp4", bigEndian(1, 4) + "free" + bigEndian(~0ull, 8))),
              std::nullopt);
}

TEST(MediaProbe, MovieBoxLimit)
{
    TempDir dir;
    const QByteArray sound = moviePayload({"soun"});
    // The limit counts payload bytes and is inclusive: the same sound track is found at the limit
    // and given up on one byte above it. The zeros after the payload's start only fill the
    // announced size.
    const QString atLimit = sparseBox(dir, "at.mp4", fileType(), "moov", MediaProbe::movieBoxLimit, sound);
    const QString above = sparseBox(dir, "above.mp4", fileType(), "moov", MediaProbe::movieBoxLimit + 1, sound);
    EXPECT_EQ(MediaProbe::hasAudioTrack(atLimit), true);
    EXPECT_EQ(MediaProbe::hasAudioTrack(above), std::nullopt);
}

TEST(MediaProbe, GivesUpAfterTooManyTopLevelBoxes)
{
    TempDir dir;
    QByteArray fillers;
    for (int i = 0; i < MediaProbe::maxTopLevelBoxes; ++i)
        fillers += box("free", {});
    const QByteArray moov = box("moov", moviePayload({"soun"}));
    // An empty "free" box is 8 bytes, so cutting 8 removes one filler and "moov" becomes the last
    // box the walk may visit. With all the fillers in place it comes one box too late.
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("many.mp4", fillers.left(fillers.size() - 8) + moov)), true);
    EXPECT_EQ(MediaProbe::hasAudioTrack(dir.write("toomany.mp4", fillers + moov)), std::nullopt);
}

TEST(MediaProbe, HandlerTypesAreScannedAtAnyDepth)
{
    EXPECT_EQ(MediaProbe::handlerTypes(moviePayload({"vide", "soun", "text"}, true)),
              QStringList({"vide", "soun", "text", "mdir"}));
    // A handler type sits 8 bytes after the end of "hdlr", so 4 + 8 + 4 = 16 bytes are the least
    // that hold one; 15 bytes cut the type short and it is dropped. The lengths are given because
    // the literals contain zero bytes.
    EXPECT_EQ(MediaProbe::handlerTypes(QByteArray("hdlr\0\0\0\0\0\0\0\0sou", 15)), QStringList());
    EXPECT_EQ(MediaProbe::handlerTypes(QByteArray("hdlr\0\0\0\0\0\0\0\0soun", 16)), QStringList({"soun"}));
    // The leading "x" puts "hdlr" at an odd offset, so the scan can't rely on alignment. 0xFF and
    // 0xFE are not valid UTF-8 and each becomes U+FFFD, while 0x41 and 0x42 stay "AB".
    EXPECT_EQ(MediaProbe::handlerTypes(QByteArray("xhdlr\0\0\0\0\0\0\0\0\xFF\xFE\x41\x42", 17)),
              QStringList({QStringLiteral("\uFFFD\uFFFDAB")}));
}

TEST(MediaFormats, TransportStreamSyncBytes)
{
    EXPECT_TRUE(MediaFormats::isTransportStreamHeader(QByteArray(1, 0x47)));
    // Packets are 188 bytes long and start with 0x47. With 188 bytes there is no second packet
    // start to look at, so the first byte decides; a 189th byte sits at index 188 and must be 0x47
    // too.
    EXPECT_TRUE(MediaFormats::isTransportStreamHeader(QByteArray(1, 0x47) + QByteArray(187, '\0')));
    EXPECT_FALSE(MediaFormats::isTransportStreamHeader(QByteArray(1, 0x47) + QByteArray(188, '\0')));
    EXPECT_TRUE(MediaFormats::isTransportStreamHeader(transportStream(2).left(189)));
    EXPECT_FALSE(MediaFormats::isTransportStreamHeader(QByteArray()));
    // The same extension is used for TypeScript sources, which the first byte rules out.
    EXPECT_FALSE(MediaFormats::isTransportStreamHeader("import x from 'y';"));

    TempDir dir;
    EXPECT_EQ(MediaFormats::isTransportStream(dir.write("a.ts", transportStream(1))), true);
    EXPECT_EQ(MediaFormats::isTransportStream(dir.write("b.ts", QByteArray(1, 0x47) + QByteArray(188, '\0'))), false);
    QByteArray latePacket = QByteArray(1, 0x47) + QByteArray(187, '\0') + QByteArray(1, 0x47) + QByteArray(10, '\0');
    EXPECT_EQ(MediaFormats::isTransportStream(dir.write("c.ts", latePacket)), true);
    // An empty file was read and has no sync byte, so the answer is false; a missing file could
    // not be read and gives none.
    EXPECT_EQ(MediaFormats::isTransportStream(dir.write("empty.ts", {})), false);
    EXPECT_EQ(MediaFormats::isTransportStream(dir.file("missing.ts")), std::nullopt);
}

TEST(MediaFormats, Sets)
{
    // The counts pin the sets, so adding or removing an extension means changing these numbers
    // too.
    EXPECT_EQ(MediaFormats::unreadableVideoExtensions().size(), 15);
    EXPECT_EQ(MediaFormats::unreadableAudioExtensions().size(), 9);
    EXPECT_TRUE(MediaFormats::unreadableVideoExtensions().contains("ts"));
    EXPECT_TRUE(MediaFormats::unreadableAudioExtensions().contains("opus"));
    // The media layer reads all of them.
    for (const QString &ext : MediaFormats::unreadableVideoExtensions() + MediaFormats::unreadableAudioExtensions())
        EXPECT_FALSE(MediaFormats::cannotRead(ext)) << ext.toStdString();
}

TEST(UnreadableMediaError, Texts)
{
    EXPECT_EQ(UnreadableMediaError("/m/clip.mkv").description(), "This system can’t read “clip.mkv”.");
    EXPECT_EQ(UnreadableMediaError().description(), "This system can’t read one of these files.");
    EXPECT_EQ(UnreadableMediaError("/a/x.avi"), UnreadableMediaError("/a/x.avi"));
    EXPECT_FALSE(UnreadableMediaError("/a/x.avi") == UnreadableMediaError());

    // Packs four bytes with the first one lowest and negates the result, the way FFmpeg builds its
    // tagged error codes. I, N, D, A are 0x49, 0x4E, 0x44, 0x41, giving -0x41444E49.
    auto tag = [](int a, int b, int c, int d) { return -(a | (b << 8) | (c << 16) | (d << 24)); };
    EXPECT_TRUE(MediaRead::isUnopenable(tag('I', 'N', 'D', 'A')));
    EXPECT_TRUE(MediaRead::isUnopenable(tag(0xF8, 'D', 'E', 'M')));
    EXPECT_FALSE(MediaRead::isUnopenable(tag('E', 'X', 'I', 'T')));
    EXPECT_FALSE(MediaRead::isUnopenable(-2)); // ENOENT

    // Data a known format's reader cannot make sense of is damage; a format
    // no reader knows is what this system cannot read.
    const UnreadableMediaError damaged = UnreadableMediaError::of("/m/cut.mp4", tag('I', 'N', 'D', 'A'));
    EXPECT_EQ(damaged, UnreadableMediaError("/m/cut.mp4", UnreadableMediaError::Cause::damage));
    EXPECT_EQ(damaged.description(), "“cut.mp4” is damaged or in a format Tovi Convert can’t read.");
    EXPECT_EQ(UnreadableMediaError::of("/m/x.mp4", tag(0xF8, 'D', 'E', 'M')).description(),
              "This system can’t read “x.mp4”.");
    // The cause takes part in equality: the same path with the default cause is a different error.
    EXPECT_FALSE(damaged == UnreadableMediaError("/m/cut.mp4"));
}
