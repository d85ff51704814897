#pragma once

namespace tovi::MemoryFootprint {

// For a process whose work gains nothing from transparent huge pages: turns
// them off for the whole process (and what it starts), and has jemalloc, when
// it is the allocator, hand freed pages back to the system within a tenth of a
// second instead of keeping them for later. Call it early, before the threads that allocate
// start; once is enough.
void keepSmall();

// Hands the pages freed so far back to the system now, when jemalloc is the allocator (after
// a large piece of work whose leftovers would otherwise stay resident for a while).
void handBackFreed();

} // namespace tovi::MemoryFootprint
