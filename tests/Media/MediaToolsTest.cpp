/*
 * Exercises the media tools on real files: partial outputs, a transcode whose source stalls,
 * container and encoder choices, muting, compressing and size estimates. Where a clip is needed,
 * ffmpeg makes it in a temporary folder; the result is then read back with ffprobe or judged by
 * its name and size. Listing the folder afterwards shows whether a failure or a cancel left
 * something behind. Some tests use threads, a pipe or an environment variable, and there the order
 * of release, join and restore matters.
 */
#include "Media/MediaTools.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/MediaToolError.h"
#include "Media/PartialFile.h"
#include "Media/Transcoder.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovi;
using namespace tovi::test;
using namespace std::chrono_literals;

namespace {

// An ffmpeg lavfi source that runs without end by itself, so callers that build the whole command
// append a limit such as ":duration=4".
const QString tone = "sine=frequency=440:sample_rate=48000";

// Waits up to `limit` for a condition (the second sweep runs on its own thread).
template <typename F> bool eventually(F condition, std::chrono::milliseconds limit = 10s)
{
    // The steady clock keeps a change of the wall clock from stretching or cutting the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST(PartialFile, NamesPublishesAndSweeps)
{
    TempDir dir;
    QString partialPath;
    {
        // The inner block ends the life of both partials. The first has become A.mp4 by then; the
        // second is never published, so its file has to vanish for the folder to hold A.mp4 alone.
        MediaTools::PartialFile partial(dir.file("A.mp4"), "mp4");
        partialPath = partial.path();
        const QString name = QFileInfo(partialPath).fileName();
        EXPECT_TRUE(name.startsWith(".toviconvert-")) << name.toStdString();
        EXPECT_TRUE(name.endsWith("-A.mp4")) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(partialPath));
        // A second partial for the same destination has its own name.
        MediaTools::PartialFile other(dir.file("A.mp4"), "mp4");
        EXPECT_NE(other.path(), partialPath);
        // Library side files named after the partial go with it.
        dir.write(QFileInfo(partialPath).fileName() + ".tmp", "x");
        EXPECT_EQ(partial.publish(), dir.file("A.mp4"));
    }
    // The listing is polled because a sweep may still be at work on its own thread when the block
    // ends.
    EXPECT_TRUE(eventually([&] { return dir.entries() == QStringList{"A.mp4"}; }))
        << dir.entries().join(' ').toStdString();

    // A file that begins with a discarded partial's name and appears afterwards
    // is removed by the second sweep.
    MediaTools::PartialFile late(dir.file("B.mov"), "mov");
    const QString lateName = QFileInfo(late.path()).fileName();
    // The journal file is written after both discards have returned, so only a sweep that runs
    // later can take it away. The 300 ms given here lie well inside the 10 s that the polling
    // below allows.
    MediaTools::discardPartial(late.path(), 300ms);
    late.discard();
    dir.write(lateName + "-journal", "x");
    EXPECT_TRUE(eventually([&] { return dir.entries() == QStringList{"A.mp4"}; }))
        << dir.entries().join(' ').toStdString();
}

// The flush before publishing: it completes, or a cancel (before it or while
// it runs, for 64 MB written by name as the muxer writes) ends it with Cancelled
// and the discarded partial leaves nothing.
TEST(PartialFile, FlushCompletesOrIsCancelled)
{
    // -1 stands for no cancel, 0 for a stop requested before the flush is called, and 1 for a stop
    // from another thread about a millisecond later.
    for (const int cancelAfterMs : {-1, 0, 1}) {
        TempDir dir;
        std::stop_source stop;
        QString outcome;
        {
            MediaTools::PartialFile partial(dir.file("A.mp4"), "mp4");
            QFile file(partial.path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, 'x');
            for (int i = 0; i < 64; ++i)
                file.write(block);
            file.close();
            std::thread canceller;
            if (cancelAfterMs == 0)
                stop.request_stop();
            else if (cancelAfterMs > 0)
                canceller = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
                    stop.request_stop();
                });
            // Flush and publish share one try: when flush throws Cancelled, publish is skipped and
            // the unpublished partial is cleared away at the end of the block.
            try {
                partial.flush(stop.get_token());
                outcome = QFileInfo(partial.publish()).fileName();
            } catch (const Cancelled &) {
                outcome = "cancelled";
            }
            // Destroying a std::thread that is still joinable ends the program, so it is joined
            // here, after either outcome. In the cases that start no thread, joinable is false.
            if (canceller.joinable())
                canceller.join();
        }
        const std::string name = "cancel after " + std::to_string(cancelAfterMs) + " ms";
        // The first two cases have one right outcome each: -1 must publish and 0 must cancel. With
        // 1 the flush races the canceller, so either outcome is accepted as long as the folder
        // agrees with it.
        if (cancelAfterMs < 0) {
            EXPECT_EQ(outcome, "A.mp4") << name;
            // 64 << 20 is 67,108,864 bytes, the 64 blocks of 1 << 20 written above, so a lost
            // block would show in the size.
            EXPECT_EQ(QFileInfo(dir.file("A.mp4")).size(), 64 << 20) << name;
        } else if (outcome == "cancelled") {
            // Listed after the block has closed, once the partial is destroyed; inside it the file
            // could still be there.
            EXPECT_EQ(dir.entries(), QStringList()) << name;
        } else {
            // A flush quicker than the cancel (a fast disk) publishes as usual.
            EXPECT_NE(cancelAfterMs, 0) << name;
            EXPECT_EQ(outcome, "A.mp4") << name;
        }
    }
}

