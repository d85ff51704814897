// A rendered page's header (PGM or PPM, as pdftoppm writes them).
#include "PDF/PageRaster.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

// No header is a valid answer; a returned one must describe pixels that lie wholly inside the
// bytes. `channels` is the number of bytes per pixel, 1 for PGM and 3 for PPM.
void check(QByteArrayView bytes, const std::optional<tovi::PageRaster::PgmHeader> &header, int channels)
{
    if (!header)
        return;
    if (header->width <= 0 || header->height <= 0)
        __builtin_trap();
    if (header->offset <= 0 || header->offset > bytes.size())
        __builtin_trap();
    // Widened before multiplying, because 50000 by 50000 pixels already exceeds a 32-bit int.
    const qint64 pixels = qint64(header->width) * header->height * channels;
    if (pixels > bytes.size() - header->offset)
        __builtin_trap();
    // Every pixel announced can be read.
    volatile char last = bytes[header->offset + pixels - 1];
    (void)last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    check(bytes, tovi::PageRaster::pgmHeader(bytes), 1);
    check(bytes, tovi::PageRaster::ppmHeader(bytes), 3);
    return 0;
}
