/*
 * Makes small media files with FFmpeg and checks what VideoSourceInfo::load() reports about them,
 * so the expected values follow from the encoder arguments beside them. Each test works in a
 * TempDir of its own and depends on no other test. The first four read back picture, sound,
 * rotation and colour; the last feeds load() files it must refuse, and a cancelled token, and
 * tells the errors apart by type.
 */
#include "Media/VideoSourceInfo.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/MediaToolError.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;
using Codec = AudioBitRate::Codec;

namespace {

// Left without a duration, so a caller can append one, as Failures does with ":duration=0.5"; by
// itself the source never ends.
const QString tone = "sine=frequency=440:sample_rate=48000";

} // namespace

TEST(VideoSourceInfo, PlainClip)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("clip.mp4"), 1, 320, 240, 30, tone, {"-c:v", "libx264", "-b:a", "96k"});
    const VideoSourceInfo info = VideoSourceInfo::load(clip);
    EXPECT_EQ(info.naturalSize, (FrameSize{320, 240}));
    EXPECT_EQ(info.preferredTransform, AffineTransform::identity());
    EXPECT_DOUBLE_EQ(info.frameRate, 30);
    EXPECT_GT(info.bitRate, 0);
    EXPECT_FALSE(info.isHEVC);
    EXPECT_FALSE(info.isHDR);
    // AAC comes in frames of 1024 samples, about 21 ms at 48 kHz, so the sound need not end
    // exactly at one second.
    EXPECT_NEAR(info.duration, 1.0, 0.05);
    EXPECT_EQ(info.fileSize, QFile(clip).size());
    ASSERT_EQ(info.audioTracks.size(), 1);
    EXPECT_EQ(info.audioTracks[0].audio.channels, 1);
    EXPECT_EQ(info.audioTracks[0].audio.codec, Codec::aac);
    // value_or(0) makes a missing rate fail here too. The bound lies well under the 96k asked for,
    // since an encoder need not hit its target on a plain tone.
    EXPECT_GT(info.audioTracks[0].audio.bitRate.value_or(0), 50'000);
    EXPECT_DOUBLE_EQ(info.audioTracks[0].sampleRate, 48000);
}

TEST(VideoSourceInfo, AudioTracksInOrder)
{
    TempDir dir;
    // A silent video, then one with mono 22.05 kHz MP3, stereo Opus and 5.1 AAC at 96 kHz.
    const QString silent = ffmpegClip(dir.file("silent.mp4"), 0.5, 64, 64, 10, {});
    EXPECT_TRUE(VideoSourceInfo::load(silent).audioTracks.isEmpty());

    // -map counts inputs, with the video as 0, while -c:a:N and -ac:a:N count audio tracks of the
    // output: input 1 becomes track 0, the MP3. No -ar is given, so the 22050 and 96000 expected
    // below come from the sources.
    const QString many =
        ffmpegMake(dir.file("many.mkv"), {"-f",      "lavfi",      "-i",     "testsrc2=size=64x64:rate=10:duration=0.5",
                                          "-f",      "lavfi",      "-i",     "sine=sample_rate=22050:duration=0.5",
                                          "-f",      "lavfi",      "-i",     "sine=sample_rate=48000:duration=0.5",
                                          "-f",      "lavfi",      "-i",     "sine=sample_rate=96000:duration=0.5",
                                          "-map",    "0",          "-map",   "1",
                                          "-map",    "2",          "-map",   "3",
                                          "-c:a:0",  "libmp3lame", "-c:a:1", "libopus",
                                          "-ac:a:1", "2",          "-c:a:2", "aac",
                                          "-ac:a:2", "6"});
    const VideoSourceInfo info = VideoSourceInfo::load(many);
    ASSERT_EQ(info.audioTracks.size(), 3);
    EXPECT_EQ(info.audioTracks[0].audio.channels, 1);
    EXPECT_EQ(info.audioTracks[0].audio.codec, Codec::mp3);
    EXPECT_DOUBLE_EQ(info.audioTracks[0].sampleRate, 22050);
    EXPECT_EQ(info.audioTracks[1].audio.channels, 2);
    EXPECT_EQ(info.audioTracks[1].audio.codec, Codec::opus);
    EXPECT_EQ(info.audioTracks[2].audio.channels, 6);
    EXPECT_EQ(info.audioTracks[2].audio.codec, Codec::aac);
    EXPECT_DOUBLE_EQ(info.audioTracks[2].sampleRate, 96000);
    // Matroska states no per-track rate: the video's is what the file spends.
    EXPECT_GT(info.bitRate, 0);
}