// A cancel returns while the reader waits for bytes that do not come (a slow
// disk, a pipe): the source is a pipe fed the first half of a WAV file.
TEST(Transcoder, CancelReturnsWhileTheReaderWaits)
{
    TempDir dir;
    QFile wav(ffmpegMake(dir.file("tone.wav"), {"-f", "lavfi", "-i", tone + ":duration=4", "-ac", "2"}));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    // Half of a 4 s file is about 2 s of sound. Progress measured against the full 4 s therefore
    // levels off near 0.5, which is what the 0.45 threshold further down relies on.
    const QByteArray half = wav.read(wav.size() / 2);
    const QString pipe = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    // The feeder holds the pipe open, unfed, until the end of the test.
    std::promise<void> release;
    // Stays -1 until the pipe is open. The main thread then uses the descriptor to ask how much is
    // still unread, hence the atomic.
    std::atomic<int> feeder{-1};
    std::thread feed([&, done = release.get_future()] {
        // Opening a pipe for writing blocks until somebody opens it for reading, so this has to
        // happen on a thread other than the one that starts the pump.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_CLOEXEC);
        feeder = fd;
        // A write may accept only part of the data, so the loop continues from what was taken. If
        // the open failed, the loop is skipped and the thread merely waits for its release.
        for (qsizetype at = 0; fd >= 0 && at < half.size();) {
            const ssize_t n = ::write(fd, half.constData() + at, size_t(half.size() - at));
            if (n <= 0)
                break;
            at += n;
        }
        // The open write end is what makes the reader wait. Closing it early would signal the end
        // of the file, and the pump could finish by itself before the cancel is tried.
        done.wait();
        if (fd >= 0)
            ::close(fd);
    });

    std::stop_source stop;
    // Written by the progress callback while the main thread polls it.
    std::atomic<double> reported{0};
    MediaTools::TranscodeRequest request;
    request.source = pipe;
    // The pump is called directly, without a PartialFile, so the test creates the empty output
    // file itself. The destination is given as a path and not created.
    request.output = dir.write(".partial.wav", {});
    request.destination = dir.file("out.wav");
    request.muxer = "wav";
    MediaTools::AudioEncoding pcm;
    pcm.codec = MediaTools::AudioEncoding::Codec::pcm16LittleEndian;
    request.pairs = {MediaTools::TrackPair::encode(0, pcm)};
    // The length of the whole sound, not of the half that will arrive.
    request.duration = 4;
    request.progress = [&](double p) { reported = p; };
    request.cancel = stop.get_token();
    // The async policy is stated because a deferred launch would not start before get, and the
    // wait for the drained pipe would time out. The three endings become text so that one
    // comparison at the end can tell them apart.
    auto pumped = std::async(std::launch::async, [&] {
        try {
            MediaTools::pump(request);
            return QString("finished");
        } catch (const Cancelled &) {
            return QString("cancelled");
        } catch (const Error &error) {
            return error.description();
        }
    });
    // Cancelled once the pipe is drained and nearly all that came is written.
    const auto drained = [&] {
        // FIONREAD gives the number of bytes still unread in the pipe. Zero alone is not enough,
        // as the pipe is also empty before the first write, so the reported progress has to
        // confirm that the data went through.
        int queued = 0;
        return feeder >= 0 && ::ioctl(feeder, FIONREAD, &queued) == 0 && queued == 0 && reported >= 0.45;
    };
    // EXPECT rather than ASSERT: returning here would destroy the feeder thread while it is
    // joinable, and that ends the program.
    EXPECT_TRUE(eventually(drained));
    stop.request_stop();
    // Noted before the feeder is released. Afterwards the closed pipe would end the read anyway
    // and hide a cancel that had been waiting for it.
    const bool returned = pumped.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the cancel waited for the reader";
    // Released even when the cancel did not return in time: the reader then meets the end of the
    // file, and neither join nor get has to wait forever.
    release.set_value();
    feed.join();
    EXPECT_EQ(pumped.get(), "cancelled");
}

