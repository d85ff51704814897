// What a conversion keeps of its source: whole pictures from interlaced video,
// the shape of non-square pixels, key frames bounded in time, the tracks, tags
// and chapters the target can hold, and the index at the front of movie files.

#include "Convert/MediaConversion.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Carries no duration, so the ffmpeg calls below append ":duration=" where the tone is an input of
// its own.
const QString tone = "sine=frequency=440:sample_rate=48000";

// Passes neither a progress callback nor a cancel token, as these tests only look at finished
// files.
QString convert(const QString &source, OutputFormat target, const OutputSettings &settings = {})
{
    return MediaConversion::convert(source, target, settings, {}, {});
}

// The boxes at the top level of an ISO media file, in order.
QStringList topLevelBoxes(const QString &path)
{
    // Walks from box to box by their sizes without reading the contents. A box starts with a
    // 32-bit big-endian size, which counts the header too, and a four-letter type, so a 32-byte
    // box at 0 puts the next one at 32. A file that can't be opened gives an empty list.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList boxes;
    qint64 at = 0;
    while (at + 8 <= file.size() && boxes.size() < 64) {
        file.seek(at);
        // Sixteen bytes cover the longer header as well: a size of 1 means that the real size
        // follows the type as 64 bits, and a size of 0 that the box runs to the end of the file.
        const QByteArray header = file.read(16);
        quint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 1 && header.size() == 16)
            size = qFromBigEndian<quint64>(header.constData() + 8);
        else if (size == 0)
            size = quint64(file.size() - at);
        boxes << QString::fromLatin1(header.mid(4, 4));
        // A box can't be smaller than its own eight-byte header, so such a size ends the walk.
        // This also stops at a size of 1 whose 64-bit field is cut off by the end of the file. The
        // box's name is in the list by then.
        if (size < 8)
            break;
        at += qint64(size);
    }
    return boxes;
}

// Whether the movie index comes before the media data.
bool fastStart(const QString &path)
{
    const QStringList boxes = topLevelBoxes(path);
    // The two contains() calls are needed because indexOf() gives -1 for a missing box, and a file
    // without moov would then pass as having it first.
    return boxes.contains("moov") && boxes.contains("mdat") && boxes.indexOf("moov") < boxes.indexOf("mdat");
}

// What ffmpeg's idet filter makes of the video's frames: {interlaced, progressive}.
std::pair<int, int> interlaceDetection(const QString &path)
{
    // Decodes the whole video into the null muxer just for the summary that idet logs at the end,
    // which ffmpeg writes to standard error.
    QProcess ffmpeg;
    ffmpeg.start("/usr/bin/ffmpeg", {"-nostdin", "-hide_banner", "-i", path, "-an", "-vf", "idet", "-f", "null", "-"});
    ffmpeg.waitForFinished(120000);
    const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
    const QRegularExpressionMatch m =
        QRegularExpression("Multi frame detection: TFF:\\s*(\\d+) BFF:\\s*(\\d+) Progressive:\\s*(\\d+)").match(log);
    // Without a summary both counts are -1, which fails the minimum of 40 frames that the test
    // asks for.
    if (!m.hasMatch())
        return {-1, -1};
    // Top-first and bottom-first frames add up to the interlaced count. Frames that idet can't
    // decide on are in neither number.
    return {m.captured(1).toInt() + m.captured(2).toInt(), m.captured(3).toInt()};
}

// The average luma of each frame.
QList<double> lumaAverages(const QString &path)
{
    // signalstats attaches the average to each frame as a tag, and ffprobe reads it back through a
    // lavfi graph. The path becomes part of the graph's text, so it must not hold characters that
    // have a meaning there, such as a comma or a colon. The local process hides the ffprobe()
    // helper of the same name.
    QProcess ffprobe;
    ffprobe.start("/usr/bin/ffprobe",
                  {"-v", "error", "-of", "json", "-f", "lavfi", "-i", "movie=" + path + ",signalstats", "-show_entries",
                   "frame_tags=lavfi.signalstats.YAVG"});
    ffprobe.waitForFinished(120000);
    QList<double> averages;
    const QJsonObject probe = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    for (const QJsonValue &f : probe.value("frames").toArray())
        averages << f.toObject().value("tags").toObject().value("lavfi.signalstats.YAVG").toString().toDouble();
    return averages;
}