TEST(VideoSourceInfo, RotationIsKeptAsGiven)
{
    TempDir dir;
    const QString plain = ffmpegClip(dir.file("plain.mp4"), 0.5, 160, 90, 10, {});
    // Copying the streams leaves the coded pictures at 160 × 90; the turn exists only as metadata.
    const QString rotated =
        ffmpegMake(dir.file("rotated.mov"), {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const VideoSourceInfo info = VideoSourceInfo::load(rotated);
    // Natural size stays landscape; the matrix (as FFmpeg writes it, without a
    // translation) turns it a quarter.
    EXPECT_EQ(info.naturalSize, (FrameSize{160, 90}));
    // A quarter turn about the origin with no translation puts the picture at negative coordinates
    // on one axis, so code that draws with this matrix has to shift it back.
    EXPECT_EQ(info.preferredTransform, (AffineTransform{0, -1, 1, 0, 0, 0}));
}

TEST(VideoSourceInfo, HevcAndColour)
{
    TempDir dir;
    const QStringList x265{"-c:v", "libx265", "-x265-params", "log-level=error"};
    // Both clips are HEVC from the same encoder and differ only in their tag. isHEVC holds for
    // hvc1 alone, so false does not mean another codec.
    const QString hvc1 = ffmpegClip(dir.file("hvc1.mp4"), 0.3, 64, 64, 10, {}, x265 + QStringList{"-tag:v", "hvc1"});
    const QString hev1 = ffmpegClip(dir.file("hev1.mp4"), 0.3, 64, 64, 10, {}, x265 + QStringList{"-tag:v", "hev1"});
    EXPECT_TRUE(VideoSourceInfo::load(hvc1).isHEVC);
    EXPECT_FALSE(VideoSourceInfo::load(hev1).isHEVC);

    // smpte2084 is FFmpeg's name for PQ, and arib-std-b67 below is HLG; either must count as HDR.
    const QStringList pq{"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"};
    const VideoSourceInfo hdr = VideoSourceInfo::load(ffmpegClip(dir.file("hdr.mp4"), 0.3, 64, 64, 10, {}, pq));
    EXPECT_TRUE(hdr.isHDR);
    EXPECT_EQ(hdr.colorProperties, (ColorProperties{"bt2020", "smpte2084", "bt2020nc"}));

    const QStringList hlg{"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"};
    EXPECT_TRUE(VideoSourceInfo::load(ffmpegClip(dir.file("hlg.mp4"), 0.3, 64, 64, 10, {}, hlg)).isHDR);

    // Two of three known values give no colour description.
    const QStringList partial{"-color_primaries", "bt709", "-color_trc", "bt709"};
    const VideoSourceInfo sdr = VideoSourceInfo::load(ffmpegClip(dir.file("sdr.mp4"), 0.3, 64, 64, 10, {}, partial));
    EXPECT_FALSE(sdr.isHDR);
    EXPECT_EQ(sdr.colorProperties, std::nullopt);
}

TEST(VideoSourceInfo, Failures)
{
    TempDir dir;
    // Sound alone, with or without cover art, has no video track; load() keeps that error.
    const QString song = ffmpegMake(dir.file("song.m4a"), {"-f", "lavfi", "-i", tone + ":duration=0.5"});
    const QString cover =
        ffmpegMake(dir.file("cover.png"), {"-f", "lavfi", "-i", "testsrc2=size=32x32", "-frames:v", "1"});
    // The cover is stored as a video stream marked attached_pic. Taking the first video stream
    // unchecked would report a 32 × 32 movie here.
    const QString withArt = ffmpegMake(dir.file("art.m4a"), {"-i", song, "-i", cover, "-map", "0", "-map", "1", "-c",
                                                             "copy", "-disposition:v", "attached_pic"});
    for (const QString &path : {song, withArt}) {
        // Caught by hand because the error's value, which includes the path, is compared and not
        // just its type.
        try {
            VideoSourceInfo::load(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const MediaToolError &error) {
            EXPECT_EQ(error, MediaToolError::noVideo(path));
        }
    }

    // Bytes of no media format, and a movie cut before its index, cannot be read.
    const QString text = dir.write("notes.mp4", QByteArray("just words, not a movie\n").repeated(50));
    const QString whole = ffmpegClip(dir.file("whole.mp4"), 1, 64, 64, 10);
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Relies on the index standing at the end of the file, after the media data; a clip written
    // with its index in front could still open when halved.
    const QString cut = dir.write("cut.mp4", source.read(source.size() / 2));
    for (const QString &path : {text, cut})
        EXPECT_THROW(VideoSourceInfo::load(path), UnreadableMediaError) << path.toStdString();
    // Called directly, the FFmpeg reader gives its own error for the same bytes that load()
    // reports as UnreadableMediaError.
    EXPECT_THROW(VideoSourceInfo::loadWithFFmpeg(text), MediaLibraryError);

    // A missing file is not "unreadable media".
    EXPECT_THROW(VideoSourceInfo::load(dir.file("gone.mp4")), MediaLibraryError);

    // Stopped before the call, so no timing is involved, and the clip itself is intact: only the
    // token can cause the throw.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(VideoSourceInfo::load(whole, stop.get_token()), Cancelled);
}
