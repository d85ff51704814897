/*
 * Checks the arithmetic that turns a source's size, frame rate, bit rate and sound tracks into
 * encoding figures. No video is read: small builders fill in a VideoSourceInfo and an
 * OutputSettings, a Plan is constructed from them, and its fields are compared with fixed numbers.
 * A Plan can also be built from a resolution and a quality, the path of the compress tool, which
 * the sums and the advice for several sources use too. Odd input such as NaN, zero or 1e300 must
 * still give defined figures.
 */
#include "Media/VideoCompressionPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovi;
using Plan = VideoCompressionPlan;
using Codec = AudioBitRate::Codec;

namespace {

// The duration is fixed at 60 s, which the byte estimates rely on. A bit rate of 0 stands for an
// unknown one and sets no cap: 1080p rows without a rate still get their full 6,000,000.
VideoSourceInfo video(double width, double height, double fps = 30, qint64 bitRate = 0)
{
    VideoSourceInfo info;
    info.naturalSize = {width, height};
    info.frameRate = fps;
    info.bitRate = bitRate;
    info.duration = 60;
    return info;
}

VideoSourceInfo::AudioTrack track(int channels, std::optional<qint64> bitRate, std::optional<Codec> codec,
                                  double sampleRate = 48000)
{
    return {{channels, bitRate, codec}, sampleRate};
}

OutputSettings settings(OutputSettings::Quality quality, OutputSettings::Codec codec = OutputSettings::Codec::automatic,
                        OutputSettings::MaxSize size = OutputSettings::MaxSize::original)
{
    OutputSettings s;
    s.video.quality = quality;
    s.video.codec = codec;
    s.video.maxSize = size;
    return s;
}

} // namespace

