/*
 * Runs whole conversions on small clips generated with ffmpeg in a temporary folder, then judges
 * them by probing the saved file, or by the error thrown and what is left in the folder. The
 * refusal and cancel tests list the folder once their sources are made and compare that list after
 * the runs. Cancels come from a std::stop_source, triggered by a progress report, a timer or a
 * thread that watches the partial file grow. The full-disk test mounts a small volume of its own
 * and is skipped where that isn't allowed.
 */
#include "Convert/MediaConversion.h"
#include "Convert/ConversionCatalog.h"
#include "Convert/Converter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/SaveError.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/MediaTools.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/mount.h>

using namespace tovi;
using namespace tovi::test;

// Debian's FFmpeg 5.1 gives libx265 an 8-byte block per frame sent and frees
// it when the frame's packet comes out: an HEVC encoder closed by a cancel
// while x265 still holds frames loses one block per frame. The allocation's
// stack ends in libavutil (no frame pointers there), so the leak checker can
// only match that library; this binary is where HEVC encodes are cancelled.
extern "C" __attribute__((used, visibility("default"))) const char *__lsan_default_suppressions()
{
    // The leak checker finds this function by its name, hence the C linkage and the kept, visible
    // symbol. The one pattern covers every leak whose stack passes through libavutil, not just the
    // encoder's blocks.
    return "leak:libavutil.so\n";
}

