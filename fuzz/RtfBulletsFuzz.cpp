// Symbol-font bullets rewritten in hostile RTF: never crashes, and a second
// pass changes nothing.
#include "Convert/RtfBullets.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray once = tovi::RtfBullets::textBullets(input);
    if (tovi::RtfBullets::textBullets(once) != once)
        __builtin_trap();
    return 0;
}
