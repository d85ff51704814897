/*
 * Trims small generated media files with MediaTools::trim and measures the outputs with ffprobe
 * and ffmpeg rather than with the code under test. Each test makes its sources in its own TempDir,
 * passes a start and an end in seconds and inspects the path that trim returns or the error it
 * throws. The counting clip ties picture to time: the grey of a frame gives its number, which
 * shows where a cut really began. Tests that cancel or feed damaged input also read the folder's
 * listing, since a failed trim must leave no output behind.
 */
#include "Media/TrimExport.h"
#include "Foundation/UnreadableMediaError.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// 10 fps video whose frame N is grey of luma 20 + 2·N, key frames every 2 s,
// B-frames, and a tone; in the container of the name.
QString countingClip(const QString &path, double seconds, const QStringList &extra = {})
{
    // At 10 frames a second, a group of 20 puts key frames at 0, 2, 4 s and so on, so a start such
    // as 3.1 falls between two of them. The greys repeat after 100 frames, so a frame number is
    // unambiguous only within ten seconds.
    QStringList args{"-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("color=black:size=128x96:rate=10:duration=%1,format=gray,"
                                    "geq=lum='20+2*mod(N\\,100)',format=yuv420p")
                         .arg(seconds),
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                     "-c:v",
                     "libx264",
                     "-crf",
                     "8",
                     "-g",
                     "20",
                     "-bf",
                     "2"};
    // Extras come last because ffmpeg uses the last value of a repeated option: a -c:v libvpx-vp9
    // here replaces the libx264 above, while -g 20 stays in force.
    args << extra;
    return ffmpegMake(path, args);
}

// The first picture players show, as ffmpeg decodes it (edit lists applied):
// the frame number its grey tells.
double firstShownFrame(const QString &path, const QString &scratch)
{
    const QString png = ffmpegMake(scratch, {"-i", path, "-frames:v", "1", "-update", "1"});
    const QImage image(png);
    // Undoes the clip's formula: a lightness of 82 gives (82 - 20) / 2 = 31. Dividing by 2.0 keeps
    // the half frame that an error of one grey level makes. One pixel is enough because the whole
    // frame has a single grey.
    return (image.pixelColor(image.width() / 2, image.height() / 2).lightness() - 20) / 2.0;
}

// Frames ffmpeg decodes for the video, and the shown length of the audio, in seconds.
int shownFrames(const QString &path)
{
    const QStringList lines =
        toolLines("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                       "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path});
    return lines.value(0).toInt();
}

// Decoded samples of the first audio track in seconds, edit lists applied.
double audioSeconds(const QString &path)
{
    const QList<QJsonObject> audio = streamsOf(ffprobe(path), "audio");
    const double rate = audio.value(0).value("sample_rate").toString().toDouble();
    const QStringList lines = toolLines("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                             "frame=nb_samples", "-of", "csv=p=0", path});
    // Counts what the decoder really yields instead of trusting a duration field: 24000 samples at
    // 48000 Hz are 0.5 s. A file without sound has no rate and gives 0.
    double samples = 0;
    for (const QString &line : lines)
        samples += line.toDouble();
    return rate > 0 ? samples / rate : 0;
}

} // namespace

