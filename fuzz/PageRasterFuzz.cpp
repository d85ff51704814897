// A rendered page's header (PGM, as pdftoppm writes it).
#include "PDF/PageRaster.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto header = tovi::PageRaster::pgmHeader(bytes);
    if (!header)
        return 0;
    if (header->width <= 0 || header->height <= 0)
        __builtin_trap();
    if (header->offset <= 0 || header->offset > bytes.size())
        __builtin_trap();
    const qint64 pixels = qint64(header->width) * header->height;
    if (pixels > bytes.size() - header->offset)
        __builtin_trap();
    // Every pixel announced can be read.
    volatile char last = bytes[header->offset + pixels - 1];
    (void)last;
    return 0;
}