TEST(MediaTools, Containers)
{
    using MediaTools::Container;
    using T = MediaTools::FileType;
    // The extension decides, whatever its case. One without a container of its own here, such as
    // 3gp, and a name with no extension both fall back to a QuickTime movie, with the extension
    // changed to mov.
    EXPECT_EQ(MediaTools::videoContainer("/a/clip.MP4"), (Container{T::mpeg4, "mp4"}));
    EXPECT_EQ(MediaTools::videoContainer("/a/clip.m4v"), (Container{T::m4v, "m4v"}));
    EXPECT_EQ(MediaTools::videoContainer("/a/clip.3gp"), (Container{T::quickTimeMovie, "mov"}));
    EXPECT_EQ(MediaTools::videoContainer("/a/clip"), (Container{T::quickTimeMovie, "mov"}));
    EXPECT_EQ(MediaTools::audioPassthroughContainer("/a/song.AIF"), (Container{T::aiff, "aif"}));
    EXPECT_EQ(MediaTools::audioPassthroughContainer("/a/song.wave"), (Container{T::wave, "wav"}));
    EXPECT_EQ(MediaTools::audioPassthroughContainer("/a/song.m4a"), (Container{T::appleM4A, "m4a"}));
    // An empty result is an ordinary answer: there is no container to pass this sound through
    // into.
    EXPECT_EQ(MediaTools::audioPassthroughContainer("/a/song.mp3"), std::nullopt);

    // The count picks the wording: 1 gives the singular sentence, and 3 is written into the plural
    // one. noVideo takes a whole path but shows the file name alone.
    EXPECT_EQ(MediaToolError::notSmaller(1).description(), "Already as small as it gets — nothing saved.");
    EXPECT_EQ(MediaToolError::notSmaller(3).description(),
              "These 3 videos are already as small as they get — nothing saved.");
    EXPECT_EQ(MediaToolError::noVideo("/a/song.m4a").description(), "“song.m4a” has no video track.");
    EXPECT_EQ(MediaToolError::cannotExport("as MP4").description(), "This file can’t be exported as MP4.");
}

TEST(MediaTools, MetadataCarried)
{
    // A list of pairs rather than a map, because the order is part of the case: creation_time
    // stands before the QuickTime date, so its value is the one kept.
    const QList<QPair<QString, QString>> source{
        {"major_brand", "qt  "},
        {"creation_time", "2023-05-01T10:00:00.000000Z"},
        {"com.apple.quicktime.creationdate", "2023-05-01T12:00:00+0200"}, // a second date: the first wins
        {"title", "Holiday"},
        {"artist", "Someone"},
        {"location", "+48.8577+002.2950/"},
        {"com.apple.quicktime.make", ""}, // nothing to carry
        {"make", "Acme"},
        {"com.apple.quicktime.software", "17.1"},
    };
    // The one date is written under both keys, and the plain location and make move to their
    // QuickTime names. The empty QuickTime make does not block the later plain one, so Acme is
    // carried. Brand, title and artist are dropped.
    const QList<QPair<QString, QString>> expected{
        {"com.apple.quicktime.creationdate", "2023-05-01T10:00:00.000000Z"},
        {"creation_time", "2023-05-01T10:00:00.000000Z"},
        {"com.apple.quicktime.location.ISO6709", "+48.8577+002.2950/"},
        {"com.apple.quicktime.make", "Acme"},
        {"com.apple.quicktime.software", "17.1"},
    };
    EXPECT_EQ(MediaTools::mp4Metadata(source), expected);
    EXPECT_TRUE(MediaTools::mp4Metadata({{"title", "x"}}).isEmpty());
}

