// A whole XLSX package from hostile bytes: the ZIP reading by exact name with
// its size caps, then the parts. Only readable failures may come out.
#include "Convert/XlsxReader.h"

#include "Foundation/ConversionError.h"

#include <QString>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int fd = ::memfd_create("xlsx", MFD_CLOEXEC);
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            __builtin_trap();
        done += std::size_t(n);
    }
    try {
        tovi::XlsxReader::firstSheet(path, {}, {1 << 20, 1 << 20, 1 << 20});
    } catch (const tovi::ConversionError &) {
    }
    return 0;
}
