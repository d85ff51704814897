// readEntry on hostile ZIP bytes: exact names, the size cap, damaged data.
#include "Convert/PackageZip.h"

#include <QString>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int fd = ::memfd_create("zip", MFD_CLOEXEC);
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    // The file lives on between inputs, so it is emptied first; otherwise the tail of a longer
    // earlier input would follow a shorter one.
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
        // Each write names its offset, so the shared descriptor's file position does not matter.
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            __builtin_trap();
        done += std::size_t(n);
    }
    for (const char *name : {"mimetype", "word/document.xml", "preview.jpg"}) {
        // An entry may be refused, but one that is returned must fit the 1 MiB cap.
        const auto bytes = tovi::PackageZip::readEntry(QString::fromLatin1(name), path, 1 << 20);
        if (bytes && bytes->size() > (1 << 20))
            __builtin_trap();
    }
    return 0;
}
