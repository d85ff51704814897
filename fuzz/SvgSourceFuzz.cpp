// SVG text made self-contained on hostile bytes: never crashes, and what it
// gives can be confined again.
#include "Image/SvgSource.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto once = tovi::SvgSource::confined(input, QStringLiteral("/nonexistent"));
    if (once)
        (void)tovi::SvgSource::confined(*once, QStringLiteral("/nonexistent"));
    return 0;
}