// "-skip_frame nokey" has the decoder drop all but the key frames, so each frame listed is one.
// Times are in seconds.
QList<double> keyFrameTimes(const QString &path)
{
    QList<double> keys;
    for (const QJsonValue &f :
         ffprobe(path, {"-select_streams", "v", "-skip_frame", "nokey", "-show_frames"}).value("frames").toArray())
        keys << f.toObject().value("pts_time").toString().toDouble();
    return keys;
}

// A level missing from the probe gives an empty object, so a file without tags needs no special
// case.
QJsonObject formatTags(const QJsonObject &probe)
{
    return probe.value("format").toObject().value("tags").toObject();
}

} // namespace

TEST(MediaFidelity, InterlacedSourcesBecomeWholePictures)
{
    TempDir dir;
    // 576i MPEG-2 in a transport stream, top field first, fields from
    // different moments of a moving picture.
    const QString moving = ffmpegMake(
        dir.file("moving.ts"),
        {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=50:d=2,tinterlace=mode=interleave_top,setfield=tff", "-c:v",
         "mpeg2video", "-b:v", "8M", "-flags", "+ildct+ilme", "-top", "1", "-aspect", "16:9", "-f", "mpegts"});
    // Shows that the source really is interlaced, without which the checks on the results would
    // prove nothing. Two seconds at 50 pictures a second, woven in pairs, make 100 / 2 = 50
    // frames, and more than 40 must be recognised.
    ASSERT_GT(interlaceDetection(moving).first, 40);
    OutputSettings reencode;
    reencode.video.quality = OutputSettings::Quality::best;
    const struct
    {
        OutputFormat target;
        OutputSettings settings;
    } cases[] = {{OutputFormat::mp4, {}}, {OutputFormat::mov, {}}, {OutputFormat::mp4, reencode}};
    for (const auto &c : cases) {
        const QString out = convert(moving, c.target, c.settings);
        const auto [interlaced, progressive] = interlaceDetection(out);
        // Allows idet a few wrong guesses: with 50 progressive frames up to 9 may count as
        // interlaced, since 9 × 5 = 45.
        EXPECT_LT(interlaced * 5, progressive) << out.toStdString();
        // Guards the ratio above, which small or failed counts could also satisfy.
        EXPECT_GE(progressive, 40);
        // The first and last rows both save an MP4 of the same source; removing the result frees
        // the name.
        QFile::remove(out);
    }

    // A GIF shows one field of each frame: here the top fields are black and
    // the bottom ones white, so woven fields would come out grey.
    const QString flashing = ffmpegMake(
        dir.file("flashing.ts"),
        {"-f", "lavfi", "-i",
         "color=black:s=720x576:r=50:d=2,format=yuv420p,geq=lum='255*mod(N\\,2)':cb=128:cr=128,"
         "tinterlace=mode=interleave_top,setfield=tff",
         "-c:v", "mpeg2video", "-b:v", "8M", "-flags", "+ildct+ilme", "-top", "1", "-aspect", "16:9", "-f", "mpegts"});
    const QList<double> luma = lumaAverages(convert(flashing, OutputFormat::gif));
    // The loop below would check nothing if the list were empty.
    ASSERT_FALSE(luma.isEmpty());
    // A black field stays well below 40, while black and white lines woven together average about
    // halfway up the scale, near 128.
    for (double y : luma)
        EXPECT_LT(y, 40) << "fields woven together";
}

TEST(MediaFidelity, GIFDrawsPixelsAtTheirShape)
{
    TempDir dir;
    // The width stays 720 and the height takes up the pixel shape. At 64:45 the picture is meant
    // to be seen 720 × 64 / 45 = 1024 wide, so 720 across leaves 576 × 720 / 1024 = 405 lines,
    // which come out as the even 406. At 16:15 it is 768 wide, and 576 × 720 / 768 = 540. Square
    // pixels change nothing.
    const struct
    {
        QString aspect; // sample aspect ratio of a 720 × 576 source
        int width;
        int height;
    } cases[] = {
        {"64:45", 720, 406}, // PAL 16:9
        {"16:15", 720, 540}, // PAL 4:3
        {"1:1", 720, 576},
    };
    for (const auto &c : cases) {
        // The ratio is spelled in three ways: with a colon in the table, a dash in the file name
        // and a slash for setsar, since a colon separates options in a filter. QString(c.aspect)
        // makes a copy because replace() changes the string it is called on.
        const QString name = "pal-" + QString(c.aspect).replace(':', '-') + ".mp4";
        const QString clip =
            ffmpegClip(dir.file(name), 0.5, 720, 576, 25, {}, {"-vf", "setsar=" + QString(c.aspect).replace(':', '/')});
        const QJsonObject gif = streamsOf(ffprobe(convert(clip, OutputFormat::gif)), "video").value(0);
        EXPECT_EQ(gif.value("width").toInt(), c.width) << c.aspect.toStdString();
        EXPECT_EQ(gif.value("height").toInt(), c.height) << c.aspect.toStdString();
    }
}

