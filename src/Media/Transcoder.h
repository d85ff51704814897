#pragma once

#include "Foundation/Work.h"
#include "Media/MediaGeometry.h"
#include "Media/VideoSourceInfo.h"

#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <optional>

namespace tovi::MediaTools {

// The two texts that name a failed transcode: "This file can’t be exported
// <phrase>." and the whole text of a failure during the run.
struct EncodeFailure
{
    QString phrase;  // "as MP4"; default "smaller"
    QString message; // "Converting to MP4 failed."; default "Compressing failed."
    static EncodeFailure compressing();
};

// How a video track is encoded.
struct VideoEncoding
{
    enum class Codec { h264, hevc };
    Codec codec = Codec::h264;
    int width = 0;  // even, unrotated
    int height = 0; // even, unrotated
    // Average bit rate in bit/s; 0 asks for constant quality instead.
    qint64 bitRate = 0;
    int expectedFrameRate = 30;
    int keyFrameIntervalSeconds = 2;
    std::optional<ColorProperties> color;
    // The orientation the written track carries.
    AffineTransform transform;

    bool operator==(const VideoEncoding &) const = default;
};

// How an audio track is encoded.
struct AudioEncoding
{
    enum class Codec { aac, pcm16LittleEndian, pcm16BigEndian, flac };
    Codec codec = Codec::aac;
    qint64 bitRate = 0;    // aac only
    int channels = 2;      // 0: as the source
    double sampleRate = 0; // 0: as the source

    bool operator==(const AudioEncoding &) const = default;
};

// One source stream and what becomes of it. The first pair drives progress.
struct TrackPair
{
    enum class Kind { copy, video, audio };
    int stream = -1; // index in the source
    Kind kind = Kind::copy;
    VideoEncoding video;
    AudioEncoding audio;

    static TrackPair copy(int stream) { return {stream, Kind::copy, {}, {}}; }
    static TrackPair encode(int stream, const VideoEncoding &video) { return {stream, Kind::video, video, {}}; }
    static TrackPair encode(int stream, const AudioEncoding &audio) { return {stream, Kind::audio, {}, audio}; }
};

// A stretch of a source, in seconds from its start.
struct TimeRange
{
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange &) const = default;
};

// One run from a source file into a new file.
struct TranscodeRequest
{
    QString source;
    QString output;      // the partial file (created, empty)
    QString destination; // where the result will go: names write failures
    QString muxer;       // "mp4", "mov", "ipod", "wav", "aiff", "flac"
    bool fastStart = false;
    QList<QPair<QString, QString>> metadata; // written as the file's own tags
    // Movie files: the tags as keyed metadata (any name) rather than as the
    // music tags players list (title, artist, album, track…).
    bool keyedMetadata = true;
    QList<TrackPair> pairs;
    double duration = 0; // seconds, 0 when unknown: no progress during the run
    // Only this stretch, which starts the output: decoded pairs are cut at the
    // frame shown at its start and at its exact samples, copied pairs keep the
    // packets that overlap it. `duration` is then the stretch's length.
    std::optional<TimeRange> range;
    EncodeFailure failure = EncodeFailure::compressing();
    Progress progress;
    CancelToken cancel;
};

// Copies every pair from the source to the output, each pair on a thread of
// its own, and completes the file. Each track keeps its language, a video track
// its time code and a movie file the source's chapters. Reports at most 0.99; 1.0 is the caller's.
// Throws Cancelled; MediaToolError::cannotExport(phrase) when a pair cannot be
// set up; on a failure during the run the writer's error (SaveError or
// MediaToolError::failed), else the reader's (MediaLibraryError), else
// MediaToolError::failed(message). The output file is left to the caller.
void pump(const TranscodeRequest &request);

// Whether a stream of this codec may be copied into the muxer's files as it
// is: what players of that container open, and what the muxer accepts.
bool fitsContainer(const QString &muxer, int codecId);

// Whether a cover picture of this codec may go into the muxer's files.
bool holdsCover(const QString &muxer, int codecId);

// The display matrix of a transform (16.16 fixed point, FFmpeg's layout).
std::array<int32_t, 9> displayMatrix(const AffineTransform &transform);

} // namespace tovi::MediaTools
