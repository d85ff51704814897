#pragma once

#include <QtGlobal>

#include <array>
#include <optional>

namespace tovi {

// The one rule that picks an audio bit rate for an encoder.
namespace AudioBitRate {

// The codec produced (the rule's argument), or found in a source track.
enum class Codec { aac, opus, mp3 };

// The only rates the rule answers, in kbit/s, ascending.
inline constexpr std::array<int, 15> steps{24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

} // namespace AudioBitRate

// What is known of a source sound track.
struct SourceAudio
{
    int channels = 2;              // at least 1
    std::optional<qint64> bitRate; // bit/s; none when not known
    std::optional<AudioBitRate::Codec> codec;

    bool operator==(const SourceAudio &) const = default;

    // From a stream's channel count (0 counts as 1) and its estimated data rate
    // in bit/s (zero, negative, non-finite or out-of-range rates count as unknown).
    static SourceAudio describe(int channels, double dataRate, std::optional<AudioBitRate::Codec> codec);
};

namespace AudioBitRate {

// The bit rate (bit/s, a step × 1000) to encode `target` with, given what is
// known of the source track and an optional ceiling in bit/s. Never fails.
qint64 target(Codec target, const std::optional<SourceAudio> &source = std::nullopt,
              std::optional<qint64> limit = std::nullopt);

} // namespace AudioBitRate
} // namespace tovi