TEST(TrimExport, ContainerAndMethodOfEachKind)
{
    TempDir dir;
    using M = MediaTools::TrimMethod;
    const auto video = [&](const QString &name, const QStringList &extra = {}) {
        return ffmpegClip(dir.file(name), 1, 64, 48, 10, "sine=duration=1", extra);
    };
    const auto audio = [&](const QString &name, const QStringList &extra = {}) {
        QStringList args{"-f", "lavfi", "-i", "sine=duration=1"};
        args << extra;
        return ffmpegMake(dir.file(name), args);
    };
    // The sources are made while this table is initialized, before the first trim. Each expected
    // name is unique in the folder, so the numbering of taken names doesn't come into play.
    const struct
    {
        QString source;
        const char *written;
        M method;
    } cases[] = {
        {video("Clip.mp4"), "Clip Trimmed.mp4", M::copyWithEditList},
        {video("Clip.MOV", {"-f", "mov"}), "Clip Trimmed.mov", M::copyWithEditList},
        {video("Clip.m4v", {"-f", "mp4"}), "Clip Trimmed.m4v", M::copyWithEditList},
        {video("Phone.3gp", {"-c:v", "libx264", "-c:a", "aac", "-ar", "16000"}), "Phone Trimmed.mov",
         M::copyWithEditList},
        {audio("Voice.m4a"), "Voice Trimmed.m4a", M::copyWithEditList},
        // A copy would end with the whole packet that holds the cut: 4096 samples.
        {audio("Apple.m4a", {"-c:a", "alac"}), "Apple Trimmed.m4a", M::encodeLossless},
        {audio("Studio.m4a", {"-c:a", "alac", "-sample_fmt", "s32p"}), "Studio Trimmed.m4a", M::encodeLossless},
        {audio("Memo.wave", {"-f", "wav"}), "Memo Trimmed.wav", M::copySamples},
        {audio("Song.AIFF"), "Song Trimmed.aiff", M::copySamples},
        {audio("Loop.aif", {"-f", "aiff"}), "Loop Trimmed.aif", M::copySamples},
        {audio("Note.caf"), "Note Trimmed.caf", M::copySamples},
        {audio("Talk.mp3"), "Talk Trimmed.m4a", M::encodeM4A},
        {audio("Lossless.flac"), "Lossless Trimmed.m4a", M::encodeM4A},
        {audio("Radio.aac"), "Radio Trimmed.m4a", M::copyWithEditList},
    };
    for (const auto &c : cases) {
        const std::string name = QFileInfo(c.source).fileName().toStdString();
        EXPECT_EQ(MediaTools::trimPlan(c.source).method, c.method) << name;
        const QString written = MediaTools::trim(c.source, 0.2, 0.7, {}, {});
        EXPECT_EQ(QFileInfo(written).fileName().toStdString(), c.written) << name;
        // The tolerance is tighter than a packet kept whole: 4096 samples at 44100 Hz last 0.093
        // s, about three times the 0.03 s allowed.
        EXPECT_NEAR(audioSeconds(written), 0.5, 0.03) << name;
    }
    // No partial file is left anywhere.
    for (const QString &entry : dir.entries())
        EXPECT_FALSE(entry.startsWith('.')) << entry.toStdString();
}

TEST(TrimExport, MusicKeepsItsTagsAndCover)
{
    TempDir dir;
    const QString cover =
        ffmpegMake(dir.file("cover.png"), {"-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1"});
    const QString all = "title artist album track";
    const struct
    {
        QString source;
        const char *written;
        // What the output must hold, compared as one string, so the order of the words counts. The
        // row that passes false expects the cover alone, so a text tag that trimming made up would
        // fail just like one it lost.
        QString held;
    } cases[] = {
        {musicFile(dir.file("Talk.mp3"), {"-c:a", "libmp3lame", "-c:v", "mjpeg", "-id3v2_version", "3"}, cover),
         "Talk Trimmed.m4a", all + " cover"},
        {musicFile(dir.file("Lossless.flac"), {"-c:v", "png"}, cover), "Lossless Trimmed.m4a", all + " cover"},
        {musicFile(dir.file("Voice.m4a"), {"-c:a", "aac", "-c:v", "png"}, cover), "Voice Trimmed.m4a", all + " cover"},
        {musicFile(dir.file("Apple.m4a"), {"-c:a", "alac", "-c:v", "png"}, cover), "Apple Trimmed.m4a", all + " cover"},
        {musicFile(dir.file("Memo.wav"), {}), "Memo Trimmed.wav", all},
        {musicFile(dir.file("Song.aiff"), {"-c:v", "png", "-write_id3v2", "1"}, cover), "Song Trimmed.aiff",
         all + " cover"},
        {musicFile(dir.file("Note.caf"), {}), "Note Trimmed.caf", all},
        {musicFile(dir.file("Bare.mp3"), {"-c:a", "libmp3lame", "-c:v", "mjpeg"}, cover, false), "Bare Trimmed.m4a",
         "cover"},
    };
    for (const auto &c : cases) {
        const std::string name = QFileInfo(c.source).fileName().toStdString();
        const QString written = MediaTools::trim(c.source, 0.5, 1.5, {}, {});
        EXPECT_EQ(QFileInfo(written).fileName().toStdString(), c.written) << name;
        EXPECT_EQ(heldMusicTags(written), c.held) << name;
    }
}

