// Re-encoding pictures of a PDF: a JPEG as its frame header states it, and the
// bytes as raw samples, each to a size and quality the bytes choose. It must
// never read past the bytes, and what it writes must read back as stated.

#include "Image/JpegFrame.h"
#include "Image/JpegRecoder.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tovi;

namespace {

void check(const JpegRecoder::Result &result, int width, int height, int components, int sourceWidth, int sourceHeight)
{
    if (result.outcome != JpegRecoder::Outcome::encoded) {
        if (!result.jpeg.isEmpty())
            std::abort();
        return;
    }
    const int expectedWidth = std::clamp(width, 1, sourceWidth);
    const int expectedHeight = std::clamp(height, 1, sourceHeight);
    const auto layout = JpegFrame::walk(result.jpeg);
    if (!layout || layout->end != result.jpeg.size() || layout->frame.width != expectedWidth
        || layout->frame.height != expectedHeight || layout->frame.components != components)
        std::abort();
    // What was written is read back whole.
    const JpegRecoder::Result again =
        JpegRecoder::recode({result.jpeg, expectedWidth, expectedHeight, components, std::nullopt},
                            {std::max(1, expectedWidth / 2), std::max(1, expectedHeight / 2), 50});
    if (again.outcome == JpegRecoder::Outcome::unreadable || again.outcome == JpegRecoder::Outcome::cancelled)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy: a read past the end lands outside the heap block.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::uint32_t mix = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        mix = (mix ^ data[i]) * 16777619u;
    const int quality = 1 + int(mix % 100);
    const int across = 1 + int((mix >> 8) % 8);
    const int down = 1 + int((mix >> 12) % 8);

    const auto frame = JpegFrame::read(bytes);
    if (frame && (frame->components == 1 || frame->components == 3)
        && qint64(frame->width) * frame->height <= (1 << 20)) {
        const int width = std::max(1, frame->width * across / 8);
        const int height = std::max(1, frame->height * down / 8);
        std::optional<bool> transform;
        if (mix & (1u << 16))
            transform = (mix & (1u << 17)) != 0;
        const JpegRecoder::Result result = JpegRecoder::recode(
            {bytes, frame->width, frame->height, frame->components, transform}, {width, height, quality});
        check(result, width, height, frame->components, frame->width, frame->height);
    }

    // The bytes as grey or colour samples of a picture a few rows high.
    const int components = (mix & (1u << 20)) ? 3 : 1;
    const int rows = 1 + int((mix >> 21) % 16);
    const int width = int(std::min<std::size_t>(size / std::size_t(components * rows), 4096));
    if (width > 0) {
        const int newWidth = std::max(1, width * across / 8);
        const int newHeight = std::max(1, rows * down / 8);
        const JpegRecoder::Result result =
            JpegRecoder::encode(bytes, width, rows, components, {newWidth, newHeight, quality});
        check(result, newWidth, newHeight, components, width, rows);
    }
    return 0;
}