TEST(MediaTools, WriterSettings)
{
    VideoSourceInfo source;
    source.naturalSize = {1920, 1080};
    source.colorProperties = ColorProperties{"bt709", "bt709", "bt709"};
    // The expected rate is the nearest whole number, so 23.976 becomes 24. Zero and NaN say
    // nothing about the source, and both fall back to 30.
    for (auto [fps, expected] : {std::pair{29.97, 30}, {23.976, 24}, {59.94, 60}, {0.0, 30}, {std::nan(""), 30}}) {
        source.frameRate = fps;
        const VideoCompressionPlan plan(source, OutputSettings());
        const MediaTools::VideoEncoding v = MediaTools::videoSettings(plan, source);
        EXPECT_EQ(v.expectedFrameRate, expected) << fps;
        EXPECT_EQ(v.keyFrameIntervalSeconds, 2);
        EXPECT_EQ(v.width, 1920);
        EXPECT_EQ(v.bitRate, plan.videoBitRate);
        EXPECT_EQ(v.color, source.colorProperties);
        EXPECT_EQ(v.codec, MediaTools::VideoEncoding::Codec::h264);
    }
    // The same source turned into HDR must select HEVC. Its colours are cleared as well, since the
    // bt709 values set above would otherwise still be there.
    source.isHDR = true;
    source.colorProperties.reset();
    const MediaTools::VideoEncoding hdr =
        MediaTools::videoSettings(VideoCompressionPlan(source, OutputSettings()), source);
    EXPECT_EQ(hdr.codec, MediaTools::VideoEncoding::Codec::hevc);
    // Unknown colours stay unset instead of being filled with a default.
    EXPECT_EQ(hdr.color, std::nullopt);

    using A = VideoCompressionPlan::Audio;
    // Passthrough becomes a plain copy of the stream, while an AAC entry becomes an audio encode.
    // The first argument is the stream index, which must survive into the pair; the rate and
    // channel count come from the plan's entry.
    EXPECT_EQ(MediaTools::audioPair(3, A::passthrough(128000)).kind, MediaTools::TrackPair::Kind::copy);
    const MediaTools::TrackPair mono = MediaTools::audioPair(2, A::aac(96000, 1, 44100));
    EXPECT_EQ(mono.kind, MediaTools::TrackPair::Kind::audio);
    EXPECT_EQ(mono.stream, 2);
    EXPECT_EQ(mono.audio.channels, 1);
    EXPECT_EQ(mono.audio.bitRate, 96000);
}

