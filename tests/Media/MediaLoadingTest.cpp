#include "Media/MediaLoading.h"
#include "Foundation/UnreadableMediaError.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QColor>

#include <gtest/gtest.h>

#include <thread>

using namespace tovi;
using namespace tovi::test;

namespace {

// A video whose frame N is grey of luma 20 + 2·(N mod 100), for telling frames apart.
QString countingClip(const QString &path, double seconds, int fps, const QStringList &extra = {})
{
    QStringList args{"-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("color=black:size=128x96:rate=%1:duration=%2,format=gray,"
                                    "geq=lum='20+2*mod(N\\,100)',format=yuv420p")
                         .arg(fps)
                         .arg(seconds),
                     "-c:v",
                     "libx264",
                     "-crf",
                     "8",
                     "-g",
                     QString::number(fps * 2)};
    args << extra;
    return ffmpegMake(path, args);
}

// The frame number a counting clip's picture shows.
int frameNumber(const QImage &image)
{
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return qRound((c.lightness() - 20) / 2.0);
}

} // namespace

TEST(MediaLoading, BasicsOfVideoAudioAndCoverArt)
{
    TempDir dir;
    const QString video = ffmpegClip(dir.file("Clip.mp4"), 2, 64, 48, 10);
    const QString audio = ffmpegMake(dir.file("Memo.wav"), {"-f", "lavfi", "-i", "sine=duration=1.5"});
    const QString cover =
        ffmpegMake(dir.file("cover.png"), {"-f", "lavfi", "-i", "color=red:size=32x32", "-frames:v", "1"});
    const QString withArt =
        ffmpegMake(dir.file("Song.mp3"), {"-f", "lavfi", "-i", "sine=duration=1", "-i", cover, "-map", "0", "-map", "1",
                                          "-c:v", "png", "-disposition:v", "attached_pic"});
    const struct
    {
        QString path;
        double duration;
        bool hasVideo;
    } cases[] = {{video, 2, true}, {audio, 1.5, false}, {withArt, 1, false}};
    for (const auto &c : cases) {
        const MediaLoading::Basics b = MediaLoading::basics(c.path);
        EXPECT_NEAR(b.duration, c.duration, 0.06) << c.path.toStdString();
        EXPECT_EQ(b.hasVideo, c.hasVideo) << c.path.toStdString();
    }
}

TEST(MediaLoading, UnreadableFilesNameThemselves)
{
    TempDir dir;
    const QString junk = dir.write("Broken.mp4", QByteArray(4096, '\x5a'));
    EXPECT_THROW(MediaLoading::basics(junk), UnreadableMediaError);
    EXPECT_THROW(MediaLoading::poster(junk, 160), UnreadableMediaError);
    try {
        MediaLoading::basics(junk);
    } catch (const UnreadableMediaError &error) {
        EXPECT_TRUE(error.description().contains("Broken.mp4")) << error.description().toStdString();
    }
    // A missing file fails too, but not as an unreadable format.
    EXPECT_ANY_THROW(MediaLoading::basics(dir.file("missing.mp4")));
    EXPECT_TRUE(MediaLoading::thumbnails(junk, 10, 5).isEmpty());
    EXPECT_TRUE(MediaLoading::waveform(junk, 300).isEmpty());
    EXPECT_TRUE(MediaLoading::waveform(dir.file("missing.wav"), 300).isEmpty());
}

TEST(MediaLoading, ThumbnailsAreTheMiddlesOfTenSlices)
{
    TempDir dir;
    // 10 s at 10 fps with a key frame every 2 s: slice i is frame 5 + 10·i.
    const QString clip = countingClip(dir.file("count.mp4"), 10, 10);
    const QList<QImage> images = MediaLoading::thumbnails(clip, 10, 10);
    ASSERT_EQ(images.size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_LE(images[i].width(), 200);
        EXPECT_LE(images[i].height(), 200);
        // Within half a second (five frames) of the middle of the slice.
        const int frame = frameNumber(images[i]);
        EXPECT_NEAR(frame, 5 + 10 * i, 6) << "slice " << i;
        // A key frame (every 20th) lies within a slice of each middle but the
        // last (9.5 s): that one is shown, with nothing after it decoded.
        if (i < 9) {
            EXPECT_LE(std::abs(frame - 20 * qRound(frame / 20.0)), 1) << "slice " << i;
        }
    }
    EXPECT_TRUE(MediaLoading::thumbnails(clip, 0, 10).isEmpty());
}

