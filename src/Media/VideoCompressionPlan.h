#pragma once

#include "Foundation/OutputSettings.h"
#include "Media/MediaGeometry.h"
#include "Media/VideoSourceInfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovi {

// The video-compress tool's largest frame sizes.
enum class VideoResolution { original, p1080, p720, p480 };
// The video-compress tool's quality levels.
enum class VideoQuality { high, medium, low };

namespace VideoResolutions {
const QList<VideoResolution> &all();
} // namespace VideoResolutions

namespace VideoQualities {
const QList<VideoQuality> &all();
// "High", "Medium", "Low", localized.
QString title(VideoQuality quality);
// 1.0, 0.6, 0.35.
double factor(VideoQuality quality);
// The audio ceiling in bit/s: none, 128,000, 96,000.
std::optional<qint64> audioLimit(VideoQuality quality);
} // namespace VideoQualities

// How one video is re-encoded: codec, frame size, orientation, bit rates, the
// fate of each audio track, and the expected size of the result.
struct VideoCompressionPlan
{
    enum class Codec { h264, hevc };

    // Size bounds: the longer frame side to `longSide`, the shorter to `shortSide`.
    struct Bounds
    {
        double longSide = 0;
        double shortSide = 0;
        bool operator==(const Bounds &) const = default;
    };

    // One source audio track: copied as it is, or re-encoded as AAC.
    struct Audio
    {
        enum class Kind { passthrough, aac };
        Kind kind = Kind::aac;
        qint64 bitRate = 0;        // bit/s; for a copy only the estimate uses it
        int channels = 2;          // aac: 1 or 2
        double sampleRate = 44100; // aac: Hz
        bool operator==(const Audio &) const = default;

        static Audio passthrough(qint64 bitRate) { return {Kind::passthrough, bitRate, 0, 0}; }
        static Audio aac(qint64 bitRate, int channels, double sampleRate)
        {
            return {Kind::aac, bitRate, channels, sampleRate};
        }
    };

    Codec codec = Codec::h264;
    FrameSize encodedSize;     // even, at least 2 × 2, natural orientation
    FrameSize displaySize;     // after `transform`, whole pixels
    AffineTransform transform; // carried by the written video track
    qint64 videoBitRate = 0;   // bit/s
    QList<Audio> audio;        // one per source audio track, in order
    qint64 estimatedBytes = 0; // expected size of the result

    bool operator==(const VideoCompressionPlan &) const = default;

    // A conversion's plan from the user's settings.
    VideoCompressionPlan(const VideoSourceInfo &source, const OutputSettings &settings);
    // The video-compress tool's plan.
    VideoCompressionPlan(const VideoSourceInfo &source, VideoResolution resolution, VideoQuality quality);

    // The frame size fitted into the bounds (sides matched longer to longer),
    // each side even and at least 2, never above the source side made even.
    static FrameSize encodedSizeFor(const FrameSize &size, const std::optional<Bounds> &bounds);
    static std::optional<Bounds> bounds(OutputSettings::MaxSize size);
    static std::optional<Bounds> bounds(VideoResolution resolution);
    // 1.5, 2.0, 1.0, 0.5 (custom: 1.0, unused).
    static double qualityFactor(OutputSettings::Quality quality);
    // 1.0 for automatic and best, 0.8 otherwise.
    static double capFactor(OutputSettings::Quality quality);

private:
    VideoCompressionPlan() = default;
};

} // namespace tovi

namespace tovi::VideoCompression {

// The expected total size in bytes of the compressed files: the sum of each
// source's plan estimate (held at the 64-bit limit). 0 for no sources.
qint64 estimatedBytes(const QList<VideoSourceInfo> &sources, VideoResolution resolution, VideoQuality quality);

// What to tell the user when the chosen settings would not shrink the videos:
// whether some other resolution and quality would, or that nothing can.
QString advice(const QList<VideoSourceInfo> &sources, qint64 originalSize);

} // namespace tovi::VideoCompression
