// The JPEG segment walk that decides whether a picture goes into a PDF as it
// is: it must never read past the bytes, and what it accepts must agree with
// the frame header reader.

#include "Image/JpegFrame.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy: a read past the end lands outside the heap block.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto layout = tovi::JpegFrame::walk(bytes);
    const auto frame = tovi::JpegFrame::read(bytes);
    if (!layout)
        return 0;
    if (layout->end < 6 || layout->end > bytes.size())
        std::abort();
    if (bytes.at(layout->end - 2) != '\xFF' || bytes.at(layout->end - 1) != '\xD9')
        std::abort();
    if (!frame || frame->width != layout->frame.width || frame->height != layout->frame.height
        || frame->components != layout->frame.components || layout->frame.width == 0 || layout->frame.height == 0)
        std::abort();
    // The picture ends where the walk says: the bytes up to there walk alike.
    const auto again = tovi::JpegFrame::walk(bytes.left(layout->end));
    if (!again || again->end != layout->end)
        std::abort();
    return 0;
}
