// Re-packing one-image GIFs into animation frames: any bytes either fail with
// FormatError or give a frame block that starts with a graphic control block
// and keeps a whole colour table.
#include "Media/GIFAnimation.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int delay = int(data[0]) << 8 | data[1];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    try {
        const QByteArray block = tovi::GIFAnimation::frame(bytes, delay - 1000);
        if (block.size() < 18 || !block.startsWith("\x21\xF9\x04\x04"))
            std::abort();
        const int packed = std::uint8_t(block[17]);
        if (!(packed & 0x80) || block.size() < 18 + 3 * (qsizetype(1) << ((packed & 7) + 1)) + 2)
            std::abort();
    } catch (const tovi::GIFAnimation::FormatError &) {
    }
    return 0;
}
