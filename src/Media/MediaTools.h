#pragma once

#include "Foundation/Work.h"
#include "Media/Transcoder.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoSourceInfo.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace tovi::MediaTools {

// The containers written here.
enum class FileType { mpeg4, m4v, quickTimeMovie, appleM4A, wave, aiff, coreAudio };

// A container and the extension of its files.
struct Container
{
    FileType type = FileType::quickTimeMovie;
    QString extension;
    bool operator==(const Container &) const = default;
};

// The FFmpeg muxer of a container ("mp4", "ipod", "mov", "wav", "aiff", "caf").
QString muxer(FileType type);

// The container a video keeps: mp4 stays MPEG-4, m4v Apple M4V, anything else
// becomes a QuickTime movie (by the lower-cased extension).
Container videoContainer(const QString &source);
// The container an audio file can be re-exported to without re-encoding:
// m4a, wav/wave, aif/aiff, caf; none for the rest.
std::optional<Container> audioPassthroughContainer(const QString &source);

// ---- writer settings

// The video encoder's settings for a plan: codec, unrotated size, average bit
// rate, expected frame rate (rounded, 30 when unknown), key frames every 2 s,
// the source's colour description when it has one, the plan's orientation.
VideoEncoding videoSettings(const VideoCompressionPlan &plan, const VideoSourceInfo &source);
// One source audio track of a plan: a copy, or AAC as planned.
TrackPair audioPair(int stream, const VideoCompressionPlan::Audio &audio);
// The descriptive tags of a source carried into a movie: creation date,
// location, make, model and software, the first of each, under the keys movie
// players read. Everything else is left out.
QList<QPair<QString, QString>> mp4Metadata(const QList<QPair<QString, QString>> &sourceTags);
// The tags of a music file carried into an audio file made from it (title,
// artist, album, track…): all but the empty ones and the writers' own
// (encoder, brands, handler, vendor).
QList<QPair<QString, QString>> musicTags(const QList<QPair<QString, QString>> &sourceTags);
// The tags of a media file, in the file's order; empty when it cannot be read.
QList<QPair<QString, QString>> fileTags(const QString &path);

// The AAC settings of one source track in encodeAAC: `kbps` (at most 256 for
// mono), at most 2 channels, 44.1 kHz below that rate, 48 kHz above 48 kHz.
// A track whose format is unknown (no sample rate) counts as stereo at 44.1 kHz.
AudioEncoding aacSettings(int channels, double sampleRate, int kbps);

// ---- encoding drivers (each writes a hidden partial file, publishes it, and
// reports 1.0 once it is in place; a failure leaves nothing behind)

// The audio of any readable file as an M4A of AAC tracks at `kbps` (mono at
// most 256), 2 channels at most, 44.1 to 48 kHz. Returns the published path.
QString encodeAAC(const QString &source, int kbps, const QString &destination, const Progress &progress,
                  const CancelToken &cancel);
// A video as MP4 or MOV as the plan prescribes. Returns the published path.
QString encode(const QString &source, const VideoSourceInfo &info, const VideoCompressionPlan &plan, FileType type,
               const QString &destination, const Progress &progress, const CancelToken &cancel);
// The video-compress tool's encoder: "<name> Compressed.mp4" beside the source,
// delivered only when smaller than the source (none otherwise).
std::optional<QString> compress(const QString &source, VideoResolution resolution, VideoQuality quality,
                                const Progress &progress, const CancelToken &cancel);

// The expected size in bytes of encode()'s MP4 of a video with the plan,
// measured rather than assumed: the video track of three stretches spread over
// the clip (two groups of frames each, 4 s, or one after a first whose groups
// both fill the plan's rate; the whole clip when it is not longer than them
// together) is encoded at the plan's settings, and the audio added at the
// plan's bit rates. The stretches' groups stand for the clip's first two; the
// rest of the clip is carried at the second groups' rate, or at the plan's rate
// when their bytes are mostly in key frames (a detailed still picture, which
// the rate control fills in time). Simple pictures come out far below the
// plan's bit rate and show that here; a clip whose stretches fill most of the
// plan's rate gets the plan's estimate.
// Throws as encode() does (Cancelled on a cancel, leaving nothing behind).
qint64 sampledEstimate(const QString &source, const VideoSourceInfo &info, const VideoCompressionPlan &plan,
                       const CancelToken &cancel);

// ---- exports without a plan

// MP4 or MOV at the highest quality: the first video and every audio track,
// copied when the container's players take the codec, re-encoded otherwise
// (H.264, or 10-bit HEVC for HDR, at constant quality; AAC by the bit-rate rule).
QString exportHighestQuality(const QString &source, FileType type, const QString &destination, const Progress &progress,
                             const CancelToken &cancel);
// A stretch of a video as MP4 or MOV, every track re-encoded (the video as
// for exportHighestQuality, the audio as AAC by the bit-rate rule), starting
// with the frame shown at `range.start` and cut at the exact samples.
QString exportRangeEncoded(const QString &source, FileType type, TimeRange range, const QString &destination,
                           const Progress &progress, const CancelToken &cancel);
// M4A: every audio track, AAC copied, anything else as AAC by the bit-rate rule.
QString exportM4A(const QString &source, const QString &destination, const Progress &progress,
                  const CancelToken &cancel);

// The first audio track alone as PCM or FLAC (`codec`) in a WAV, AIFF or FLAC
// file (`muxerName`), at the source's rate and channels.
QString exportAudio(const QString &source, AudioEncoding::Codec codec, const QString &muxerName,
                    const QString &destination, const Progress &progress, const CancelToken &cancel);

// Whether the file has an audio track; none when it cannot be read.
std::optional<bool> hasAudio(const QString &source, const CancelToken &cancel);

// A silent copy of a video beside it ("<name> Muted.<ext>", container by
// videoContainer): its video tracks only, copied when the container takes them.
QString mute(const QString &source, const Progress &progress, const CancelToken &cancel);

} // namespace tovi::MediaTools