TEST(VideoCompressionPlan, EncodedSize)
{
    using Bounds = Plan::Bounds;
    struct Case
    {
        FrameSize size;
        std::optional<Bounds> bounds;
        // Results are even and at least 2. At a height of 480, 1920x1080 would be 853.33 wide and
        // 854 is expected, while 1001 without bounds becomes 1000, so sizes go up as well as down.
        // For 1440x1080 the factor is 480/1080, which makes the width 640.
        FrameSize expected;
    } cases[] = {
        {{3840, 2160}, Bounds{1920, 1080}, {1920, 1080}},
        {{1920, 1080}, Bounds{854, 480}, {854, 480}},
        {{1440, 1080}, Bounds{854, 480}, {640, 480}},   // the short side limits
        {{1080, 1920}, Bounds{1280, 720}, {720, 1280}}, // bounds follow the sides
        {{1001, 501}, std::nullopt, {1000, 500}},
        {{1, 1}, std::nullopt, {2, 2}},
        {{1280, 720}, Bounds{1920, 1080}, {1280, 720}}, // never enlarged
        {{0, 1080}, Bounds{854, 480}, {2, 1080}},       // a zero side switches the bounds off
        {{std::nan(""), std::numeric_limits<double>::infinity()}, Bounds{854, 480}, {2, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Plan::encodedSizeFor(c.size, c.bounds), c.expected) << c.size.width << "x" << c.size.height;
}

TEST(VideoCompressionPlan, VideoBitRate)
{
    using Q = OutputSettings::Quality;
    using C = OutputSettings::Codec;
    struct Case
    {
        const char *name;
        VideoSourceInfo source;
        OutputSettings settings;
        // Balanced at 1080p and 30 fps comes to 6,000,000. The source's cap is 0.8 of its rate, so
        // 4,000,000 allows 3,200,000, and HEVC takes 0.65 of the H.264 figure, which makes
        // 3,900,000. Counting 60 fps as 45 gives 1.5 times the rate of 30 fps.
        qint64 expected;
        // Rows that leave this out expect H.264. Plan::Codec is spelled out because the file's
        // plain Codec is the audio one.
        Plan::Codec codec = Plan::Codec::h264;
    } cases[] = {
        {"balanced under a rich source", video(1920, 1080, 30, 20'000'000), settings(Q::balanced), 6'000'000},
        {"balanced capped by the source", video(1920, 1080, 30, 4'000'000), settings(Q::balanced), 3'200'000},
        {"60 fps counts 45", video(1920, 1080, 60, 20'000'000), settings(Q::automatic), 13'500'000},
        {"hevc chosen", video(1920, 1080, 30, 0), settings(Q::balanced, C::hevc), 3'900'000, Plan::Codec::hevc},
        {"floor beats the cap", video(160, 120, 30, 50'000), settings(Q::automatic), 100'000},
        {"no frame rate counts 30", video(1920, 1080, 0), settings(Q::balanced), 6'000'000},
        {"nan frame rate counts 30", video(1920, 1080, std::nan("")), settings(Q::balanced), 6'000'000},
        {"24 fps", video(1920, 1080, 24), settings(Q::best), 9'600'000},
        {"smaller", video(1920, 1080, 30), settings(Q::smaller), 3'000'000},
        {"downscaled", video(3840, 2160, 30, 0), settings(Q::balanced, C::automatic, OutputSettings::MaxSize::p1080),
         6'000'000},
        {"huge source rate", video(1920, 1080, 30, std::numeric_limits<qint64>::max()), settings(Q::balanced),
         6'000'000},
    };
    for (const Case &c : cases) {
        const Plan plan(c.source, c.settings);
        EXPECT_EQ(plan.videoBitRate, c.expected) << c.name;
        EXPECT_EQ(plan.codec, c.codec) << c.name;
    }

    // An HEVC source's rate counts as H.264 at 1/0.65; HDR makes HEVC whatever was chosen.
    VideoSourceInfo hevc = video(1920, 1080, 30, 3'250'000);
    hevc.isHEVC = true;
    // 3,250,000 / 0.65 = 5,000,000. Automatic takes this rate as its cap in full, unlike the 0.8
    // of balanced.
    EXPECT_EQ(Plan(hevc, settings(Q::automatic)).videoBitRate, 5'000'000);
    hevc.isHDR = true;
    const Plan hdr(hevc, settings(Q::automatic, C::h264));
    EXPECT_EQ(hdr.codec, Plan::Codec::hevc);
    // The output is HEVC too, so 5,000,000 · 0.65 brings back the source's own rate.
    EXPECT_EQ(hdr.videoBitRate, 3'250'000);
}

TEST(VideoCompressionPlan, CustomRate)
{
    OutputSettings s = settings(OutputSettings::Quality::custom);
    // The first pair spells out its type, from which the list's element type is deduced.
    // 12.3456789 Mbit/s are 12,345,678.9 bits, which must be rounded, not cut off.
    for (auto [mbps, expected] : {std::pair{0.1, qint64(100'000)}, {12.3456789, 12'345'679}, {200.0, 200'000'000}}) {
        s.video.customMbps = mbps;
        // Neither the source's cap nor the floor applies.
        EXPECT_EQ(Plan(video(160, 120, 30, 50'000), s).videoBitRate, expected) << mbps;
    }
    s.video.customMbps = std::nan("");
    EXPECT_EQ(Plan(video(1920, 1080), s).videoBitRate, 0);
}

TEST(VideoCompressionPlan, AudioTracks)
{
    VideoSourceInfo source = video(1280, 720);
    source.audioTracks = {
        track(2, 211'200, Codec::aac),                // within a tenth of 192k: copied
        track(2, 320'000, Codec::aac),                // re-encoded at 192k
        track(2, std::nullopt, Codec::aac),           // unknown rate: copied, counted at the target
        track(2, 128'000, Codec::mp3),                // never copied
        track(1, std::nullopt, std::nullopt, 22'050), // mono, low rate
        track(6, 384'000, Codec::opus, 96'000),       // 5.1 at 96 kHz
        track(2, std::nullopt, Codec::opus, std::nan("")),
    };
    using A = Plan::Audio;
    // Entry n belongs to track n. The first rate is exactly 192,000 · 1.1, so the limit itself
    // still counts as within. Encoded tracks have at most two channels and run at 44,100 or
    // 48,000: 96,000 comes down to 48,000, while 22,050 and NaN end at 44,100.
    const QList<A> automatic{A::passthrough(211'200),   A::aac(192'000, 2, 48'000), A::passthrough(192'000),
                             A::aac(96'000, 2, 48'000), A::aac(96'000, 1, 44'100),  A::aac(192'000, 2, 48'000),
                             A::aac(192'000, 2, 44'100)};
    EXPECT_EQ(Plan(source, OutputSettings()).audio, automatic);

    // A chosen rate re-encodes every track; mono at most 256.
    OutputSettings chosen;
    chosen.audio.kbps = 320;
    const Plan plan(source, chosen);
    ASSERT_EQ(plan.audio.size(), source.audioTracks.size());
    EXPECT_EQ(plan.audio[0], A::aac(320'000, 2, 48'000));
    EXPECT_EQ(plan.audio[4], A::aac(256'000, 1, 44'100));

    // The compress tool's limit.
    const Plan low(source, VideoResolution::original, VideoQuality::low);
    // The target is now 96,000, so the 211,200 that was copied before is far above it and gets
    // encoded. The track of unknown rate is still copied, but counted at the new target.
    EXPECT_EQ(low.audio[0], A::aac(96'000, 2, 48'000));
    EXPECT_EQ(low.audio[2], A::passthrough(96'000));
}

TEST(VideoCompressionPlan, Orientation)
{
    VideoSourceInfo portrait = video(1920, 1080);
    portrait.preferredTransform = {0, 1, -1, 0, 1080, 0}; // a quarter turn
    const Plan plan(portrait, settings(OutputSettings::Quality::automatic, OutputSettings::Codec::automatic,
                                       OutputSettings::MaxSize::p720));
    EXPECT_EQ(plan.encodedSize, (FrameSize{1280, 720}));
    EXPECT_EQ(plan.displaySize, (FrameSize{720, 1280}));
    // The turn takes (x, y) to (1080 - y, x), so its shift has to equal the stored height. Scaled
    // to 720, the shift must be 720 as well; left at 1080, the picture would begin at x = 360.
    EXPECT_EQ(plan.transform, (AffineTransform{0, 1, -1, 0, 720, 0}));

    VideoSourceInfo upsideDown = video(640, 480);
    upsideDown.preferredTransform = {-1, 0, 0, -1, 640, 480};
    const Plan turned(upsideDown, OutputSettings());
    EXPECT_EQ(turned.displaySize, (FrameSize{640, 480}));
    EXPECT_EQ(turned.transform, (AffineTransform{-1, 0, 0, -1, 640, 480}));
}

TEST(VideoCompressionPlan, EstimatedBytes)
{
    VideoSourceInfo source = video(1920, 1080);
    source.audioTracks = {track(2, 128'000, Codec::aac)};
    const Plan plan(source, settings(OutputSettings::Quality::balanced));
    EXPECT_EQ(plan.videoBitRate, 6'000'000);
    // Video and copied sound make 6,128,000 bits a second. Over 60 s that is 45,960,000 bytes, and
    // 1% on top gives 46,419,600.
    EXPECT_EQ(plan.estimatedBytes, 46'419'600);

    for (double duration : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        source.duration = duration;
        EXPECT_EQ(Plan(source, OutputSettings()).estimatedBytes, 0) << duration;
    }
    // Enormous figures saturate instead of wrapping.
    source.duration = 1e300;
    // 1e300 is finite, so it counts as a length, unlike infinity above. The limit has to apply
    // before the conversion, because an out-of-range double has no defined integer value.
    EXPECT_EQ(Plan(source, OutputSettings()).estimatedBytes, std::numeric_limits<qint64>::max());
}

TEST(VideoCompressionPlan, CompressTool)
{
    VideoSourceInfo source = video(3840, 2160, 30, 40'000'000);
    const Plan high(source, VideoResolution::p1080, VideoQuality::high);
    EXPECT_EQ(high.encodedSize, (FrameSize{1920, 1080}));
    EXPECT_EQ(high.codec, Plan::Codec::h264);
    EXPECT_EQ(high.videoBitRate, 6'000'000);
    // The cap is 0.8 of the source at every quality.
    source.bitRate = 10'000'000;
    EXPECT_EQ(Plan(source, VideoResolution::original, VideoQuality::high).videoBitRate, 8'000'000);
    source.isHDR = true;
    EXPECT_EQ(Plan(source, VideoResolution::p480, VideoQuality::medium).codec, Plan::Codec::hevc);
    EXPECT_EQ(VideoQualities::title(VideoQuality::medium), "Medium");
}

TEST(VideoCompressionPlan, EstimateOfSeveralAndTheAdvice)
{
    const VideoSourceInfo a = video(1920, 1080, 30, 8'000'000);
    const VideoSourceInfo b = video(1280, 720, 30, 3'000'000);
    const qint64 each = Plan(a, VideoResolution::p720, VideoQuality::low).estimatedBytes
                        + Plan(b, VideoResolution::p720, VideoQuality::low).estimatedBytes;
    EXPECT_EQ(VideoCompression::estimatedBytes({a, b}, VideoResolution::p720, VideoQuality::low), each);
    EXPECT_EQ(VideoCompression::estimatedBytes({}, VideoResolution::p720, VideoQuality::low), 0);
    // Two enormous sources hold at the limit instead of wrapping.
    VideoSourceInfo huge = a;
    huge.duration = 1e300;
    // Each source alone already reaches the limit, so a plain addition would overflow.
    EXPECT_EQ(VideoCompression::estimatedBytes({huge, huge}, VideoResolution::original, VideoQuality::high),
              std::numeric_limits<qint64>::max());

    // The advice turns on this estimate. One byte above it, lower settings can still gain
    // something; at it or below, nothing is left to gain. Two equal sources double the threshold
    // and bring the plural wording.
    const qint64 smallest = VideoCompression::estimatedBytes({a}, VideoResolution::p480, VideoQuality::low);
    const struct
    {
        QList<VideoSourceInfo> sources;
        qint64 originalSize;
        const char *advice;
    } cases[] = {
        {{a}, smallest + 1, "Wouldn’t get smaller at these settings. Try a lower resolution or quality."},
        {{a}, smallest, "Already as small as it gets."},
        {{a, a}, 2 * smallest, "These videos are already as small as they get."},
        {{a}, 0, "Already as small as it gets."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VideoCompression::advice(c.sources, c.originalSize).toStdString(), c.advice) << c.originalSize;
}