TEST(Mute, KeepsTheVideoTracksOnly)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("clip.MP4"), 1, 160, 120, 10, tone, {"-c:v", "libx264"});
    double last = 0;
    const QString muted = MediaTools::mute(clip, [&](double f) { last = f; }, {});
    // The extension follows the container and not the source's spelling, so clip.MP4 gives a
    // lower-case mp4, with the suffix placed before it.
    EXPECT_EQ(QFileInfo(muted).fileName(), "clip Muted.mp4");
    // The last report has to be exactly 1, so that a progress bar ends full.
    EXPECT_EQ(last, 1.0);
    const QJsonObject probe = ffprobe(muted);
    EXPECT_TRUE(streamsOf(probe, "audio").isEmpty());
    // ASSERT, because indexing an empty list below would be out of range.
    ASSERT_EQ(streamsOf(probe, "video").size(), 1);
    EXPECT_EQ(streamsOf(probe, "video")[0].value("codec_name").toString(), "h264");
    // At 10 frames a second one frame lasts 0.1 s, so a length that is off by one frame still
    // passes and one off by two does not.
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 1.0, 0.15);

    // Two video tracks stay two; a VP9 track, which a movie does not take, is re-encoded; the rotation stays.
    const QString two = ffmpegMake(dir.file("two.3gp.mkv"), {"-f",
                                                             "lavfi",
                                                             "-i",
                                                             "testsrc2=size=64x48:rate=10:duration=0.5",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             "testsrc=size=32x32:rate=10:duration=0.5",
                                                             "-f",
                                                             "lavfi",
                                                             "-i",
                                                             tone + ":duration=0.5",
                                                             "-map",
                                                             "0",
                                                             "-map",
                                                             "1",
                                                             "-map",
                                                             "2",
                                                             "-c:v:0",
                                                             "libvpx-vp9",
                                                             "-deadline",
                                                             "realtime",
                                                             "-c:v:1",
                                                             "libx264",
                                                             "-metadata:s:v:1",
                                                             "rotate=90"});
    // An empty progress callback is accepted, and so is a default stop token, which can never
    // request a stop.
    const QString mutedTwo = MediaTools::mute(two, {}, {});
    // Only the last extension is removed, so the 3gp inside the name stays. An mkv has no
    // container of its own here and becomes a mov.
    EXPECT_EQ(QFileInfo(mutedTwo).fileName(), "two.3gp Muted.mov");
    const QList<QJsonObject> videos = streamsOf(ffprobe(mutedTwo), "video");
    ASSERT_EQ(videos.size(), 2);
    EXPECT_EQ(videos[0].value("codec_name").toString(), "h264");
    EXPECT_TRUE(streamsOf(ffprobe(mutedTwo), "audio").isEmpty());

    // The source's own name with the suffix is not doubled, and never overwritten.
    const QString already = ffmpegClip(dir.file("take Muted.mov"), 0.5, 64, 48, 10, {});
    EXPECT_EQ(QFileInfo(MediaTools::mute(already, {}, {})).fileName(), "take Muted 2.mov");
}

TEST(Mute, EachEncodedTrackKeepsItsOwnSize)
{
    TempDir dir;
    // MPEG-2 goes into no movie as it is: both tracks are encoded again.
    const QString two =
        ffmpegMake(dir.file("two.mov"), {"-f",   "lavfi", "-i",   "testsrc2=size=96x64:rate=10:duration=0.5",
                                         "-f",   "lavfi", "-i",   "testsrc=size=48x80:rate=10:duration=0.5",
                                         "-f",   "lavfi", "-i",   tone + ":duration=0.5",
                                         "-map", "0",     "-map", "1",
                                         "-map", "2",     "-c:v", "mpeg2video"});
    const QString muted = MediaTools::mute(two, {}, {});
    EXPECT_EQ(QFileInfo(muted).fileName(), "two Muted.mov");
    const QJsonObject probe = ffprobe(muted);
    EXPECT_TRUE(streamsOf(probe, "audio").isEmpty());
    const QList<QJsonObject> videos = streamsOf(probe, "video");
    ASSERT_EQ(videos.size(), 2);
    // One wide and one tall picture, so that giving both tracks the size of the first, or swapping
    // the two, fails the comparison.
    const QSize sizes[] = {{96, 64}, {48, 80}};
    for (int i = 0; i < 2; ++i) {
        // Adds the track's index to a failure message, which would otherwise not say which of the
        // two was wrong.
        SCOPED_TRACE(i);
        EXPECT_EQ(videos[i].value("codec_name").toString(), "h264");
        EXPECT_EQ(QSize(videos[i].value("width").toInt(), videos[i].value("height").toInt()), sizes[i]);
    }
}

