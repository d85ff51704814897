#include "Foundation/MemoryFootprint.h"

#include <cstddef>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>

// jemalloc's control interface; null when the process allocates through another allocator.
extern "C" int mallctl(const char *name, void *oldp, size_t *oldlenp, void *newp, size_t newlen) __attribute__((weak));

namespace tovi::MemoryFootprint {

namespace {

void setDecay(const std::string &prefix)
{
    // Pages freed are handed back within a tenth of a second (in batches: at once costs a
    // system call per free) and without the lazy step, whose pages still count as resident.
    ssize_t dirty = 100;
    ssize_t muzzy = 0;
    // Each call may fail (an arena not made yet): the setting is then left as it was.
    mallctl((prefix + ".dirty_decay_ms").c_str(), nullptr, nullptr, &dirty, sizeof dirty);
    mallctl((prefix + ".muzzy_decay_ms").c_str(), nullptr, nullptr, &muzzy, sizeof muzzy);
}

} // namespace

void keepSmall()
{
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    if (!mallctl)
        return;
    // Arenas made from now on, then those already in use.
    setDecay("arenas");
    unsigned arenas = 0;
    size_t size = sizeof arenas;
    if (mallctl("arenas.narenas", &arenas, &size, nullptr, 0) != 0)
        return;
    for (unsigned i = 0; i < arenas; ++i)
        setDecay("arena." + std::to_string(i));
}

void handBackFreed()
{
    if (mallctl)
        mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0); // 4096: every arena
}

} // namespace tovi::MemoryFootprint