TEST(MediaLoading, PicturesAreUprightAndFitTheirSquare)
{
    TempDir dir;
    // Landscape 400×200 with a red top-left quarter, stored with a 90° turn.
    const QString plain =
        ffmpegMake(dir.file("plain.mov"),
                   {"-f", "lavfi", "-i",
                    "color=black:size=400x200:rate=10:duration=3,drawbox=x=0:y=0:w=200:h=100:color=red:t=fill", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p"});
    // The turn is written when the stream is copied.
    const QString source =
        ffmpegMake(dir.file("Portrait.mov"), {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    // ffmpeg's own decode applies the turn: where does the red quarter end up?
    const QString upright = ffmpegMake(dir.file("upright.png"), {"-i", source, "-frames:v", "1"});
    const QImage reference(upright);
    ASSERT_EQ(reference.size(), QSize(200, 400));
    const auto redQuarter = [](const QImage &image) {
        const int w = image.width(), h = image.height();
        const QPoint centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int q = 0; q < 4; ++q) {
            if (image.pixelColor(centres[q]).red() > 150)
                return q;
        }
        return -1;
    };
    const QImage poster = MediaLoading::poster(source, 160);
    EXPECT_EQ(poster.size(), QSize(80, 160));
    const QList<QImage> thumbs = MediaLoading::thumbnails(source, 3, 3);
    ASSERT_EQ(thumbs.size(), 3);
    EXPECT_EQ(thumbs[0].size(), QSize(100, 200));
    EXPECT_EQ(redQuarter(poster), redQuarter(reference));
    EXPECT_EQ(redQuarter(thumbs[0]), redQuarter(reference));
    EXPECT_NE(redQuarter(reference), -1);
}

TEST(MediaLoading, PosterTimeFollowsTheLength)
{
    TempDir dir;
    // At 1 s for clips over 2 s, else at half the length.
    const struct
    {
        double seconds;
        int frame;
    } cases[] = {{4, 10}, {2, 10}, {0.4, 2}};
    for (const auto &c : cases) {
        const QString clip = countingClip(dir.file(QStringLiteral("c%1.mp4").arg(c.seconds)), c.seconds, 10);
        EXPECT_NEAR(frameNumber(MediaLoading::poster(clip, 160)), c.frame, 1) << c.seconds;
    }
    const QString audio = ffmpegMake(dir.file("a.m4a"), {"-f", "lavfi", "-i", "sine=duration=1"});
    EXPECT_ANY_THROW(MediaLoading::poster(audio, 160));
}

TEST(MediaLoading, WaveformWindowsAndBars)
{
    EXPECT_EQ(MediaLoading::waveformWindow(1, 300), 80);
    EXPECT_EQ(MediaLoading::waveformWindow(3, 300), 240);
    EXPECT_EQ(MediaLoading::waveformWindow(6.4, 300), 512);
    EXPECT_EQ(MediaLoading::waveformWindow(0.05, 300), 16);
    EXPECT_EQ(MediaLoading::waveformWindow(NAN, 300), 16);

    // Peaks of one stretch: windows never reach into the next stretch.
    const qint16 samples[] = {1, -5, 3, 32767, -32768, 0, 7};
    QList<float> peaks;
    MediaLoading::appendPeaks(samples, 7, 3, peaks);
    ASSERT_EQ(peaks.size(), 3);
    EXPECT_FLOAT_EQ(peaks[0], 5.0f / 32767);
    EXPECT_FLOAT_EQ(peaks[1], 32768.0f / 32767);
    EXPECT_FLOAT_EQ(peaks[2], 7.0f / 32767);

    // Pooling: the largest of each share; fewer peaks than bars come back as they are.
    EXPECT_EQ(MediaLoading::pooledBars({0.1f, 0.5f, 0.2f, 0.9f, 0.3f}, 2), (QList<float>{0.5f, 0.9f}));
    EXPECT_EQ(MediaLoading::pooledBars({0.1f, 0.2f}, 3), (QList<float>{0.1f, 0.2f}));
    EXPECT_TRUE(MediaLoading::pooledBars({}, 3).isEmpty());
}

TEST(MediaLoading, WaveformOfFiles)
{
    TempDir dir;
    const QString stereo = ffmpegMake(
        dir.file("stereo.wav"),
        {"-f", "lavfi", "-i", "aevalsrc=0.125*sin(2*PI*300*t)|0.125*sin(2*PI*300*t):s=48000:d=3", "-c:a", "pcm_s16le"});
    const QList<float> bars = MediaLoading::waveform(stereo, 300);
    ASSERT_EQ(bars.size(), 300);
    for (const float bar : bars)
        EXPECT_NEAR(bar, 0.125, 0.01);
    // The same sound as float samples: the same bars, to a step of 16 bits.
    const QString stereoFloat = ffmpegMake(
        dir.file("stereo-f32.wav"),
        {"-f", "lavfi", "-i", "aevalsrc=0.125*sin(2*PI*300*t)|0.125*sin(2*PI*300*t):s=48000:d=3", "-c:a", "pcm_f32le"});
    const QList<float> floatBars = MediaLoading::waveform(stereoFloat, 300);
    ASSERT_EQ(floatBars.size(), 300);
    for (int i = 0; i < 300; ++i)
        EXPECT_NEAR(floatBars[i], bars[i], 1.5 / 32767) << i;

    // 0.5 s of mono at 8 kHz: windows of 40 samples, about 100 peaks, fewer than the bars.
    const QString shortMono =
        ffmpegMake(dir.file("short.wav"), {"-f", "lavfi", "-i", "sine=sample_rate=8000:duration=0.5"});
    const QList<float> few = MediaLoading::waveform(shortMono, 300);
    EXPECT_GE(few.size(), 100);
    EXPECT_LT(few.size(), 120);

    const struct
    {
        const char *name;
        const char *source;
        float level;
        const char *codec = "";
    } levels[] = {{"silent.wav", "anullsrc=sample_rate=48000:channel_layout=mono", 0.0f},
                  {"low.wav", "aevalsrc=-1:sample_rate=48000", 32768.0f / 32767},
                  {"high.wav", "aevalsrc=1:sample_rate=48000", 1.0f},
                  {"low.mp3", "aevalsrc=-0.5*sin(2*PI*440*t):sample_rate=44100", 0.5f},
                  // Float samples are measured as their 16-bit conversion would be.
                  {"lowf.wav", "aevalsrc=-1:sample_rate=48000", 32768.0f / 32767, "pcm_f32le"},
                  {"highf.wav", "aevalsrc=1|1:sample_rate=48000", 1.0f, "pcm_f32le"},
                  {"over.wav", "aevalsrc=-3*sin(2*PI*440*t)|0:sample_rate=48000", 32768.0f / 32767, "pcm_f32le"},
                  {"midf.wav", "aevalsrc=0.25|-0.125:sample_rate=44100", 8192.0f / 32767, "pcm_f32le"}};
    for (const auto &l : levels) {
        QStringList args{"-f", "lavfi", "-i", QString::fromUtf8(l.source), "-t", "1"};
        if (*l.codec)
            args << "-c:a" << l.codec;
        const QString path = ffmpegMake(dir.file(l.name), args);
        const QList<float> w = MediaLoading::waveform(path, 50);
        ASSERT_EQ(w.size(), 50) << l.name;
        EXPECT_NEAR(*std::max_element(w.begin(), w.end()), l.level, l.level > 0.4f && l.level < 0.6f ? 0.03 : 1e-6)
            << l.name;
    }

    // Samples measured in the file's packets give the bars that decoded
    // samples give: a swelling, noisy sound as raw WAV (16-bit and float)
    // against the same sound decoded from FLAC and big-endian AIFF.
    const QString swell = "aevalsrc='(t/8)*(0.6*sin(2*PI*220*t)+0.3*random(0))|(1-t/8)*0.5*sin(2*PI*330*t)'"
                          ":s=48000:d=8";
    const auto made = [&](const char *name, const char *codec) {
        const QString format = QString::fromUtf8(codec).endsWith("f32le") ? "flt" : "s16";
        return ffmpegMake(dir.file(name), {"-f", "lavfi", "-i", swell, "-c:a", codec, "-sample_fmt", format});
    };
    const QList<float> raw = MediaLoading::waveform(made("swell.wav", "pcm_s16le"), 300);
    ASSERT_EQ(raw.size(), 300);
    EXPECT_GT(raw.back(), raw.front() + 0.3f);
    EXPECT_EQ(MediaLoading::waveform(made("swell.flac", "flac"), 300), raw);
    EXPECT_EQ(MediaLoading::waveform(made("swell.aiff", "pcm_s16be"), 300), raw);
    const QList<float> rawFloat = MediaLoading::waveform(made("swell-f32.wav", "pcm_f32le"), 300);
    ASSERT_EQ(rawFloat.size(), 300);
    for (int i = 0; i < 300; ++i)
        EXPECT_NEAR(rawFloat[i], raw[i], 1.5 / 32767) << i;

    const QString silentVideo = ffmpegClip(dir.file("silent.mp4"), 1, 64, 48, 10, {});
    EXPECT_TRUE(MediaLoading::waveform(silentVideo, 300).isEmpty());
}

TEST(MediaLoading, CancelStopsAtOnce)
{
    TempDir dir;
    const QString clip = countingClip(dir.file("count.mp4"), 20, 30);
    const QString audio = ffmpegMake(dir.file("long.mp3"), {"-f", "lavfi", "-i", "sine=duration=120"});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(MediaLoading::thumbnails(clip, 10, 20, stop.get_token()), Cancelled);
    EXPECT_THROW(MediaLoading::waveform(audio, 300, stop.get_token()), Cancelled);
    EXPECT_THROW(MediaLoading::basics(clip, stop.get_token()), Cancelled);

    // A cancel while the waveform is read ends it.
    std::stop_source later;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later.request_stop();
    });
    EXPECT_THROW(MediaLoading::waveform(audio, 300, later.get_token()), Cancelled);
}