TEST(Mute, Failures)
{
    TempDir dir;
    const QString song = ffmpegMake(dir.file("song.m4a"), {"-f", "lavfi", "-i", tone + ":duration=0.3"});
    const QString text = dir.write("notes.mov", QByteArray("words\n").repeated(100));
    // Taken while the folder holds just the song and the text file; the clip made further down is
    // added to the expected list by hand.
    const QStringList before = dir.entries();
    // A readable file without a video track and a file that is no media at all must fail with
    // different error types.
    EXPECT_THROW(MediaTools::mute(song, {}, {}), MediaToolError);
    EXPECT_THROW(MediaTools::mute(text, {}, {}), UnreadableMediaError);
    std::stop_source stop;
    // Requested before the call, so the clip's shortness does not matter: there is no race between
    // the cancel and the end of the work.
    stop.request_stop();
    const QString clip = ffmpegClip(dir.file("clip.mp4"), 0.5, 64, 48, 10, {});
    EXPECT_THROW(MediaTools::mute(clip, {}, stop.get_token()), Cancelled);
    QStringList expected = before + QStringList{"clip.mp4"};
    // The added name went to the end of the list, so it is sorted again to match the order in
    // which entries lists the folder.
    expected.sort();
    EXPECT_EQ(dir.entries(), expected);
}

TEST(MediaTools, DamagedSourcesAreNamed)
{
    TempDir dir;
    const QString whole = ffmpegClip(dir.file("whole.mp4"), 2, 64, 48, 10, tone, {"-c:v", "libx264"});
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    // The first 60 per cent of these bytes makes the cut file: it still begins like a real movie
    // and holds picture data, but has lost the index that tells where the samples are. The junk
    // file fails from its first byte.
    const QByteArray bytes = wholeFile.readAll();
    // Cut short before the index; and junk named as a movie.
    const QString cut = dir.write("Cut.mp4", bytes.left(bytes.size() * 6 / 10));
    const QString junk = dir.write("Junk.mov", QByteArray(4096, '\x33'));
    const QStringList before = dir.entries();
    for (const QString &source : {cut, junk}) {
        const std::string name = QFileInfo(source).fileName().toStdString();
        const std::string damaged = "“" + name + "” is damaged or in a format Tovi Convert can’t read.";
        // Turns the end of a call into text: the description of an Error, or "saved" when nothing
        // was thrown, so an unexpected success fails the comparison too. An exception of another
        // type passes through and fails the test.
        const auto text = [](const std::function<void()> &run) -> std::string {
            try {
                run();
            } catch (const Error &error) {
                return error.description().toStdString();
            }
            return "saved";
        };
        // Muting, compressing and plain loading must all give the same sentence, whichever of them
        // meets the damage first.
        EXPECT_EQ(text([&] { MediaTools::mute(source, {}, {}); }), damaged);
        EXPECT_EQ(text([&] { MediaTools::compress(source, VideoResolution::p480, VideoQuality::medium, {}, {}); }),
                  damaged);
        EXPECT_EQ(text([&] { VideoSourceInfo::load(source); }), damaged);
    }
    // None of the six failed calls may leave a partial or a finished file.
    EXPECT_EQ(dir.entries(), before);
}

