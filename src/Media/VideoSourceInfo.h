#pragma once

#include "Foundation/Work.h"
#include "Media/AudioBitRate.h"
#include "Media/MediaGeometry.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovi {

// The colour description of a video track, by FFmpeg's names ("bt709",
// "smpte2084", "bt2020nc"…); only made when all three are known.
struct ColorProperties
{
    QString primaries;
    QString transfer;
    QString matrix;
    bool operator==(const ColorProperties &) const = default;
};

// The facts of a video file that planning and writer settings need: its first
// video track, every audio track, duration and size.
struct VideoSourceInfo
{
    struct AudioTrack
    {
        SourceAudio audio;
        double sampleRate = 44100;
        bool operator==(const AudioTrack &) const = default;
    };

    FrameSize naturalSize;              // before the transform
    AffineTransform preferredTransform; // as the file gives it
    double frameRate = 0;               // frames per second; 0 when unknown
    qint64 bitRate = 0;                 // video bit/s; 0 when unknown
    bool isHEVC = false;                // HEVC stored as "hvc1"
    bool isHDR = false;                 // PQ or HLG transfer
    std::optional<ColorProperties> colorProperties;
    QList<AudioTrack> audioTracks; // in file order
    double duration = 0;           // seconds; 0 when not finite
    qint64 fileSize = 0;           // bytes; 0 when unreadable

    bool operator==(const VideoSourceInfo &) const = default;

    // Reads the facts. Throws MediaToolError::noVideo without a video track, or
    // the library's error (MediaLibraryError) when the file cannot be read.
    static VideoSourceInfo loadWithFFmpeg(const QString &path, const CancelToken &cancel = {});
    // The same facts with those of the video track of stream index `stream`
    // in place of the first one's. Throws MediaToolError::noVideo when that
    // stream is not a video track.
    static VideoSourceInfo loadTrack(const QString &path, int stream, const CancelToken &cancel = {});
    // The same, reporting a file whose format cannot be read as
    // UnreadableMediaError (unless the token was cancelled).
    static VideoSourceInfo load(const QString &path, const CancelToken &cancel = {});
};

namespace MediaSize {
// The file's size in bytes; 0 when it cannot be read.
qint64 fileSize(const QString &path);
} // namespace MediaSize

} // namespace tovi
