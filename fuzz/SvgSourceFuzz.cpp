// SVG text made self-contained on hostile bytes: never crashes, and what it
// gives can be confined again; a declared size is finite and positive.
#include "Image/SvgSource.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto once = tovi::SvgSource::confined(input, QStringLiteral("/nonexistent"));
    if (once)
        (void)tovi::SvgSource::confined(*once, QStringLiteral("/nonexistent"));
    if (const auto size = tovi::SvgSource::declaredSize(input)) {
        if (!(std::isfinite(size->width()) && std::isfinite(size->height()) && size->width() > 0 && size->height() > 0))
            __builtin_trap();
    }
    return 0;
}