TEST(MediaTools, CompressAndEncode)
{
    TempDir dir;
    // A generous source gets smaller; a source already below the floor rate gives nothing and leaves nothing.
    const QString heavy = ffmpegClip(dir.file("heavy.mp4"), 1, 640, 360, 30, tone,
                                     {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "4"});
    double last = 0;
    const std::optional<QString> smaller =
        MediaTools::compress(heavy, VideoResolution::p480, VideoQuality::medium, [&](double f) { last = f; }, {});
    // Must hold before the result is dereferenced below.
    ASSERT_TRUE(smaller.has_value());
    EXPECT_EQ(QFileInfo(*smaller).fileName(), "heavy Compressed.mp4");
    EXPECT_LT(QFileInfo(*smaller).size(), QFileInfo(heavy).size());
    EXPECT_EQ(last, 1.0);
    const QString light = ffmpegClip(dir.file("light.mp4"), 1, 64, 48, 10, {}, {"-c:v", "libx264", "-crf", "45"});
    // No saving is reported as an empty result and not as an error, unlike the song below, which
    // has no video to compress and throws.
    EXPECT_EQ(MediaTools::compress(light, VideoResolution::original, VideoQuality::high, {}, {}), std::nullopt);
    const QString song = ffmpegMake(dir.file("song.m4a"), {"-f", "lavfi", "-i", tone + ":duration=0.3"});
    EXPECT_THROW(MediaTools::compress(song, VideoResolution::original, VideoQuality::high, {}, {}), MediaToolError);
    // Four names, of which one is an output: neither the clip that could not shrink nor the
    // refused song left a file.
    EXPECT_EQ(dir.entries(), (QStringList{"heavy Compressed.mp4", "heavy.mp4", "light.mp4", "song.m4a"}));

    // Audio tracks pair with the plan's entries by position; the shorter list decides.
    const QString three =
        ffmpegMake(dir.file("three.mkv"),
                   {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5", "-f", "lavfi", "-i",
                    tone + ":duration=0.5", "-map", "0", "-map", "1", "-map", "1", "-map", "1", "-c:a", "libopus"});
    const VideoSourceInfo info = VideoSourceInfo::load(three);
    ASSERT_EQ(info.audioTracks.size(), 3);
    VideoCompressionPlan plan(info, OutputSettings());
    // The plan starts with an entry for each of the three tracks. Without the last one, two
    // entries meet three tracks, and the third track is left out of the result.
    plan.audio.removeLast();
    const QString out =
        MediaTools::encode(three, info, plan, MediaTools::FileType::quickTimeMovie, dir.file("three.mov"), {}, {});
    EXPECT_EQ(streamsOf(ffprobe(out), "audio").size(), 2);
    // The source tracks are Opus, so AAC shows that they were encoded again and not copied.
    EXPECT_EQ(streamsOf(ffprobe(out), "audio").value(0).value("codec_name").toString(), "aac");
}

