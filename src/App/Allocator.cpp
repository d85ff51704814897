// jemalloc's settings, read once when it starts: every arena on transparent huge pages.
// Freed memory still goes back to the system after jemalloc's usual decay.
extern "C" {
// NOLINTNEXTLINE: the name and type jemalloc looks for.
const char *malloc_conf = "thp:always,metadata_thp:always";
}
