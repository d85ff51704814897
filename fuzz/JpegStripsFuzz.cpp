// The splice of JPEG strips encoded apart: it must never read past a strip,
// and what it makes must walk as one picture of the height asked for. The
// strips follow one another in the input, each one starting right after the
// previous one's end-of-image marker. The EXIF height edit reads the whole
// input as an EXIF block.

#include "Image/JpegFrame.h"
#include "Image/JpegStrips.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exact-size copies: a read past the end lands outside the heap block.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray between("\xFF\xD9\xFF\xD8", 4);
    QList<QByteArray> strips;
    qsizetype from = 0;
    for (qsizetype at = bytes.indexOf(between); at >= 0 && strips.size() < 64; at = bytes.indexOf(between, at + 2)) {
        strips << bytes.mid(from, at + 2 - from);
        from = at + 2;
    }
    strips << bytes.mid(from);
    int height = 0;
    for (const QByteArray &strip : strips) {
        if (const auto frame = tovi::JpegFrame::read(strip))
            height += frame->height;
    }
    if (const auto spliced = tovi::JpegStrips::splice(strips, height)) {
        const auto layout = tovi::JpegFrame::walk(*spliced);
        if (!layout || layout->end != spliced->size() || layout->frame.height != height
            || layout->frame.process != 0xC0)
            std::abort();
        // The heights no longer add up.
        if (tovi::JpegStrips::splice(strips, height + 1))
            std::abort();
    }
    if (const auto exif = tovi::JpegStrips::exifWithPixelHeight(bytes, 1234)) {
        if (exif->size() != bytes.size())
            std::abort();
    }
    return 0;
}