TEST(TrimExport, CopiedVideoStartsAndEndsAtTheChosenFrames)
{
    TempDir dir;
    const QString clip = countingClip(dir.file("Clip.mp4"), 10);
    const QString mov = countingClip(dir.file("Clip.mov"), 10);
    const struct
    {
        QString source;
        // The starts lie between key frames (3.1 and 5.7), at the very beginning, and on a key
        // frame with the cut running to the end of the file. From 3.1, a copy has to carry the
        // frames from the key frame at 2.0 and hide the first 11 through the edit list.
        double start, end;
    } cases[] = {{clip, 3.1, 6.2}, {clip, 0, 2.5}, {clip, 4.0, 10}, {mov, 5.7, 7.3}};
    int n = 0;
    for (const auto &c : cases) {
        const QString out = MediaTools::trim(c.source, c.start, c.end, {}, {});
        const std::string name = QFileInfo(out).fileName().toStdString() + " " + std::to_string(c.start);
        // A start at 3.1 s means frame 31. The tolerance of 0.75 forgives one grey level, which is
        // half a frame, but not a start that is a whole frame off. The counter gives each picture
        // its own scratch file.
        EXPECT_NEAR(firstShownFrame(out, dir.file(QStringLiteral("f%1.png").arg(n++))), c.start * 10, 0.75) << name;
        EXPECT_NEAR(shownFrames(out), qRound((c.end - c.start) * 10), 1) << name;
        // The sound is as long as the picture and starts with it.
        EXPECT_NEAR(audioSeconds(out), c.end - c.start, 0.03) << name;
        const QList<QJsonObject> video = streamsOf(ffprobe(out), "video");
        ASSERT_EQ(video.size(), 1);
        EXPECT_EQ(video[0].value("codec_name").toString(), "h264");
    }
}

TEST(TrimExport, TracksTheContainerCannotTakeAreEncodedAgainAtTheChosenFrames)
{
    TempDir dir;
    const struct
    {
        // Both Show.mkv rows name the same path with the same options and are made before the
        // loop, so they share one file. Their outputs don't collide because trim numbers a name
        // that is taken.
        QString source;
        double start, end;
    } cases[] = {
        // VP9 and Opus go into no movie file as they are.
        {countingClip(dir.file("Web.webm"), 8, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}), 2.3,
         5.6},
        // The picture would copy, the Vorbis sound would not: nothing is left out.
        {countingClip(dir.file("Show.mkv"), 8, {"-c:a", "libvorbis"}), 3.1, 6.2},
        {countingClip(dir.file("Show.mkv"), 8, {"-c:a", "libvorbis"}), 0, 1.5},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString out = MediaTools::trim(c.source, c.start, c.end, {}, {});
        const std::string name = QFileInfo(out).fileName().toStdString() + " " + std::to_string(c.start);
        EXPECT_EQ(QFileInfo(out).suffix(), "mov") << name;
        EXPECT_NEAR(firstShownFrame(out, dir.file(QStringLiteral("e%1.png").arg(n++))), c.start * 10, 0.75) << name;
        EXPECT_NEAR(shownFrames(out), qRound((c.end - c.start) * 10), 1) << name;
        EXPECT_NEAR(audioSeconds(out), c.end - c.start, 0.03) << name;
        const QJsonObject probe = ffprobe(out);
        const QList<QJsonObject> video = streamsOf(probe, "video");
        const QList<QJsonObject> audio = streamsOf(probe, "audio");
        ASSERT_EQ(video.size(), 1) << name;
        ASSERT_EQ(audio.size(), 1) << name;
        // The Vorbis rows had H.264 pictures from the start, so this check can't tell a copy from
        // an encode there. The aac check below does prove that their sound was encoded.
        EXPECT_EQ(video[0].value("codec_name").toString(), "h264") << name;
        EXPECT_EQ(audio[0].value("codec_name").toString(), "aac") << name;
    }
    for (const QString &entry : dir.entries())
        EXPECT_FALSE(entry.startsWith('.')) << entry.toStdString();
}

