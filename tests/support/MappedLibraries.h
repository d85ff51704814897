#pragma once

#include <fstream>
#include <string>

namespace tovi::test {

// Whether this process has a file named `library` (a prefix such as
// "libvips.so" will do) mapped.
inline bool mapped(const std::string &library)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + library) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace tovi::test
