#include "Foundation/LazyLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tovi::lazy {

namespace {

void load(Group &group)
{
    std::vector<void *> handles(group.libraryCount);
    for (std::size_t i = 0; i < group.libraryCount; ++i) {
        // Bound lazily, as a linked library is: binding every function of
        // libvips' or FFmpeg's sixty to a hundred objects at once cost an
        // image or media job some 4 ms. A missing library still fails here,
        // and every function the program calls is looked up below.
        handles[i] = ::dlopen(group.libraries[i], RTLD_LAZY | RTLD_LOCAL);
        if (!handles[i]) {
            std::snprintf(group.problem, sizeof group.problem, "%s", ::dlerror());
            return;
        }
    }
    std::vector<void *> found(group.functionCount);
    for (std::size_t f = 0; f < group.functionCount; ++f) {
        for (void *handle : handles) {
            if ((found[f] = ::dlsym(handle, group.functions[f])))
                break;
        }
        if (!found[f]) {
            std::snprintf(group.problem, sizeof group.problem, "%s is missing", group.functions[f]);
            return;
        }
    }
    // Filled only once every name is found: a stub sees its function or
    // nothing. The handles stay open for the life of the process.
    for (std::size_t f = 0; f < group.functionCount; ++f)
        __atomic_store_n(&group.entries[f], found[f], __ATOMIC_RELEASE);
    group.ok = true;
}

} // namespace

std::optional<QString> open(Group &group)
{
    std::call_once(group.once, [&group] { load(group); });
    if (group.ok || group.libraryCount == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(group.problem);
}

} // namespace tovi::lazy

// libnuma, under x265 (HEIC pictures, HEVC video), writes its warnings and
// errors to stderr, as where /sys is not mounted; x265 carries on without it.
// They are its weak hooks: these take their place, so that a command's stderr
// holds only our texts.
extern "C" __attribute__((visibility("default"), used)) void numa_warn(int, char *, ...) {}
extern "C" __attribute__((visibility("default"), used)) void numa_error(char *) {}

#if defined(__x86_64__)

extern "C" __attribute__((visibility("hidden"))) void tovi_lazy_bind(tovi::lazy::Group *group)
{
    if (const std::optional<QString> problem = tovi::lazy::open(*group)) {
        std::fprintf(stderr, "toviconvert: the %s libraries could not be loaded: %s\n", group->title, group->problem);
        std::abort();
    }
}

// Reached from a stub whose slot is still empty, with the function's index in
// r11 and its group in r10. Saves the argument registers (rdi, rsi, rdx, rcx,
// r8, r9, al for variadic calls and xmm0-7), binds the group, restores them and
// jumps to the function; stack arguments stay where the caller put them.
asm(R"(
    .text
    .globl tovi_lazy_resolve
    .hidden tovi_lazy_resolve
    .type tovi_lazy_resolve, @function
    .p2align 4
tovi_lazy_resolve:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    pushq %r11
    pushq %r10
    subq $136, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq %r10, %rdi
    call tovi_lazy_bind
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $136, %rsp
    popq %r10
    popq %r11
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    movq (%r10), %r10
    jmpq *(%r10,%r11,8)
    .size tovi_lazy_resolve, .-tovi_lazy_resolve
)");

#endif