namespace {

// Has no duration of its own, so a test can append one, as the full-disk test does with
// ":duration=8".
const QString tone = "sine=frequency=440:sample_rate=48000";

// Joins the codec names in stream order, so that one string such as "h264,aac" checks the number,
// the order and the kind of a file's streams at once.
QString codecs(const QString &path)
{
    QStringList names;
    for (const QJsonValue &s : ffprobe(path).value("streams").toArray())
        names << s.toObject().value("codec_name").toString();
    return names.join(',');
}

// Sizes of the first packets of a stream: equal when a stream was copied.
QList<int> packetSizes(const QString &path, const QString &stream, int count)
{
    QList<int> sizes;
    // With a count of 5 the interval reads "%+#5": start at the beginning and stop after five
    // packets, which spares reading the whole file.
    const QJsonObject probe =
        ffprobe(path, {"-select_streams", stream, "-show_packets", "-read_intervals", "%+#" + QString::number(count)});
    // ffprobe writes sizes as JSON strings; toInt() on the value itself would give 0.
    for (const QJsonValue &p : probe.value("packets").toArray())
        sizes << p.toObject().value("size").toString().toInt();
    return sizes;
}

// Takes the cancel token before the progress callback, the reverse of MediaConversion::convert, so
// a call moved from one to the other needs the two swapped.
QString convert(const QString &source, OutputFormat target, const OutputSettings &settings = {},
                const CancelToken &cancel = {}, const Progress &progress = {})
{
    return MediaConversion::convert(source, target, settings, progress, cancel);
}

// Hidden entries left in a folder (partial files).
QStringList hidden(const TempDir &dir)
{
    // QDir::Hidden adds the dot entries to the listing but keeps the ordinary ones, so the pattern
    // narrows it to names that start with a dot. NoDotAndDotDot drops "." and "..", which the
    // pattern would let through.
    return QDir(dir.path())
        .entryList(QDir::Hidden | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
        .filter(QRegularExpression("^\\."));
}

} // namespace

// The Matroska film holds H.264 and AAC, which the movie targets take as they are, while the VP9
// and Opus of the WebM have to become H.264 and AAC. The sound targets and GIF leave a single
// stream: WAV has 16-bit samples with the low byte first, AIFF with the high byte first.
TEST(MediaConversion, EveryTargetFromCommonContainers)
{
    TempDir dir;
    const QString mkv = ffmpegClip(dir.file("film.mkv"), 1, 320, 240, 30, tone, {"-c:v", "libx264", "-c:a", "aac"});
    const QString webm = ffmpegClip(dir.file("web.webm"), 1, 320, 240, 30, tone,
                                    {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
    const struct
    {
        QString source;
        OutputFormat target;
        QString codecs;
    } cases[] = {
        {mkv, OutputFormat::mp4, "h264,aac"},   {mkv, OutputFormat::mov, "h264,aac"},
        {mkv, OutputFormat::m4a, "aac"},        {webm, OutputFormat::mp4, "h264,aac"},
        {webm, OutputFormat::mov, "h264,aac"},  {webm, OutputFormat::m4a, "aac"},
        {webm, OutputFormat::wav, "pcm_s16le"}, {webm, OutputFormat::aiff, "pcm_s16be"},
        {mkv, OutputFormat::flac, "flac"},      {webm, OutputFormat::gif, "gif"},
    };
    for (const auto &c : cases) {
        // The result takes the source's base name and the target's extension: film.mkv to MP4 is
        // saved as film.mp4.
        const QString extension = Formats::fileExtension(c.target);
        const QString out = convert(c.source, c.target);
        const QString name = QFileInfo(c.source).completeBaseName() + "." + extension;
        EXPECT_EQ(QFileInfo(out).fileName(), name);
        EXPECT_EQ(codecs(out), c.codecs) << name.toStdString();
        QFile::remove(out);
    }
    EXPECT_TRUE(hidden(dir).isEmpty()) << hidden(dir).join(' ').toStdString();

    // Streams that fit the container are copied as they are.
    const QString copied = convert(mkv, OutputFormat::mp4);
    EXPECT_EQ(packetSizes(copied, "v:0", 5), packetSizes(mkv, "v:0", 5));
    const QString m4a = convert(mkv, OutputFormat::m4a);
    EXPECT_EQ(packetSizes(m4a, "a:0", 5), packetSizes(mkv, "a:0", 5));
    // A brand is four characters long, so the trailing space belongs to it.
    EXPECT_EQ(ffprobe(m4a).value("format").toObject().value("tags").toObject().value("major_brand").toString(), "M4A ");
}

TEST(MediaConversion, ReencodesByThePlan)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("clip.mp4"), 1, 1280, 720, 10, tone, {"-c:v", "libx264"});
    OutputSettings settings;
    settings.video.quality = OutputSettings::Quality::balanced;
    settings.video.maxSize = OutputSettings::MaxSize::p480;
    const QList<QJsonObject> video = streamsOf(ffprobe(convert(clip, OutputFormat::mp4, settings)), "video");
    // An ASSERT, since indexing an empty QList below would be undefined behaviour; the test has to
    // end here instead.
    ASSERT_EQ(video.size(), 1);
    // At 480 lines the width would be 480 × 1280 / 720 = 853.3. It comes out as the even 854,
    // because 4:2:0 video stores colour at half the width and height.
    EXPECT_EQ(video[0].value("width").toInt(), 854);
    EXPECT_EQ(video[0].value("height").toInt(), 480);
    EXPECT_EQ(video[0].value("profile").toString(), "High");

    // A key frame at least every 2 seconds.
    const QString longer = ffmpegClip(dir.file("longer.mkv"), 5, 160, 90, 10, {});
    const QString encoded = convert(longer, OutputFormat::mp4, settings);
    QList<double> keys;
    for (const QJsonValue &f :
         ffprobe(encoded, {"-select_streams", "v", "-skip_frame", "nokey", "-show_frames"}).value("frames").toArray())
        keys << f.toObject().value("pts_time").toString().toDouble();
    // Five seconds with gaps of at most two need key frames at 0, 2 and 4 at the least.
    ASSERT_GE(keys.size(), 3);
    // The end of the clip counts as one more key frame, so that the stretch after the last real
    // one is bounded too.
    keys << 5.0;
    for (int i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6);

    // Drops the quality and the 480-line limit from above, leaving the codec as the one choice
    // made.
    settings = {};
    settings.video.codec = OutputSettings::Codec::hevc;
    const QString small = ffmpegClip(dir.file("small.mp4"), 0.5, 160, 120, 10, tone);
    const QJsonObject h = streamsOf(ffprobe(convert(small, OutputFormat::mov, settings)), "video").value(0);
    EXPECT_EQ(h.value("codec_name").toString(), "hevc");
    // hvc1 says that the parameter sets are in the sample description and not among the samples;
    // Apple's players want it rather than hev1.
    EXPECT_EQ(h.value("codec_tag_string").toString(), "hvc1");
    // Ten bits per sample go with the Main 10 profile, as Main stops at eight.
    EXPECT_EQ(h.value("pix_fmt").toString(), "yuv420p10le");
    EXPECT_EQ(h.value("profile").toString(), "Main 10");
}

TEST(MediaConversion, KeepsOrientationAndDescriptiveTags)
{
    TempDir dir;
    const QString plain = ffmpegClip(dir.file("plain.mov"), 1, 160, 90, 10, tone);
    // The stream copy leaves the 160 × 90 pictures alone and only adds metadata. Without
    // use_metadata_tags the MOV muxer would drop the com.apple.quicktime keys, and the conversions
    // would have nothing to carry over.
    const QString tagged =
        ffmpegMake(dir.file("phone.mov"),
                   {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-movflags", "use_metadata_tags",
                    "-metadata", "com.apple.quicktime.make=Acme", "-metadata", "com.apple.quicktime.model=Pocket 3",
                    "-metadata", "com.apple.quicktime.location.ISO6709=+48.8577+002.2950/", "-metadata",
                    "title=Private title", "-metadata", "creation_time=2023-05-01T10:00:00Z"});
    OutputSettings settings;
    settings.audio.kbps = 128; // through the transcoder
    // The first run has a chosen bit rate and the second default settings; both have to carry the
    // same tags and rotation.
    for (const QString &out : {convert(tagged, OutputFormat::mp4, settings), convert(tagged, OutputFormat::mov)}) {
        const QJsonObject probe = ffprobe(out);
        const QJsonObject tags = probe.value("format").toObject().value("tags").toObject();
        EXPECT_EQ(tags.value("com.apple.quicktime.make").toString(), "Acme") << out.toStdString();
        EXPECT_EQ(tags.value("com.apple.quicktime.model").toString(), "Pocket 3");
        // Only the start is compared, here and for the date, as the digits or the fraction of a
        // second that follow may be written differently.
        EXPECT_TRUE(tags.value("com.apple.quicktime.location.ISO6709").toString().startsWith("+48.8577"));
        EXPECT_TRUE(tags.value("creation_time").toString().startsWith("2023-05-01T10:00:00"));
        // Device, place and date stay with the movie, while its title is expected to be gone.
        EXPECT_FALSE(tags.contains("title"));
        const QJsonObject video = streamsOf(probe, "video").value(0);
        // The stored width is still 160: the turn travels as side data next to the pictures. Had
        // the pixels themselves been turned, the width would be 90.
        EXPECT_EQ(video.value("width").toInt(), 160);
        const QJsonArray side = video.value("side_data_list").toArray();
        ASSERT_FALSE(side.isEmpty()) << out.toStdString();
        EXPECT_EQ(side[0].toObject().value("rotation").toInt(), 90);
    }
}

TEST(MediaConversion, AudioRules)
{
    using MediaTools::aacSettings;
    using E = MediaTools::AudioEncoding;
    // Each row gives channels, rate and kb/s, then the expected codec, bits per second, channels
    // and rate. Mono stops at 256000 even when 320 is asked for, and six channels become two. A
    // rate of 96000 comes down to 48000 and 22050 goes up to 44100, while 44100 and 48000 stay.
    // Zero channels at rate zero give stereo at 44100.
    const struct
    {
        int channels;
        double rate;
        int kbps;
        E expected;
    } cases[] = {
        {1, 48000, 320, {E::Codec::aac, 256000, 1, 48000}}, {2, 48000, 320, {E::Codec::aac, 320000, 2, 48000}},
        {2, 96000, 192, {E::Codec::aac, 192000, 2, 48000}}, {1, 22050, 64, {E::Codec::aac, 64000, 1, 44100}},
        {6, 44100, 256, {E::Codec::aac, 256000, 2, 44100}}, {0, 0, 128, {E::Codec::aac, 128000, 2, 44100}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aacSettings(c.channels, c.rate, c.kbps), c.expected) << c.channels << " " << c.rate;

    // Two tracks of a file each get their own AAC track: 5.1 at 96 kHz, mono at 22.05 kHz.
    TempDir dir;
    // "-ac:a:0" applies to the first output track alone, so that one gets six channels and the
    // second stays mono.
    const QString two = ffmpegMake(dir.file("two.mkv"), {"-f", "lavfi", "-i", "sine=sample_rate=96000:duration=0.5",
                                                         "-f", "lavfi", "-i", "sine=sample_rate=22050:duration=0.5",
                                                         "-map", "0", "-map", "1", "-ac:a:0", "6", "-c:a", "flac"});
    OutputSettings settings;
    settings.audio.kbps = 320;
    // The rules above, applied to each track by itself: six channels at 96000 become two at 48000,
    // and one at 22050 becomes one at 44100. The order of the tracks has to hold too, since they
    // are checked by index.
    const QList<QJsonObject> audio = streamsOf(ffprobe(convert(two, OutputFormat::m4a, settings)), "audio");
    ASSERT_EQ(audio.size(), 2);
    EXPECT_EQ(audio[0].value("channels").toInt(), 2);
    EXPECT_EQ(audio[0].value("sample_rate").toString(), "48000");
    EXPECT_EQ(audio[1].value("channels").toInt(), 1);
    EXPECT_EQ(audio[1].value("sample_rate").toString(), "44100");

    // WAV, AIFF and FLAC keep the first track's rate and channels; the chosen bit rate plays no part.
    for (OutputFormat target : {OutputFormat::wav, OutputFormat::aiff, OutputFormat::flac}) {
        // The settings still ask for 320 kb/s here. value(0) gives an empty object when there is
        // no audio stream, so a missing track shows up as 0 channels rather than a crash.
        const QJsonObject a = streamsOf(ffprobe(convert(two, target, settings)), "audio").value(0);
        EXPECT_EQ(a.value("channels").toInt(), 6) << Formats::rawValue(target).toStdString();
        EXPECT_EQ(a.value("sample_rate").toString(), "96000");
    }
}

TEST(MediaConversion, Refusals)
{
    TempDir dir;
    const QString silent = ffmpegClip(dir.file("silent.mp4"), 0.5, 64, 64, 10, {});
    const QString text = dir.write("notes.mp4", QByteArray("not a movie at all\n").repeated(40));
    const QString whole = ffmpegClip(dir.file("whole.mp4"), 1, 64, 64, 10, tone);
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    // The first half keeps the opening of a real MP4, so this file fails later in the reading than
    // the plain text does.
    const QString cut = dir.write("cut.mp4", wholeFile.read(wholeFile.size() / 2));
    // Listed after all the sources are written, so that any difference found below comes from the
    // refused runs.
    const QStringList before = dir.entries();

    // Turns a run into a string: the text of its error, or "converted" if nothing was thrown, so
    // that an unexpected success fails the comparison with a readable value.
    const auto message = [&](const QString &source, OutputFormat target) -> QString {
        try {
            convert(source, target);
        } catch (const Error &error) {
            return error.description();
        }
        return "converted";
    };
    EXPECT_EQ(message(silent, OutputFormat::wav), "“silent.mp4” has no audio track.");
    EXPECT_EQ(message(silent, OutputFormat::m4a), "“silent.mp4” has no audio track.");
    EXPECT_EQ(message(whole, OutputFormat::extract), "This conversion isn’t supported: media to UNZIP.");
    EXPECT_EQ(message(whole, OutputFormat::tgz), "This conversion isn’t supported: media to TAR.GZ.");
    EXPECT_EQ(message(whole, OutputFormat::srt), "This conversion isn’t supported: media to SRT.");
    // A file cut short before its index, or that is no movie at all, is named
    // as damaged by every route.
    for (const OutputFormat target : {OutputFormat::mp4, OutputFormat::mov, OutputFormat::m4a, OutputFormat::wav,
                                      OutputFormat::aiff, OutputFormat::flac, OutputFormat::gif}) {
        // Names the target in a failure of either line below, which otherwise looks the same for
        // all seven.
        SCOPED_TRACE(Formats::rawValue(target).toStdString());
        EXPECT_EQ(message(cut, target), "“cut.mp4” is damaged or in a format Tovi Convert can’t read.");
        EXPECT_EQ(message(text, target), "“notes.mp4” is damaged or in a format Tovi Convert can’t read.");
    }
    EXPECT_EQ(dir.entries(), before);
    // A video without sound still converts to a movie.
    EXPECT_EQ(codecs(convert(silent, OutputFormat::mp4)), "h264");
}

TEST(MediaConversion, CancelLeavesNothing)
{
    TempDir dir;
    const QString clip =
        ffmpegClip(dir.file("clip.mkv"), 2, 320, 240, 30, tone, {"-c:v", "libx264", "-preset", "ultrafast"});
    const QStringList before = dir.entries();
    // A chosen quality makes the MP4 row encode its video; the other rows use default settings, so
    // that several ways of writing a file get cancelled.
    OutputSettings reencode;
    reencode.video.quality = OutputSettings::Quality::best;
    const struct
    {
        OutputFormat target;
        OutputSettings settings;
    } cases[] = {
        {OutputFormat::mp4, reencode}, {OutputFormat::mov, {}}, {OutputFormat::flac, {}}, {OutputFormat::gif, {}}};
    for (const auto &c : cases) {
        // A stop request can't be taken back, so each run needs a fresh source. If progress is
        // reported again after the first request, asking once more does nothing. A run that never
        // reports would finish, and fail for want of the exception.
        std::stop_source stop;
        // Stop as soon as the writer reports.
        EXPECT_THROW(convert(clip, c.target, c.settings, stop.get_token(), [&](double) { stop.request_stop(); }),
                     Cancelled)
            << Formats::rawValue(c.target).toStdString();
        EXPECT_EQ(dir.entries(), before) << Formats::rawValue(c.target).toStdString();
    }
}

// A cancel at any moment ends the run with nothing left, the set-up included
// (opening the source, the encoders and the file, before the track threads
// start): each run is cancelled a given time after it began.
TEST(MediaConversion, CancelAtAnyMomentLeavesNothing)
{
    TempDir dir;
    // The clip has to outlast the longest delay, or a run would end as "finished" before its
    // cancel. Its Opus sound has to be encoded for the M4A row, which makes that run longer than a
    // copy.
    const QString clip = ffmpegClip(dir.file("clip.mkv"), 6, 640, 360, 30, tone,
                                    {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libopus"});
    const QStringList before = dir.entries();
    OutputSettings hevc;
    hevc.video.codec = OutputSettings::Codec::hevc;
    hevc.video.quality = OutputSettings::Quality::best;
    const struct
    {
        OutputFormat target;
        OutputSettings settings;
    } cases[] = {{OutputFormat::mp4, hevc}, {OutputFormat::m4a, {}}};
    for (const auto &c : cases) {
        // The delays double, which puts most of the cancels in the first few milliseconds, where
        // the set-up happens. At 0 the request may even come before the job has called convert.
        for (const int delay : {0, 1, 2, 4, 8, 16, 32, 64}) {
            const std::string name =
                Formats::rawValue(c.target).toStdString() + " after " + std::to_string(delay) + " ms";
            std::stop_source stop;
            QString outcome;
            // An exception that leaves a std::thread ends the whole program, so the job turns its
            // errors into text. The test reads that text only after join(), which is why the
            // string needs no lock.
            std::thread job([&] {
                try {
                    convert(clip, c.target, c.settings, stop.get_token());
                    outcome = "finished";
                } catch (const Cancelled &) {
                    outcome = "cancelled";
                } catch (const Error &error) {
                    outcome = error.description();
                }
            });
            // The moment of the cancel, not a wait for something.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            stop.request_stop();
            job.join();
            EXPECT_EQ(outcome, "cancelled") << name;
            // At the return, not after the second sweep.
            EXPECT_EQ(dir.entries(), before) << name;
        }
    }
}

// A pass-through of a large file caught mid-run, once its partial file holds
// half of it: cancelled, and the partial is gone when the call returns.
TEST(MediaConversion, CancelledPassThroughLeavesNothing)
{
    TempDir dir;
    // About 100 MB of motion JPEG and PCM, which movie files take as they are.
    const QString clip = ffmpegClip(dir.file("big.mkv"), 20, 1920, 1080, 30, tone,
                                    {"-c:v", "mjpeg", "-q:v", "1", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le"});
    const qint64 half = QFileInfo(clip).size() / 2;
    // Half of the file must exceed 32 MiB (32 << 20 is 33554432 bytes), so that writing the rest
    // takes long enough for the watcher to step in.
    ASSERT_GT(half, 32 << 20);
    const QStringList before = dir.entries();
    std::stop_source stop;
    // Both are shared between the two threads, hence atomic. The first tells the watcher that the
    // run is over; the second keeps the size it saw, and 0 means that it never saw the partial
    // half done.
    std::atomic<bool> returned{false};
    std::atomic<qint64> caught{0};
    std::thread watcher([&] {
        // Polls the partial's size until it passes half the source, or the run ends.
        while (!returned) {
            for (const QFileInfo &entry : QDir(dir.path()).entryInfoList(QDir::Hidden | QDir::Files)) {
                // Relies on the name that partial files start with. If that prefix changes,
                // nothing matches and the ASSERT on the caught size fails.
                if (entry.fileName().startsWith(".toviconvert-") && entry.size() >= half) {
                    caught = entry.size();
                    stop.request_stop();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QString outcome;
    try {
        convert(clip, OutputFormat::mov, {}, stop.get_token());
        outcome = "finished";
    } catch (const Cancelled &) {
        outcome = "cancelled";
    }
    // Has to be set before join(): a watcher that never caught the partial loops until it sees
    // this.
    returned = true;
    watcher.join();
    // Checked before the outcome, to tell a run that was too quick to catch from one that ignored
    // its cancel.
    ASSERT_GT(caught.load(), 0) << "the run ended before its partial file was half done";
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(dir.entries(), before);
}

TEST(MediaConversion, NeverReplacesAFile)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("clip.mkv"), 1, 160, 120, 10, tone);
    // Someone takes the name while the conversion runs: the result moves on to the next number.
    bool taken = false;
    // Writes the rival file once, at the first report below 1, when the conversion has started but
    // isn't complete. The flag also shows afterwards that such a report came at all.
    const QString out = convert(clip, OutputFormat::wav, {}, {}, [&](double fraction) {
        if (!taken && fraction < 1)
            taken = !dir.write("clip.wav", "someone else's").isEmpty();
    });
    EXPECT_TRUE(taken);
    EXPECT_EQ(QFileInfo(out).fileName(), "clip 2.wav");
    // The other file has to keep its contents as well as its name.
    QFile theirs(dir.file("clip.wav"));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), "someone else's");
}

TEST(MediaConversion, FullDiskLeavesNothing)
{
    TempDir dir;
    const QString volume = dir.file("volume");
    QDir().mkpath(volume);
    // A small tmpfs stands in for a full disk without filling a real one. Eight seconds of mono at
    // 48 kHz take 8 × 48000 × 2 = 768000 bytes as 16-bit WAV, more than the 600 KiB (614400 bytes)
    // of the whole volume, while the source at 32 kb/s needs only about 32000.
    if (::mount("tmpfs", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=600k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here; needs CAP_SYS_ADMIN";
    // Declared after the TempDir and so destroyed before it: the volume is gone by the time the
    // folder around it is removed. The skip above returns before this exists, so nothing is
    // unmounted that wasn't mounted. MNT_DETACH works even if a file on the volume is still open.
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{volume};
    const QString source = ffmpegMake(volume + "/long.m4a", {"-f", "lavfi", "-i", tone + ":duration=8", "-b:a", "32k"});
    try {
        convert(source, OutputFormat::wav);
        ADD_FAILURE() << "a 750 kB WAV fitted";
    } catch (const SaveError &error) {
        EXPECT_EQ(error.kind(), SaveError::Kind::DiskFull);
    }
    // QDir::Hidden is needed to catch a partial file, whose name starts with a dot.
    EXPECT_EQ(QDir(volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"long.m4a"});
}

TEST(MediaConversion, ThroughTheRouteTable)
{
    TempDir dir;
    const QString mkv = ffmpegClip(dir.file("film.mkv"), 0.5, 64, 48, 10, tone);
    const QString silent = ffmpegClip(dir.file("silent.mp4"), 0.5, 64, 48, 10, {});
    // The whole list is compared, in order, so adding or moving a format for movies means changing
    // this line.
    EXPECT_EQ(ConversionCatalog::formats({mkv}),
              (QList<OutputFormat>{OutputFormat::mp4, OutputFormat::mov, OutputFormat::m4a, OutputFormat::gif,
                                   OutputFormat::zip}));
    EXPECT_FALSE(ConversionCatalog::formats({silent}).contains(OutputFormat::m4a));
    // Goes through the general entry point, which returns a list of saved paths; one source to MOV
    // has to give exactly one.
    const QStringList saved = Converter::run(mkv, OutputFormat::mov, {}, {}, {});
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(codecs(saved[0]), "h264,aac");
}
