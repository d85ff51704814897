#include "Media/VideoGIF.h"
#include "Foundation/ConversionError.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <numeric>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// The delays of an animation's frames in hundredths of a second.
QList<int> delays(const QString &gif)
{
    QList<int> out;
    const QJsonObject probe = ffprobe(gif, {"-show_frames"});
    for (const QJsonValue &frame : probe.value("frames").toArray())
        out << frame.toObject().value("pkt_duration").toInt();
    return out;
}

OutputSettings::GIF gifSettings(OutputSettings::GIF::Width width, int fps)
{
    OutputSettings::GIF settings;
    settings.width = width;
    settings.frameRate = fps;
    return settings;
}

// The first frame of a video as FFmpeg shows it (turned upright), and of a GIF.
QImage firstFrame(const TempDir &dir, const QString &path)
{
    const QString png = dir.file(QFileInfo(path).fileName() + ".png");
    ffmpegMake(png, {"-i", path, "-frames:v", "1"});
    return QImage(png);
}

} // namespace

TEST(VideoGIF, SlotsAndDelays)
{
    TempDir dir;
    // 1 s at 30 fps to 12 fps: one frame per slot, delays 8, 9, 8… summing to 100.
    const QString clip = ffmpegClip(dir.file("clip.mp4"), 1, 320, 240, 30);
    double last = 0;
    const QString gif = VideoGIF::write(clip, dir.file("clip.gif"), gifSettings(OutputSettings::GIF::Width::w480, 12),
                                        [&](double f) { last = f; }, {});
    EXPECT_EQ(gif, dir.file("clip.gif"));
    EXPECT_EQ(last, 1.0);
    const QList<int> d = delays(gif);
    ASSERT_EQ(d.size(), 12);
    EXPECT_EQ(d.mid(0, 3), (QList<int>{8, 9, 8}));
    EXPECT_EQ(std::accumulate(d.begin(), d.end(), 0), 100);
    const QList<QJsonObject> video = streamsOf(ffprobe(gif), "video");
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].value("width").toInt(), 320);
    EXPECT_EQ(video[0].value("height").toInt(), 240);
    // Nothing but the result is left.
    EXPECT_EQ(dir.entries(), (QStringList{"clip.gif", "clip.mp4"}));

    // 5 fps to 15 fps: each sample covers three slots, written once with 20 hundredths.
    const QString slow = ffmpegClip(dir.file("slow.mp4"), 1, 64, 48, 5, {});
    const QList<int> slowDelays =
        delays(VideoGIF::write(slow, dir.file("slow.gif"), gifSettings(OutputSettings::GIF::Width::w480, 15), {}, {}));
    EXPECT_EQ(slowDelays, (QList<int>{20, 20, 20, 20, 20}));
}

TEST(VideoGIF, DrawsRotatedVideoUpright)
{
    TempDir dir;
    // Red on the left half, blue on the right, stored with a quarter turn.
    const QString plain = ffmpegMake(
        dir.file("plain.mp4"),
        {"-f", "lavfi", "-i", "color=red:size=80x48:duration=0.5[l];color=blue:size=80x48:duration=0.5[r];[l][r]hstack",
         "-pix_fmt", "yuv420p"});
    const QString rotated =
        ffmpegMake(dir.file("rotated.mov"), {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const QString gif = VideoGIF::write(rotated, dir.file("rotated.gif"), {}, {}, {});
    const QImage shown = firstFrame(dir, rotated);
    const QImage ours = firstFrame(dir, gif);
    ASSERT_EQ(ours.size(), QSize(48, 160));
    ASSERT_EQ(shown.size(), ours.size());
    // The same half is red as where FFmpeg shows it.
    for (const QPoint p : {QPoint(24, 20), QPoint(24, 140)}) {
        const QColor a = shown.pixelColor(p), b = ours.pixelColor(p);
        EXPECT_EQ(a.red() > 128, b.red() > 128) << p.y();
        EXPECT_EQ(a.blue() > 128, b.blue() > 128) << p.y();
    }
}

TEST(VideoGIF, Failures)
{
    TempDir dir;
    const QString song = ffmpegMake(dir.file("song.m4a"), {"-f", "lavfi", "-i", "sine=duration=0.3"});
    try {
        VideoGIF::write(song, dir.file("song.gif"), {}, {}, {});
        ADD_FAILURE() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), "“song.m4a” has no video to make a GIF from.");
    }

    // Cancelled after the first frame: no error text, nothing left.
    const QString clip = ffmpegClip(dir.file("clip.mp4"), 2, 160, 120, 30, {});
    std::stop_source stop;
    EXPECT_THROW(VideoGIF::write(
                     clip, dir.file("clip.gif"), {}, [&](double) { stop.request_stop(); }, stop.get_token()),
                 Cancelled);
    EXPECT_EQ(dir.entries(), (QStringList{"clip.mp4", "song.m4a"}));
}
