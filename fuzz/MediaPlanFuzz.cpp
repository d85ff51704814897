// The media planners on arbitrary numbers (NaN, infinities, huge and negative
// values): under UBSan no value may reach an integer conversion out of range.
#include "Media/AudioBitRate.h"
#include "Media/MediaTools.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoGIF.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Cuts the fuzzer's bytes into typed values, front to back. It borrows the input, which must
// outlive it.
struct Reader
{
    const std::uint8_t *data;
    std::size_t size;
    // Copies the next sizeof(T) bytes as they lie in memory, so T must be trivially copyable and a
    // double may come out as NaN or infinity. Input that runs short leaves the missing bytes zero:
    // with 3 bytes left, a double gets those 3 and five zeros, and later calls return zero. Inputs
    // of any length therefore fill every setting.
    template <typename T> T take()
    {
        T value{};
        const std::size_t n = std::min(sizeof(T), size);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tovi;
    Reader in{data, size};
    VideoSourceInfo source;
    // Values inside braces are evaluated left to right, so the input's bytes map to these fields
    // in a fixed order.
    source.naturalSize = {in.take<double>(), in.take<double>()};
    source.preferredTransform = {in.take<double>(), in.take<double>(), in.take<double>(),
                                 in.take<double>(), in.take<double>(), in.take<double>()};
    source.frameRate = in.take<double>();
    source.bitRate = in.take<qint64>();
    // Takes the low bit of a whole byte, since a bool copied from raw bytes could hold a value
    // other than 0 or 1, which is undefined.
    source.isHEVC = in.take<std::uint8_t>() & 1;
    source.isHDR = in.take<std::uint8_t>() & 1;
    source.duration = in.take<double>();
    const int tracks = in.take<std::uint8_t>() % 4;
    for (int i = 0; i < tracks; ++i) {
        VideoSourceInfo::AudioTrack track;
        // Remainders 0 to 2 become a codec and 3 stands for no codec, so a byte of 7 gives
        // nullopt.
        const std::uint8_t codec = in.take<std::uint8_t>();
        track.audio =
            SourceAudio::describe(in.take<int>(), in.take<double>(),
                                  codec % 4 == 3 ? std::nullopt : std::optional(AudioBitRate::Codec(codec % 4)));
        track.sampleRate = in.take<double>();
        source.audioTracks.append(track);
    }
    OutputSettings settings;
    // The remainder bounds each number before it is cast to an enum, while customMbps stays
    // unbounded so that the planner meets extreme values.
    settings.video.codec = OutputSettings::Codec(in.take<std::uint8_t>() % 3);
    settings.video.quality = OutputSettings::Quality(in.take<std::uint8_t>() % 5);
    settings.video.customMbps = in.take<double>();
    settings.video.maxSize = OutputSettings::MaxSize(in.take<std::uint8_t>() % 5);
    // The two bytes of the rate are consumed only when the flag is set, so flipping that bit also
    // shifts every later field. Otherwise kbps keeps its default.
    if (in.take<std::uint8_t>() & 1)
        settings.audio.kbps = in.take<std::uint16_t>() % 400;
    settings.gif.width = OutputSettings::GIF::Width(in.take<std::uint8_t>() % 4);
    settings.gif.frameRate = in.take<std::uint8_t>() % 30;

    const VideoCompressionPlan plan(source, settings);
    (void)MediaTools::videoSettings(plan, source);
    (void)MediaTools::displayMatrix(plan.transform);
    (void)MediaTools::displayMatrix(source.preferredTransform);
    (void)VideoCompressionPlan(source, VideoResolution(in.take<std::uint8_t>() % 4),
                               VideoQuality(in.take<std::uint8_t>() % 3));
    const VideoGIF::Plan gif =
        VideoGIF::plan(source.naturalSize, source.preferredTransform, source.duration, settings.gif);
    (void)VideoGIF::delay(gif.interval, 0, gif.frameCount);
    (void)AudioBitRate::target(AudioBitRate::Codec(in.take<std::uint8_t>() % 3),
                               source.audioTracks.isEmpty() ? std::nullopt : std::optional(source.audioTracks[0].audio),
                               in.take<std::uint8_t>() & 1 ? std::optional(in.take<qint64>()) : std::nullopt);
    (void)MediaTools::aacSettings(in.take<int>(), in.take<double>(), in.take<std::uint16_t>());
    return 0;
}