// A key frame distance counted in frames bounds the time only while the rate is steady. The filter
// keeps every frame of the first 2 s and then each sixth one, 60 + 30 frames in 8 s. "-fps_mode
// vfr" leaves the gaps as they are, where a constant rate would fill them with repeated frames.
TEST(MediaFidelity, KeyFramesAtMostTwoSecondsApartAtAVariableRate)
{
    TempDir dir;
    // 30 frames a second for 2 s, then 5 a second for 6 s: the average rate
    // (11) counts a group of 22 frames, 4.4 s of the slow part.
    const QString clip = ffmpegMake(dir.file("variable.mkv"),
                                    {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=8", "-vf",
                                     "select='lt(t\\,2)+not(mod(n\\,6))'", "-fps_mode", "vfr", "-c:v", "libx264"});
    OutputSettings settings;
    settings.video.quality = OutputSettings::Quality::balanced;
    for (OutputSettings::Codec codec : {OutputSettings::Codec::h264, OutputSettings::Codec::hevc}) {
        settings.video.codec = codec;
        const QString out = convert(clip, OutputFormat::mp4, settings);
        QList<double> keys = keyFrameTimes(out);
        // Eight seconds with gaps of at most two need key frames at 0, 2, 4 and 6 at the least.
        ASSERT_GE(keys.size(), 4) << out.toStdString();
        // Bounds the stretch from the last key frame to the end of the clip as well.
        keys << 8.0;
        for (int i = 1; i < keys.size(); ++i)
            EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6) << "at " << keys[i - 1] << " in " << out.toStdString();
        // Both codecs save under the same name, so the first result makes room for the second.
        QFile::remove(out);
    }
}

TEST(MediaFidelity, CopiesKeepTracksTagsChaptersAndPutTheIndexFirst)
{
    TempDir dir;
    // The time base makes these milliseconds, so the second chapter starts at the 1.0 s that is
    // checked at the end.
    const QString chapters =
        dir.write("chapters.txt", ";FFMETADATA1\n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Opening\n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Close\n");
    // This is input 2 of the ffmpeg call below, after the picture (0) and the sound (1). The
    // chapters file is input 3 and has no streams to map; it only supplies metadata and chapters.
    const QString subtitles = dir.write("words.srt", "1\n00:00:00,200 --> 00:00:01,500\nBonjour\n");
    // A camera-style movie: H.264, French AAC, a mov_text track, two
    // chapters and a time code.
    const QString movie = ffmpegMake(dir.file("camera.mov"), {"-f",
                                                              "lavfi",
                                                              "-i",
                                                              "testsrc2=s=160x90:r=25:d=2",
                                                              "-f",
                                                              "lavfi",
                                                              "-i",
                                                              tone + ":duration=2",
                                                              "-i",
                                                              subtitles,
                                                              "-i",
                                                              chapters,
                                                              "-map",
                                                              "0",
                                                              "-map",
                                                              "1",
                                                              "-map",
                                                              "2",
                                                              "-map_metadata",
                                                              "3",
                                                              "-map_chapters",
                                                              "3",
                                                              "-c:v",
                                                              "libx264",
                                                              "-pix_fmt",
                                                              "yuv420p",
                                                              "-c:a",
                                                              "aac",
                                                              "-c:s",
                                                              "mov_text",
                                                              "-metadata:s:a:0",
                                                              "language=fra",
                                                              "-metadata:s:s:0",
                                                              "language=fra",
                                                              "-timecode",
                                                              "10:00:00:00"});
    // The same bytes under another extension, so that each target is reached from a source named
    // as the other kind.
    QFile::copy(movie, dir.file("camera.mp4"));
    for (const auto &[source, target] :
         {std::pair{movie, OutputFormat::mp4}, {dir.file("camera.mp4"), OutputFormat::mov}}) {
        // Both sources sit in this folder as camera.mov and camera.mp4, so the plain names of the
        // results are already taken. The path has to come from the return value.
        const QString out = convert(source, target);
        const QJsonObject probe = ffprobe(out, {"-show_chapters"});
        // With the index in front a player can start before it has the whole file. A failure
        // prints the order of the boxes.
        EXPECT_TRUE(fastStart(out)) << topLevelBoxes(out).join(' ').toStdString();
        const QList<QJsonObject> audio = streamsOf(probe, "audio");
        ASSERT_EQ(audio.size(), 1) << out.toStdString();
        EXPECT_EQ(audio[0].value("tags").toObject().value("language").toString(), "fra");
        const QList<QJsonObject> text = streamsOf(probe, "subtitle");
        ASSERT_EQ(text.size(), 1) << out.toStdString();
        EXPECT_EQ(text[0].value("codec_name").toString(), "mov_text");
        EXPECT_EQ(text[0].value("tags").toObject().value("language").toString(), "fra");
        // Looks through all the streams, because the time code may be tagged on a track of its own
        // or on the video.
        bool timecode = false;
        for (const QJsonValue &s : probe.value("streams").toArray())
            timecode |= s.toObject().value("tags").toObject().value("timecode").toString() == "10:00:00:00";
        EXPECT_TRUE(timecode) << out.toStdString();
        const QJsonArray marks = probe.value("chapters").toArray();
        ASSERT_EQ(marks.size(), 2) << out.toStdString();
        EXPECT_EQ(marks[0].toObject().value("tags").toObject().value("title").toString(), "Opening");
        EXPECT_EQ(marks[1].toObject().value("tags").toObject().value("title").toString(), "Close");
        // The tolerance of 10 ms leaves room for a container that stores the chapter's start in
        // another time base.
        EXPECT_NEAR(marks[1].toObject().value("start_time").toString().toDouble(), 1.0, 0.01);
        // Copied, not encoded again.
        EXPECT_EQ(streamsOf(probe, "video").value(0).value("codec_name").toString(), "h264");
    }
}

