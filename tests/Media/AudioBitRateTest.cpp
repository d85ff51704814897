/*
 * Pins the bit rate chosen for an audio target from what is known of the source and from an
 * optional limit. One table drives the rule, each row giving the exact rate expected in bits per
 * second. The second test covers the step before it, where a stream's raw facts become a
 * SourceAudio and a meaningless rate is left empty.
 */
#include "Media/AudioBitRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovi;
using Codec = AudioBitRate::Codec;

namespace {

SourceAudio source(int channels, std::optional<qint64> bitRate = std::nullopt,
                   std::optional<Codec> codec = std::nullopt)
{
    return {channels, bitRate, codec};
}

struct RateCase
{
    const char *name;
    Codec target;
    std::optional<SourceAudio> source;
    // Empty means no limit, unlike a negative one, which pushes the result down to the floor.
    std::optional<qint64> limit;
    qint64 expected;
};

} // namespace

TEST(AudioBitRate, Rule)
{
    // MP3 counts for 0.8 of its rate against AAC: 128000 becomes 102400 and snaps down to 96000,
    // while AAC at 128000 asks for 160000 as MP3. The floor wins over a poor source and over a low
    // limit.
    const RateCase cases[] = {
        {"aac, nothing known", Codec::aac, std::nullopt, std::nullopt, 192000},
        {"opus, nothing known", Codec::opus, std::nullopt, std::nullopt, 128000},
        {"aac, mono", Codec::aac, source(1), std::nullopt, 96000},
        {"opus, mono", Codec::opus, source(1), std::nullopt, 64000},
        {"aac 128k kept", Codec::aac, source(2, 128000, Codec::aac), std::nullopt, 128000},
        {"aac 150k snapped down", Codec::aac, source(2, 150000, Codec::aac), std::nullopt, 128000},
        {"mp3 320k counts 256", Codec::aac, source(2, 320000, Codec::mp3), std::nullopt, 192000},
        {"mp3 128k counts 102", Codec::aac, source(2, 128000, Codec::mp3), std::nullopt, 96000},
        {"mp3 target asks more", Codec::mp3, source(2, 128000, Codec::aac), std::nullopt, 160000},
        {"floor beats a poor source", Codec::aac, source(2, 50000, Codec::aac), std::nullopt, 64000},
        {"limit", Codec::aac, std::nullopt, 96000, 96000},
        {"floor beats the limit", Codec::aac, std::nullopt, 10000, 64000},
        {"mono under a limit", Codec::aac, source(1), 100000, 48000},
        {"mono keeps the halved base", Codec::aac, source(1, 200000, Codec::aac), std::nullopt, 96000},
        {"opus mono limit lifted to floor", Codec::opus, source(1), 40000, 24000},
        {"zero source rate", Codec::aac, source(2, 0), std::nullopt, 192000},
        {"mp3 100k to aac", Codec::aac, source(2, 100000, Codec::mp3), std::nullopt, 80000},
        {"mp3 100k to mp3", Codec::mp3, source(2, 100000, Codec::mp3), std::nullopt, 96000},
        {"limit cut to whole kbit", Codec::aac, std::nullopt, 127999, 112000},
        {"negative limit", Codec::aac, std::nullopt, -5000, 64000},
        {"huge source rate", Codec::aac, source(2, std::numeric_limits<qint64>::max()), std::nullopt, 192000},
    };
    for (const RateCase &c : cases)
        EXPECT_EQ(AudioBitRate::target(c.target, c.source, c.limit), c.expected) << c.name;
}

TEST(AudioBitRate, DescribesStreams)
{
    // A channel count of 0 is taken as mono. Fractions are cut, so 384000.9 gives 384000.
    EXPECT_EQ(SourceAudio::describe(0, 128000, Codec::aac), source(1, 128000, Codec::aac));
    EXPECT_EQ(SourceAudio::describe(6, 384000.9, std::nullopt), source(6, 384000));
    // Rates that say nothing.
    for (double rate : {0.0, -1.0, 0.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e30})
        EXPECT_EQ(SourceAudio::describe(2, rate, std::nullopt).bitRate, std::nullopt) << rate;
}
