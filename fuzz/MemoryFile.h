#pragma once

#include "Foundation/HeaderFile.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

// The fuzz input as an anonymous in-memory file, so that the probes run their
// real read path (pread, fstat).
inline tovi::HeaderFile memoryFile(const std::uint8_t *data, std::size_t size)
{
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0)
        __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            __builtin_trap();
        done += std::size_t(n);
    }
    return tovi::HeaderFile::adopt(fd);
}