TEST(MediaTools, SampledEstimate)
{
    TempDir dir;
    // Stretches are encoded in the temporary folder: this test's own.
    const QString scratch = dir.file("scratch");
    ASSERT_TRUE(QDir().mkpath(scratch));
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch));
    // Runs on every return, including the one a failed ASSERT makes, so that later tests do not
    // inherit this folder. It is declared after dir and therefore runs before dir is destroyed.
    // qgetenv gives an empty value for an unset variable, so an empty one is unset again.
    const auto restore = qScopeGuard([&] {
        if (oldTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemp);
    });
    // The yardstick for the estimates: it encodes the whole clip by the same plan and takes the
    // size of the file. Its output goes beside the sources and not into scratch, which has to be
    // empty later on.
    const auto actualSize = [&](const QString &source, const VideoSourceInfo &info, const VideoCompressionPlan &plan) {
        const QString out = MediaTools::encode(source, info, plan, MediaTools::FileType::mpeg4,
                                               dir.file(QFileInfo(source).baseName() + "-out.mp4"), {}, {});
        return QFileInfo(out).size();
    };

    // Screen recordings for which the plan's rate is far too high: there a
    // fresh encode's first group is far from what the rate control spends
    // later on. A page of text scrolling (recorded at a constant rate), whose
    // key frames take what the falling quantizer offers until the file nears
    // the plan (fresh 2 s stretches alone put it at 0.63 of the real size),
    // and a flat picture with a small box moving over it, whose coarse first
    // frames cost more to repair than the picture costs later (1.8).
    QFile text(dir.file("page.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    for (int line = 1; line <= 60; ++line)
        text.write(QByteArray::number(line) + "  if (range.end - range.start > span) { sampled += bytes[k]; }\n");
    text.close();
    struct Recording
    {
        const char *name;
        QStringList arguments;
        bool farBelowThePlan; // its plan's figure is more than twice the file
    };
    // Both clips last 20 s. The page jumps up 8 pixels every half second, since floor(t*2) grows
    // by one each time, and stands still in between. The box moves 40 pixels a second and starts
    // again from the left after 600 / 40 = 15 s.
    const Recording recordings[] = {
        {"page.mp4",
         {"-f", "lavfi", "-i",
          "color=c=white:s=640x360:r=30:d=20,drawtext=textfile='" + text.fileName()
              + "':x=20:y='40-floor(t*2)*8':fontsize=9:fontcolor=black:line_spacing=2",
          "-c:v", "libx264", "-preset", "veryfast", "-b:v", "800k", "-maxrate", "800k", "-bufsize", "1600k", "-pix_fmt",
          "yuv420p"},
         false},
        {"flat.mp4",
         {"-f", "lavfi", "-i",
          "smptehdbars=size=640x360:rate=30:duration=20,drawbox=x='mod(t*40,600)':y=200:w=40:h=16:color=white:t=fill",
          "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"},
         true},
    };
    for (const Recording &recording : recordings) {
        SCOPED_TRACE(recording.name);
        const QString clip = ffmpegMake(dir.file(recording.name), recording.arguments);
        const VideoSourceInfo info = VideoSourceInfo::load(clip);
        const VideoCompressionPlan plan(info, VideoResolution::original, VideoQuality::high);
        const qint64 sampled = MediaTools::sampledEstimate(clip, info, plan, {});
        const qint64 actual = actualSize(clip, info, plan);
        // The two bounds allow the same factor each way, as 1 / 1.25 is 0.8. The ratios of 0.63
        // and 1.8 named above both fall outside them.
        EXPECT_GT(double(sampled), 0.8 * double(actual)) << sampled << " for " << actual;
        EXPECT_LT(double(sampled), 1.25 * double(actual)) << sampled << " for " << actual;
        if (recording.farBelowThePlan) {
            // Returning the plan's own figure would fail here, so the estimate must really come
            // from samples.
            EXPECT_LT(sampled, plan.estimatedBytes / 2);
        }
    }
    // Reuses the clip made in the loop above, so this has to come after it. The cancel checks at
    // the end work on it.
    const QString screen = dir.file("flat.mp4");
    const VideoSourceInfo screenInfo = VideoSourceInfo::load(screen);
    const VideoCompressionPlan screenPlan(screenInfo, VideoResolution::original, VideoQuality::high);

    // A busy clip fills the plan's rate: the plan's figure stands.
    const QString busy = ffmpegMake(
        dir.file("busy.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=14,noise=alls=60:allf=t",
                               "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10"});
    const VideoSourceInfo busyInfo = VideoSourceInfo::load(busy);
    const VideoCompressionPlan busyPlan(busyInfo, VideoResolution::original, VideoQuality::low);
    // Compared exactly: a sampled figure that merely lies close to the plan's would not do.
    EXPECT_EQ(MediaTools::sampledEstimate(busy, busyInfo, busyPlan, {}), busyPlan.estimatedBytes);

    // A short clip is encoded whole: the estimate is the video's size, and the
    // audio is added at the plan's rate.
    const QString shortClip = ffmpegClip(dir.file("short.mp4"), 3, 320, 180, 30, tone);
    const VideoSourceInfo shortInfo = VideoSourceInfo::load(shortClip);
    const VideoCompressionPlan shortPlan(shortInfo, VideoResolution::original, VideoQuality::high);
    // Without an audio track the comparison below would not cover the share that is added for
    // sound.
    ASSERT_EQ(shortPlan.audio.size(), 1);
    const qint64 shortSampled = MediaTools::sampledEstimate(shortClip, shortInfo, shortPlan, {});
    // Tighter than the bounds for the long recordings, because no part of the video is
    // extrapolated. For an estimate of 100,000 bytes, 6,000 either way are allowed.
    EXPECT_NEAR(double(shortSampled), double(actualSize(shortClip, shortInfo, shortPlan)), 0.06 * double(shortSampled));
    // Covers all the estimates so far, which ended normally: their temporary files must be gone as
    // well.
    EXPECT_TRUE(QDir(scratch).isEmpty());

    // A cancel ends it at once, before or while a stretch is encoded, and
    // leaves no stretch behind.
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(MediaTools::sampledEstimate(screen, screenInfo, screenPlan, before.get_token()), Cancelled);
    std::stop_source during;
    // Declared after the stop source it uses. A jthread joins when it is destroyed, so it has
    // ended before that source goes away, and no join is needed here.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        during.request_stop();
    });
    // This relies on the estimate taking longer than the 50 ms pause. With a much shorter clip it
    // could finish first, and nothing would be thrown.
    EXPECT_THROW(MediaTools::sampledEstimate(screen, screenInfo, screenPlan, during.get_token()), Cancelled);
    EXPECT_TRUE(QDir(scratch).isEmpty());
}
