#pragma once

// Shared libraries opened on their first call instead of at start: a library
// with many dependencies of its own (FFmpeg, libvips) costs every run of the
// program its load and relocation, even one that never calls it.
//
// A group of libraries lists the functions the program calls in them and
// defines, in one .cpp file:
//
//   #define MY_FUNCTIONS(F) F(foo_open) F(foo_close) F(_ZN3foo3BarD1Ev)
//   TOVI_LAZY_LIBRARIES(foo, "foo", MY_FUNCTIONS, "libfoo.so.1", "libbar.so.2")
//
// Each name becomes a stub of the same name that jumps through a slot; the
// first call of any stub, from any thread, opens the libraries and fills every
// slot (a call that comes meanwhile waits). A stub reached when the libraries
// cannot be opened ends the process with the loader's complaint on stderr, so
// callers ask lazy::open() first and fail cleanly. The libraries stay open.
// Data symbols of the libraries cannot be reached this way: the program may
// only call them. Only on x86-64; elsewhere (and where the build links the
// libraries) TOVI_LINKED_LIBRARIES(foo) defines a group that opens nothing.

#include <QString>

#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>

namespace tovi::lazy {

struct Group
{
    void **entries; // the slots; first: read by the stubs
    const char *const *functions;
    std::size_t functionCount;
    const char *const *libraries;
    std::size_t libraryCount;
    const char *title; // "the <title> libraries could not be loaded"
    std::once_flag once{};
    bool ok = false;
    char problem[512]{};
};

// Opens the group's libraries unless they are open already (once; safe from
// any thread); returns the loader's complaint when they cannot be opened.
std::optional<QString> open(Group &group);

} // namespace tovi::lazy

#define TOVI_LAZY_GROUP(group) tovi_lazy_group_##group

#define TOVI_LINKED_LIBRARIES(group)                                                                                   \
    extern "C" {                                                                                                       \
    __attribute__((visibility("hidden")))                                                                              \
    tovi::lazy::Group TOVI_LAZY_GROUP(group){nullptr, nullptr, 0, nullptr, 0, #group};                                 \
    }

#if defined(__x86_64__)

#define TOVI_LAZY_NAME_(name) #name,
#define TOVI_LAZY_STUB_(name) "tovi_lazy_stub " #name "\n"
#define TOVI_LAZY_STRING_(x) #x
#define TOVI_LAZY_XSTRING_(x) TOVI_LAZY_STRING_(x)

// The stubs jump through their slot when it is filled; otherwise they keep
// their index in r11 and the group in r10 and go to tovi_lazy_resolve
// (LazyLibraries.cpp), which binds the group with the caller's argument
// registers saved and jumps on. The first expansion of the macro marks where
// its count (\@) starts in this file.
#define TOVI_LAZY_LIBRARIES(group, title, FUNCTIONS, ...)                                                              \
    namespace {                                                                                                        \
    constexpr const char *tovi_lazy_functions_##group[] = {FUNCTIONS(TOVI_LAZY_NAME_)};                                \
    constexpr const char *tovi_lazy_libraries_##group[] = {__VA_ARGS__};                                               \
    }                                                                                                                  \
    extern "C" {                                                                                                       \
    __attribute__((visibility("hidden"))) void *tovi_lazy_slots_##group[std::size(tovi_lazy_functions_##group)];       \
    __attribute__((visibility("hidden")))                                                                              \
    tovi::lazy::Group TOVI_LAZY_GROUP(group){tovi_lazy_slots_##group,                                                  \
                                             tovi_lazy_functions_##group,                                              \
                                             std::size(tovi_lazy_functions_##group),                                   \
                                             tovi_lazy_libraries_##group,                                              \
                                             std::size(tovi_lazy_libraries_##group),                                   \
                                             title};                                                                   \
    }                                                                                                                  \
    asm(".macro tovi_lazy_stub name\n"                                                                                 \
        ".ifc \\name,tovi_lazy_first\n"                                                                                \
        ".set tovi_lazy_first, \\@\n"                                                                                  \
        ".else\n"                                                                                                      \
        ".globl \\name\n"                                                                                              \
        ".hidden \\name\n"                                                                                             \
        ".type \\name, @function\n"                                                                                    \
        ".p2align 4\n"                                                                                                 \
        "\\name:\n"                                                                                                    \
        "movq " TOVI_LAZY_XSTRING_(                                                                                    \
            tovi_lazy_slots_##group) "+8*(\\@-tovi_lazy_first-1)(%rip), %r11\n"                                        \
                                     "testq %r11, %r11\n"                                                              \
                                     "jz 1f\n"                                                                         \
                                     "jmpq *%r11\n"                                                                    \
                                     "1:\n"                                                                            \
                                     "movl $(\\@-tovi_lazy_first-1), %r11d\n"                                          \
                                     "leaq " TOVI_LAZY_XSTRING_(                                                       \
                                         TOVI_LAZY_GROUP(group)) "(%rip), %r10\n"                                      \
                                                                 "jmp tovi_lazy_resolve\n"                             \
                                                                 ".size \\name, .-\\name\n"                            \
                                                                 ".endif\n"                                            \
                                                                 ".endm\n"                                             \
                                                                 ".text\n"                                             \
                                                                 "tovi_lazy_stub tovi_lazy_first\n" FUNCTIONS(         \
                                                                     TOVI_LAZY_STUB_) ".purgem tovi_lazy_stub\n")

#endif
