// A JPEG turned upright while it is decoded: any bytes, any orientation and
// quality the bytes choose. It must never read past the bytes, and strips it
// makes must splice into one baseline picture of the upright size. The
// bytes decoded once (as a window keeps them) must give a reduced picture of
// the reduced size and, when the file encodes, the same strips.

#include "Image/JpegFrame.h"
#include "Image/JpegStrips.h"
#include "Image/JpegTurn.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy: a read past the end lands outside the heap block.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::uint32_t mix = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        mix = (mix ^ data[i]) * 16777619u;
    const int orientation = 2 + int(mix % 7);
    const int quality = 1 + int((mix >> 8) % 100);
    // Large frames only cost time.
    const auto frame = JpegFrame::read(bytes);
    if (!frame || qint64(frame->width) * frame->height > (1 << 20))
        return 0;
    const QList<JpegTurn::Segment> segments{{0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)},
                                            {0xFE, QByteArray("note")}};
    const auto encoded = JpegTurn::encode({bytes, orientation, quality, segments, {}}, {});
    const int reduction = 1 + int((mix >> 16) % 8);
    const auto kept = JpegTurn::Decoded::read(bytes, reduction, {});
    if (kept) {
        const auto &reduced = kept->reduced();
        if (reduced.width != (kept->width() + reduction - 1) / reduction
            || reduced.height != (kept->height() + reduction - 1) / reduction
            || reduced.samples.size() != qsizetype(reduced.width) * reduced.height * reduced.bands)
            std::abort();
        const auto again = JpegTurn::encode({{}, orientation, quality, segments, kept}, {});
        if (encoded && (!again || again->strips != encoded->strips))
            std::abort();
    }
    if (!encoded)
        return 0;
    const bool transposed = orientation >= 5;
    if (encoded->width != (transposed ? frame->height : frame->width)
        || encoded->height != (transposed ? frame->width : frame->height))
        std::abort();
    const auto spliced = JpegStrips::splice(encoded->strips, encoded->height);
    if (!spliced)
        std::abort();
    const auto layout = JpegFrame::walk(*spliced);
    if (!layout || layout->end != spliced->size() || layout->frame.width != encoded->width
        || layout->frame.height != encoded->height || layout->frame.process != 0xC0)
        std::abort();
    const auto header = JpegTurn::headerSegments(*spliced);
    if (!header || header->size() != segments.size())
        std::abort();
    return 0;
}
