/*
 * Works out how a video will be re-encoded and how large the result should be. Both constructors
 * follow one order: the frame size is fitted to the bounds, the codec chosen, the video bit rate
 * computed from size and codec, the audio tracks copied or re-encoded, and the orientation
 * adjusted to the new size. The byte estimate comes last because it sums the finished bit rates.
 * The functions at the end build such plans for a list of sources, to total them and to search for
 * settings that would still save space.
 */
#include "Media/VideoCompressionPlan.h"

#include "Foundation/Localized.h"
#include "Media/MediaMath.h"

#include <algorithm>
#include <cmath>

namespace tovi {

namespace {

using MediaMath::roundHalfAway;

// The model is anchored here: a 1920 × 1080 frame at 30 fps and quality 1.0 gets 6,000,000 bit/s
// in H.264, and other sizes and rates are scaled from it.
constexpr double referencePixels = 1920.0 * 1080.0;
constexpr double referenceBitRate = 6'000'000;
// HEVC is taken to need 65 % of the H.264 rate, so dividing by this turns an HEVC rate into its
// H.264 equivalent and multiplying goes back.
constexpr double hevcShare = 0.65;
constexpr qint64 minimumVideoBitRate = 100'000;

// A negative side loses its sign, and an infinite or NaN one becomes 0, so that the sizes and
// rates computed from it stay finite.
double finiteSide(double side)
{
    return std::isfinite(side) ? std::fabs(side) : 0;
}

// Average video bit rate from the model: pixels^0.75, frame rate above 30
// counting half, a quality factor, HEVC cheaper, capped by what the source spends.
qint64 modelBitRate(const VideoSourceInfo &source, const FrameSize &encoded, VideoCompressionPlan::Codec codec,
                    double quality, double cap)
{
    const double pixels = encoded.width * encoded.height;
    double fps = source.frameRate;
    // The negated test also catches NaN, which then falls back to 30 like a zero or negative rate.
    if (!(fps > 0) || !std::isfinite(fps))
        fps = 30;
    // 60 fps counts as 45, which raises the rate by half instead of doubling it.
    if (fps > 30)
        fps = 30 + (fps - 30) * 0.5;
    // 1280 × 720 has 0.444 of the reference pixels, and 0.444^0.75 is about 0.544, so at 30 fps
    // and quality 1.0 it gets about 3.27 Mbit/s.
    double estimate = quality * (std::pow(pixels / referencePixels, 0.75) * referenceBitRate * fps / 30);
    const bool hevc = codec == VideoCompressionPlan::Codec::hevc;
    if (hevc)
        estimate *= hevcShare;
    // The source's rate is first expressed in the output codec: 6.5 Mbit/s of HEVC counts as 10
    // for an H.264 output and stays 6.5 for an HEVC one. A source of unknown rate sets no cap.
    if (source.bitRate > 0) {
        double equivalent = double(source.bitRate);
        if (source.isHEVC)
            equivalent /= hevcShare;
        if (hevc)
            equivalent *= hevcShare;
        // The cap shrinks with the frame by the same 0.75 power as the model. An unusable source
        // size gives 0 here, which is raised to 1 below to avoid dividing by zero.
        const double natural = finiteSide(source.naturalSize.width) * finiteSide(source.naturalSize.height);
        const double capped = cap * (std::pow(pixels / std::max(1.0, natural), 0.75) * equivalent);
        estimate = std::min(capped, estimate);
    }
    // The floor comes after the cap, so it wins when the source itself spends very little.
    const qint64 rate = MediaMath::truncatedInt64(estimate);
    return rate <= minimumVideoBitRate ? minimumVideoBitRate : rate;
}

int aacChannels(const SourceAudio &audio)
{
    return std::min(audio.channels, 2);
}

// Rates from 44,100 to 48,000 Hz are kept and others move to the nearer end: 96,000 becomes 48,000
// and 22,050 becomes 44,100.
double aacSampleRate(double rate)
{
    return rate >= 44100 ? std::min(rate, 48000.0) : 44100.0;
}

// Automatic audio: copy an AAC track that the target would not beat by more
// than a tenth, re-encode everything else.
VideoCompressionPlan::Audio automaticAudio(const VideoSourceInfo::AudioTrack &track, std::optional<qint64> limit)
{
    const qint64 target = AudioBitRate::target(AudioBitRate::Codec::aac, track.audio, limit);
    if (track.audio.codec == AudioBitRate::Codec::aac) {
        // An AAC track of unknown rate is taken to be at the target and so is copied. With a
        // target of 128,000 the limit is 140,800: a track at 140,000 is copied, one at 160,000 is
        // re-encoded.
        const qint64 own = track.audio.bitRate.value_or(target);
        if (double(target) * 1.1 >= double(own))
            return VideoCompressionPlan::Audio::passthrough(own);
    }
    return VideoCompressionPlan::Audio::aac(target, aacChannels(track.audio), aacSampleRate(track.sampleRate));
}

struct Orientation
{
    AffineTransform transform;
    FrameSize displaySize;
};

// The source's translation belongs to its original size and would not fit a scaled frame, so it is
// dropped and a new one puts the turned picture's corner at the origin. If a quarter turn of 1280
// × 720 lands at x from -720 to 0, the picture moves right by 720 and the display size is 720 ×
// 1280.
Orientation orient(const AffineTransform &preferred, const FrameSize &encoded)
{
    AffineTransform rotation = preferred;
    rotation.tx = 0;
    rotation.ty = 0;
    const FrameRect r = FrameRect::mapped(encoded, rotation);
    const AffineTransform transform = rotation.then(AffineTransform::translation(-r.x, -r.y));
    const FrameRect shown = FrameRect::mapped(encoded, transform);
    // Halves up, as display sizes are positive.
    auto whole = [](double v) { return std::floor(std::fabs(v) + 0.5); };
    return {transform, {whole(shown.width), whole(shown.height)}};
}

// Converts bits to bytes, multiplies by the seconds and adds one percent: 6,000,000 bit/s of video
// with 128,000 of audio over 10 s gives about 7.74 million bytes. An unknown duration counts as 0,
// and so does the estimate.
qint64 estimate(qint64 videoBitRate, const QList<VideoCompressionPlan::Audio> &audio, double duration)
{
    double bits = double(videoBitRate);
    for (const VideoCompressionPlan::Audio &entry : audio)
        bits += double(entry.bitRate);
    const double seconds = duration > 0 && std::isfinite(duration) ? duration : 0;
    return std::max<qint64>(0, MediaMath::truncatedInt64(bits * 0.125 * seconds * 1.01));
}

} // namespace

const QList<VideoResolution> &VideoResolutions::all()
{
    static const QList<VideoResolution> list{VideoResolution::original, VideoResolution::p1080, VideoResolution::p720,
                                             VideoResolution::p480};
    return list;
}

const QList<VideoQuality> &VideoQualities::all()
{
    static const QList<VideoQuality> list{VideoQuality::high, VideoQuality::medium, VideoQuality::low};
    return list;
}

QString VideoQualities::title(VideoQuality quality)
{
    switch (quality) {
    case VideoQuality::high:
        return tr("High");
    case VideoQuality::medium:
        return tr("Medium");
    case VideoQuality::low:
        return tr("Low");
    }
    return tr("High");
}

double VideoQualities::factor(VideoQuality quality)
{
    switch (quality) {
    case VideoQuality::high:
        return 1.0;
    case VideoQuality::medium:
        return 0.6;
    case VideoQuality::low:
        return 0.35;
    }
    return 1.0;
}

std::optional<qint64> VideoQualities::audioLimit(VideoQuality quality)
{
    switch (quality) {
    case VideoQuality::high:
        return std::nullopt;
    case VideoQuality::medium:
        return 128'000;
    case VideoQuality::low:
        return 96'000;
    }
    return std::nullopt;
}

// One scale serves both sides, so the shape is kept, and it never exceeds 1, so small videos are
// not enlarged. For 4000 × 3000 within 1920 × 1080 the ratios are 0.48 and 0.36; the smaller gives
// 1440 × 1080.
FrameSize VideoCompressionPlan::encodedSizeFor(const FrameSize &size, const std::optional<Bounds> &bounds)
{
    const double width = finiteSide(size.width);
    const double height = finiteSide(size.height);
    double scale = 1;
    if (bounds && width != 0 && height != 0) {
        const double longer = std::max(width, height);
        const double shorter = std::min(width, height);
        scale = std::min({1.0, bounds->longSide / longer, bounds->shortSide / shorter});
        if (!std::isfinite(scale) || scale < 0)
            scale = 1;
    }
    auto side = [scale](double s) {
        double v = 2 * roundHalfAway(scale * s / 2);
        // Rounding to even can go up: an unscaled 1921 would become 1922. This holds it at 1920,
        // the source side made even.
        v = std::min(v, 2 * std::floor(s / 2));
        return std::max(v, 2.0);
    };
    return {side(width), side(height)};
}

std::optional<VideoCompressionPlan::Bounds> VideoCompressionPlan::bounds(OutputSettings::MaxSize size)
{
    switch (size) {
    case OutputSettings::MaxSize::original:
        return std::nullopt;
    case OutputSettings::MaxSize::uhd4K:
        return Bounds{3840, 2160};
    case OutputSettings::MaxSize::p1080:
        return Bounds{1920, 1080};
    case OutputSettings::MaxSize::p720:
        return Bounds{1280, 720};
    case OutputSettings::MaxSize::p480:
        return Bounds{854, 480};
    }
    return std::nullopt;
}

std::optional<VideoCompressionPlan::Bounds> VideoCompressionPlan::bounds(VideoResolution resolution)
{
    switch (resolution) {
    case VideoResolution::original:
        return std::nullopt;
    case VideoResolution::p1080:
        return Bounds{1920, 1080};
    case VideoResolution::p720:
        return Bounds{1280, 720};
    case VideoResolution::p480:
        return Bounds{854, 480};
    }
    return std::nullopt;
}

double VideoCompressionPlan::qualityFactor(OutputSettings::Quality quality)
{
    switch (quality) {
    case OutputSettings::Quality::automatic:
        return 1.5;
    case OutputSettings::Quality::best:
        return 2.0;
    case OutputSettings::Quality::balanced:
        return 1.0;
    case OutputSettings::Quality::smaller:
        return 0.5;
    case OutputSettings::Quality::custom:
        return 1.0;
    }
    return 1.0;
}

double VideoCompressionPlan::capFactor(OutputSettings::Quality quality)
{
    return quality == OutputSettings::Quality::automatic || quality == OutputSettings::Quality::best ? 1.0 : 0.8;
}

VideoCompressionPlan::VideoCompressionPlan(const VideoSourceInfo &source, const OutputSettings &settings)
{
    encodedSize = VideoCompressionPlan::encodedSizeFor(source.naturalSize, bounds(settings.video.maxSize));
    codec = settings.video.codec == OutputSettings::Codec::hevc || source.isHDR ? Codec::hevc : Codec::h264;
    // A custom rate bypasses the model, so neither the source's cap nor the 100,000 bit/s floor
    // applies to it.
    if (settings.video.quality == OutputSettings::Quality::custom) {
        videoBitRate = MediaMath::truncatedInt64(roundHalfAway(settings.video.customMbps * 1'000'000));
        videoBitRate = std::max<qint64>(videoBitRate, 0);
    } else {
        videoBitRate = modelBitRate(source, encodedSize, codec, qualityFactor(settings.video.quality),
                                    capFactor(settings.video.quality));
    }
    for (const VideoSourceInfo::AudioTrack &track : source.audioTracks) {
        // A chosen audio rate re-encodes every track, even AAC that could be copied. A mono track
        // is held at 256 kbit/s.
        if (settings.audio.kbps) {
            qint64 kbps = *settings.audio.kbps;
            if (track.audio.channels == 1)
                kbps = std::min<qint64>(kbps, 256);
            audio.append(Audio::aac(kbps * 1000, aacChannels(track.audio), aacSampleRate(track.sampleRate)));
        } else {
            audio.append(automaticAudio(track, std::nullopt));
        }
    }
    const Orientation o = orient(source.preferredTransform, encodedSize);
    transform = o.transform;
    displaySize = o.displaySize;
    estimatedBytes = estimate(videoBitRate, audio, source.duration);
}

// Here only HDR selects HEVC, so an HEVC source without HDR becomes H.264. The cap is 0.8 at each
// quality: a 5 Mbit/s H.264 source at its original size gets at most 4 Mbit/s.
VideoCompressionPlan::VideoCompressionPlan(const VideoSourceInfo &source, VideoResolution resolution,
                                           VideoQuality quality)
{
    encodedSize = VideoCompressionPlan::encodedSizeFor(source.naturalSize, bounds(resolution));
    codec = source.isHDR ? Codec::hevc : Codec::h264;
    videoBitRate = modelBitRate(source, encodedSize, codec, VideoQualities::factor(quality), 0.8);
    for (const VideoSourceInfo::AudioTrack &track : source.audioTracks)
        audio.append(automaticAudio(track, VideoQualities::audioLimit(quality)));
    const Orientation o = orient(source.preferredTransform, encodedSize);
    transform = o.transform;
    displaySize = o.displaySize;
    estimatedBytes = estimate(videoBitRate, audio, source.duration);
}

} // namespace tovi

namespace tovi::VideoCompression {

qint64 estimatedBytes(const QList<VideoSourceInfo> &sources, VideoResolution resolution, VideoQuality quality)
{
    qint64 total = 0;
    for (const VideoSourceInfo &source : sources)
        total = MediaMath::saturatingAdd(total, VideoCompressionPlan(source, resolution, quality).estimatedBytes);
    return total;
}

// The caller's chosen settings are not passed in; the search covers all twelve combinations and
// stops at the first whose estimate is strictly below the original size.
QString advice(const QList<VideoSourceInfo> &sources, qint64 originalSize)
{
    for (const VideoResolution resolution : VideoResolutions::all()) {
        for (const VideoQuality quality : VideoQualities::all()) {
            if (estimatedBytes(sources, resolution, quality) < originalSize)
                return tr("Wouldn’t get smaller at these settings. Try a lower resolution or quality.");
        }
    }
    if (sources.size() == 1)
        return tr("Already as small as it gets.");
    return tr("These videos are already as small as they get.");
}

} // namespace tovi::VideoCompression