TEST(MediaFidelity, MusicKeepsItsTagsAndCover)
{
    TempDir dir;
    const QString cover =
        ffmpegMake(dir.file("cover.png"), {"-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1"});
    const QStringList tags{"-metadata", "title=Night Walk", "-metadata", "artist=The Lanterns",
                           "-metadata", "album=Streets",    "-metadata", "track=3"};
    // Makes a one-second song with the cover as its second input. The attached_pic disposition
    // marks that picture as cover art and not as a video track. The codec options follow both
    // inputs in the list, since ffmpeg applies options to the next file named, here the output.
    const auto music = [&](const QString &name, const QStringList &codec) {
        QStringList args{"-f", "lavfi", "-i", tone + ":duration=1", "-i", cover, "-map", "0", "-map", "1"};
        args << codec << tags << "-disposition:v"
             << "attached_pic";
        return ffmpegMake(dir.file(name), args);
    };
    const QString mp3 = music("song.mp3", {"-c:a", "libmp3lame", "-c:v", "mjpeg", "-id3v2_version", "3"});
    const QString flac = music("song.flac", {"-c:a", "flac", "-c:v", "png"});
    const QString alac = music("song.m4a", {"-c:a", "alac", "-c:v", "png"});
    // The last column says whether the result must have the picture; the one WAV row expects none.
    const struct
    {
        QString source;
        OutputFormat target;
        bool cover;
    } cases[] = {
        {mp3, OutputFormat::m4a, true},   {mp3, OutputFormat::flac, true},  {mp3, OutputFormat::aiff, true},
        {flac, OutputFormat::m4a, true},  {flac, OutputFormat::aiff, true}, {alac, OutputFormat::flac, true},
        {alac, OutputFormat::aiff, true}, {flac, OutputFormat::wav, false},
    };
    for (const auto &c : cases) {
        // The three sources share the base name "song", so song.m4a and song.flac are already
        // taken when a result wants them. The label below is therefore built from the extensions
        // alone.
        const QString out = convert(c.source, c.target);
        const QString name = QFileInfo(c.source).suffix() + " to " + QFileInfo(out).suffix();
        const QJsonObject probe = ffprobe(out);
        QJsonObject found;
        // Tag names as each container spells them; values as given.
        const QJsonObject raw = formatTags(probe);
        // Some containers give their tag names in capitals, such as TITLE; in lower case one
        // lookup serves them all.
        for (auto it = raw.begin(); it != raw.end(); ++it)
            found.insert(it.key().toLower(), it.value());
        EXPECT_EQ(found.value("title").toString(), "Night Walk") << name.toStdString();
        EXPECT_EQ(found.value("artist").toString(), "The Lanterns") << name.toStdString();
        if (c.target != OutputFormat::wav) {
            EXPECT_EQ(found.value("album").toString(), "Streets") << name.toStdString();
            // Only the start is compared, as a container may store a total next to the number, as
            // in 3/12.
            EXPECT_TRUE(found.value("track").toString().startsWith("3")) << name.toStdString();
        }
        const QList<QJsonObject> pictures = streamsOf(probe, "video");
        // The cover is probed as a video stream, so this count also catches one that was dropped
        // or written twice.
        EXPECT_EQ(pictures.size(), c.cover ? 1 : 0) << name.toStdString();
        if (!pictures.isEmpty()) {
            EXPECT_EQ(pictures[0].value("disposition").toObject().value("attached_pic").toInt(), 1);
        }
        // Of the targets in this table only M4A is built from ISO boxes, so the order of moov and
        // mdat has a meaning for it alone.
        if (c.target == OutputFormat::m4a) {
            EXPECT_TRUE(fastStart(out)) << name.toStdString();
        }
        QFile::remove(out);
    }
}

