#pragma once

#include "Foundation/Retire.h"
#include "support/ToolLines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

// Clips made by the ffmpeg command for media tests, and ffprobe's view of results.
namespace tovi::test {

// Cancelled media jobs are freed on helper threads. A test program that runs
// them waits for them before it ends, so that none is half freed at exit.
class RetiredMediaJobsEnd final : public ::testing::Environment
{
public:
    void TearDown() override { EXPECT_TRUE(waitForRetired(std::chrono::seconds(60))); }
};
inline ::testing::Environment *const retiredMediaJobsEnd = ::testing::AddGlobalTestEnvironment(new RetiredMediaJobsEnd);

// Runs `ffmpeg -y -v error ARGS… OUTPUT`; returns OUTPUT. Fails the test on error.
inline QString ffmpegMake(const QString &output, const QStringList &arguments)
{
    QStringList all{"-nostdin", "-y", "-v", "error"};
    all << arguments << output;
    try {
        toolLines("/usr/bin/ffmpeg", all);
    } catch (const Error &error) {
        ADD_FAILURE() << "ffmpeg " << all.join(' ').toStdString() << ": " << error.description().toStdString();
    }
    return output;
}

// A test picture with a tone: `seconds` long, w×h at fps, and an AAC (or the
// container's default) stereo track unless `audio` is empty. `extra` goes
// before the output name (codecs, tags, metadata).
inline QString ffmpegClip(const QString &output, double seconds, int width = 320, int height = 240, int fps = 30,
                          const QString &audio = "sine=frequency=440:sample_rate=48000", const QStringList &extra = {})
{
    QStringList args{
        "-f", "lavfi", "-i",
        QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4").arg(width).arg(height).arg(fps).arg(seconds)};
    if (!audio.isEmpty())
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("%1:duration=%2").arg(audio).arg(seconds);
    args << "-pix_fmt"
         << "yuv420p" << extra;
    return ffmpegMake(output, args);
}

// ffprobe's JSON of the file's streams and format.
inline QJsonObject ffprobe(const QString &path, const QStringList &extra = {})
{
    QStringList args{"-v", "error", "-of", "json", "-show_streams", "-show_format"};
    args << extra << path;
    QStringList lines;
    try {
        lines = toolLines("/usr/bin/ffprobe", args);
    } catch (const Error &error) {
        ADD_FAILURE() << "ffprobe " << path.toStdString() << ": " << error.description().toStdString();
    }
    return QJsonDocument::fromJson(lines.join('\n').toUtf8()).object();
}

// The streams of a probe of this codec type ("video", "audio"), in order.
inline QList<QJsonObject> streamsOf(const QJsonObject &probe, const QString &type)
{
    QList<QJsonObject> out;
    for (const QJsonValue &s : probe.value("streams").toArray()) {
        if (s.toObject().value("codec_type").toString() == type)
            out << s.toObject();
    }
    return out;
}

// A 2 s tone in `output` (`codec` names its codecs and container options)
// tagged with title "Night Walk", artist "The Lanterns", album "Streets" and
// track 3 unless `tagged` is false, with the picture `cover` as its cover
// unless that is empty.
inline QString musicFile(const QString &output, const QStringList &codec, const QString &cover = {}, bool tagged = true)
{
    QStringList args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
    if (!cover.isEmpty())
        args << "-i" << cover << "-map"
             << "0"
             << "-map"
             << "1"
             << "-disposition:v"
             << "attached_pic";
    args << codec;
    if (tagged)
        args << "-metadata"
             << "title=Night Walk"
             << "-metadata"
             << "artist=The Lanterns"
             << "-metadata"
             << "album=Streets"
             << "-metadata"
             << "track=3";
    return ffmpegMake(output, args);
}

// Which of musicFile()'s tags the file holds, whatever its container calls
// them, and whether it has a cover: "title artist album track cover" for all.
inline QString heldMusicTags(const QString &path)
{
    const QJsonObject probe = ffprobe(path);
    QJsonObject tags;
    const QJsonObject raw = probe.value("format").toObject().value("tags").toObject();
    for (auto it = raw.begin(); it != raw.end(); ++it)
        tags.insert(it.key().toLower(), it.value());
    QStringList held;
    if (tags.value("title").toString() == "Night Walk")
        held << "title";
    if (tags.value("artist").toString() == "The Lanterns")
        held << "artist";
    if (tags.value("album").toString() == "Streets")
        held << "album";
    if (tags.value("track").toString().startsWith("3"))
        held << "track";
    for (const QJsonObject &picture : streamsOf(probe, "video")) {
        if (picture.value("disposition").toObject().value("attached_pic").toInt() == 1) {
            held << "cover";
            break;
        }
    }
    return held.join(' ');
}

} // namespace tovi::test