TEST(TrimExport, DamagedSourcesFailAndLeaveNothing)
{
    TempDir dir;
    // Keeps the first part of the bytes. It uses EXPECT because a failing ASSERT returns without a
    // value, which doesn't compile in a lambda that returns a path.
    const auto truncated = [&](const QString &whole, const QString &name, double keep) {
        QFile in(whole);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return dir.write(name, in.read(qint64(double(in.size()) * keep)));
    };
    // +faststart moves the index to the front. At the end of the file it would be lost in the cut,
    // and the source would fail on opening instead of on its missing samples.
    const QString mp4 = countingClip(dir.file("whole.mp4"), 10, {"-movflags", "+faststart"});
    const QString mkv = countingClip(dir.file("whole.mkv"), 10);
    const QString webm =
        countingClip(dir.file("whole.webm"), 10, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
    const QString mp3 = ffmpegMake(dir.file("whole.mp3"), {"-f", "lavfi", "-i", "sine=duration=10"});
    const QString sources[] = {
        truncated(mp4, "Cut.mp4", 0.6),   // the index is whole, the samples end early
        truncated(mkv, "Cut.mkv", 0.6),   // the header promises ten seconds
        truncated(webm, "Cut.webm", 0.6), // and through the re-encode
        truncated(mp3, "Cut.mp3", 0.6),
    };
    for (const QString &source : sources) {
        const std::string name = QFileInfo(source).fileName().toStdString();
        try {
            // The end at 9.5 lies well past the data that remain, so the trim has to run into the
            // gap. An early end might never reach it.
            const QString out = MediaTools::trim(source, 1, 9.5, {}, {});
            ADD_FAILURE() << name << " saved " << out.toStdString();
        } catch (const Error &error) {
            EXPECT_EQ(error.description().toStdString(),
                      "“" + name + "” is damaged or in a format Tovi Convert can’t read.");
        }
    }
    // The whole and the cut sources stay in the folder, so the listing is searched for leftovers
    // instead of compared in full.
    for (const QString &entry : dir.entries()) {
        EXPECT_FALSE(entry.startsWith('.')) << entry.toStdString();
        EXPECT_FALSE(entry.contains("Trimmed")) << entry.toStdString();
    }
}

TEST(TrimExport, SamplesAreCutExactly)
{
    TempDir dir;
    const QString wav =
        ffmpegMake(dir.file("Memo.wav"), {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=5", "-ac", "2"});
    const QString out = MediaTools::trim(wav, 1.3, 3.7, {}, {});
    const QList<QJsonObject> audio = streamsOf(ffprobe(out), "audio");
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(audio[0].value("codec_name").toString(), "pcm_s16le");
    EXPECT_EQ(qRound64(audioSeconds(out) * 44100), qRound64(2.4 * 44100));
    // A stereo frame of 16 bits takes 4 bytes, so the sound adds nothing to the remainder and only
    // the bytes around it count.
    EXPECT_EQ(QFileInfo(out).size() % 4, QFileInfo(wav).size() % 4);

    // Apple Lossless of 24 bits: the same samples, from the first to the last.
    const QString alac = ffmpegMake(dir.file("Studio.m4a"), {"-f", "lavfi", "-i", "anoisesrc=r=44100:d=5", "-ac", "2",
                                                             "-c:a", "alac", "-sample_fmt", "s32p"});
    const QString cut = MediaTools::trim(alac, 1.3, 3.7, {}, {});
    const auto samples = [&](const QString &path, const QString &raw) {
        QFile file(ffmpegMake(dir.file(raw), {"-i", path, "-f", "s32le"}));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray whole = samples(alac, "whole.raw"), kept = samples(cut, "kept.raw");
    constexpr qsizetype frame = 2 * 4;
    // The length, 105840 frames of 8 bytes, comes first: mid() below takes kept.size() bytes, so a
    // cut that was too short would otherwise match the start of the range and pass.
    ASSERT_EQ(kept.size(), qRound64(2.4 * 44100) * frame);
    // The start at 1.3 s is frame 57330, or byte 458640. The source is noise, so a shift of one
    // sample would show.
    EXPECT_TRUE(kept == whole.mid(qRound64(1.3 * 44100) * frame, kept.size()));
    EXPECT_EQ(streamsOf(ffprobe(cut), "audio").value(0).value("bits_per_raw_sample").toString(), "24");
}

TEST(TrimExport, NamesAreNumberedAndTheSuffixNotDoubled)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("Clip.mp4"), 1, 64, 48, 10);
    // The three calls depend on their order. The second finds the plain name taken, and the third
    // trims the first one's output: its name goes back to “Clip” and gets the next free number, 3,
    // not a second “Trimmed”.
    EXPECT_EQ(QFileInfo(MediaTools::trim(clip, 0, 1, {}, {})).fileName(), "Clip Trimmed.mp4");
    EXPECT_EQ(QFileInfo(MediaTools::trim(clip, 0, 1, {}, {})).fileName(), "Clip Trimmed 2.mp4");
    EXPECT_EQ(QFileInfo(MediaTools::trim(dir.file("Clip Trimmed.mp4"), 0, 0.5, {}, {})).fileName(),
              "Clip Trimmed 3.mp4");
}

TEST(TrimExport, CancelAndFailuresLeaveNothing)
{
    TempDir dir;
    const QString clip = countingClip(dir.file("Long.mp4"), 60);
    const QString mp3 = ffmpegMake(dir.file("Long.mp3"), {"-f", "lavfi", "-i", "sine=duration=120"});
    // Encoded again: VP9 goes into no movie file.
    const QString webm =
        countingClip(dir.file("Long.webm"), 60, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
    // The sources take different ways through the export: copied, sound encoded to M4A, and
    // picture encoded again. A stop_source can't be reset, so each round makes a new one.
    for (const QString &source : {clip, mp3, webm}) {
        // Cancelled once the export has begun.
        std::stop_source stop;
        // Shows that trim got as far as reporting progress; a Cancelled thrown before any work
        // would otherwise pass too.
        bool reported = false;
        const Progress progress = [&](double) {
            reported = true;
            // The stop comes from inside the callback, so trim has to look at the token again
            // after it has reported.
            stop.request_stop();
        };
        EXPECT_THROW(MediaTools::trim(source, 1, 59, progress, stop.get_token()), Cancelled);
        EXPECT_TRUE(reported);
    }
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(MediaTools::trim(clip, 1, 5, {}, before.get_token()), Cancelled);
    // Only the sources remain. The comparison is ordered, so the names stand as entries() lists
    // them.
    EXPECT_EQ(dir.entries(), (QStringList{"Long.mp3", "Long.mp4", "Long.webm"}));

    const QString junk = dir.write("Broken.mov", QByteArray(2048, '\x11'));
    EXPECT_THROW(MediaTools::trim(junk, 0, 1, {}, {}), UnreadableMediaError);
    EXPECT_EQ(dir.entries(), (QStringList{"Broken.mov", "Long.mp3", "Long.mp4", "Long.webm"}));
}