TEST(MediaFidelity, EveryAudioRouteKeepsTheTagsItsContainerHolds)
{
    TempDir dir;
    const QString cover =
        ffmpegMake(dir.file("cover.png"), {"-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1"});
    // Each source is made in place with the options its format needs. The AIFF one has to ask for
    // ID3, which ffmpeg's AIFF muxer doesn't write by default and which carries the cover. WAV and
    // CAF are made without a picture.
    const struct
    {
        QString source;
        bool hasCover;
    } sources[] = {
        {musicFile(dir.file("song.mp3"), {"-c:a", "libmp3lame", "-c:v", "mjpeg", "-id3v2_version", "3"}, cover), true},
        {musicFile(dir.file("song.flac"), {"-c:v", "png"}, cover), true},
        {musicFile(dir.file("aac.m4a"), {"-c:a", "aac", "-c:v", "png"}, cover), true},
        {musicFile(dir.file("alac.m4a"), {"-c:a", "alac", "-c:v", "png"}, cover), true},
        {musicFile(dir.file("song.wav"), {}), false},
        {musicFile(dir.file("song.aiff"), {"-c:v", "png", "-write_id3v2", "1"}, cover), true},
        {musicFile(dir.file("song.caf"), {}), false},
    };
    // Gives M4A a second row with a chosen bit rate, so that its tags are checked with and without
    // that setting.
    OutputSettings at128;
    at128.audio.kbps = 128;
    const struct
    {
        OutputFormat target;
        OutputSettings settings;
        bool holdsCover;
    } targets[] = {
        {OutputFormat::m4a, {}, true},  {OutputFormat::m4a, at128, true}, {OutputFormat::wav, {}, false},
        {OutputFormat::aiff, {}, true}, {OutputFormat::flac, {}, true},
    };
    for (const auto &s : sources) {
        // Makes sure that the source holds everything first; a tag missing there would otherwise
        // look like a loss in the conversion.
        ASSERT_EQ(heldMusicTags(s.source), s.hasCover ? "title artist album track cover" : "title artist album track");
        for (const auto &t : targets) {
            // Leaves out conversions of a format to itself, so an M4A source skips both M4A rows.
            if (Formats::matchesExtension(t.target, QFileInfo(s.source).suffix()))
                continue;
            const QString out = convert(s.source, t.target, t.settings);
            const std::string name = QFileInfo(s.source).fileName().toStdString() + " to "
                                     + QFileInfo(out).suffix().toStdString()
                                     + (t.settings.audio.kbps ? " at 128 kb/s" : "");
            // The four text tags are expected in every result, WAV included. The cover is expected
            // only if the source has one and the target can hold it: FLAC to WAV loses it, and WAV
            // to M4A never had one.
            EXPECT_EQ(heldMusicTags(out),
                      s.hasCover && t.holdsCover ? "title artist album track cover" : "title artist album track")
                << name;
            // Frees the name for the second M4A row and for the next source called "song".
            QFile::remove(out);
        }
    }

    // A cover without any tag is still the music's.
    const QString bare = musicFile(dir.file("bare.mp3"), {"-c:a", "libmp3lame", "-c:v", "mjpeg"}, cover, false);
    // WAV is left out because the table above expects no cover in it. The exact comparison also
    // fails if a conversion makes up a tag that the source didn't have.
    for (const OutputFormat target : {OutputFormat::m4a, OutputFormat::aiff, OutputFormat::flac}) {
        const QString out = convert(bare, target);
        EXPECT_EQ(heldMusicTags(out), "cover") << QFileInfo(out).fileName().toStdString();
    }
}
