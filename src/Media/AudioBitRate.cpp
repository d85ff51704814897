/*
 * Picks an encoder bit rate by starting from a default for the codec, lowering it for a limit, for
 * mono and for a modest source, and then rounding down to one of the listed steps.
 * SourceAudio::describe() prepares the source facts and leaves doubtful data rates unset, so that
 * target() skips the source cap for them. The arithmetic is in kbit/s, while inputs and the answer
 * are in bit/s.
 */
#include "Media/AudioBitRate.h"

#include "Media/MediaMath.h"

#include <algorithm>
#include <cmath>

namespace tovi {

SourceAudio SourceAudio::describe(int channels, double dataRate, std::optional<AudioBitRate::Codec> codec)
{
    SourceAudio audio;
    // Also catches negative counts; target() halves its rate only for exactly one channel.
    audio.channels = channels > 0 ? channels : 1;
    // Below 2^63 so that the truncation is exact and in range.
    if (std::isfinite(dataRate) && dataRate >= 1 && dataRate < 9.2e18)
        audio.bitRate = qint64(dataRate);
    audio.codec = codec;
    return audio;
}

namespace AudioBitRate {

// A missing source is treated as stereo. The floor outranks both the limit and the source cap: a
// 20 kbit/s stereo AAC source still gives 64000 for AAC.
qint64 target(Codec target, const std::optional<SourceAudio> &source, std::optional<qint64> limit)
{
    qint64 base = target == Codec::opus ? 128 : 192;
    if (limit)
        base = std::min(base, *limit / 1000);
    qint64 floor = 0;
    if (source && source->channels == 1) {
        // Halved after the limit was applied, so a mono track gets half of the limited rate too.
        base /= 2;
        floor = target == Codec::opus ? 24 : 48;
    } else {
        floor = target == Codec::opus ? 32 : 64;
    }
    qint64 wanted = std::max(base, floor);
    if (source && source->bitRate && *source->bitRate > 0) {
        double kbps = double(*source->bitRate) / 1000.0;
        // MP3 is counted as needing 1.25 times the rate of the other codecs for the same quality.
        // A 128 kbit/s stereo MP3 going to AAC becomes 102.4, rounds to 102 and ends at step 96;
        // MP3 to MP3 cancels out.
        if (source->codec == Codec::mp3)
            kbps /= 1.25;
        if (target == Codec::mp3)
            kbps *= 1.25;
        const qint64 cap = std::max(MediaMath::truncatedInt64(MediaMath::roundHalfAway(kbps)), floor);
        wanted = std::min(wanted, cap);
    }
    // Relies on the steps being in ascending order: the last one that fits is the largest.
    int answer = steps.front();
    for (int step : steps) {
        if (step <= wanted)
            answer = step;
    }
    // The floors 24, 32, 48 and 64 are themselves steps, so taking the larger value still yields a
    // listed rate.
    return qint64(std::max<qint64>(answer, floor)) * 1000;
}

} // namespace AudioBitRate
} // namespace tovi
