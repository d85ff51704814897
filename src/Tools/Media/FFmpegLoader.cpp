/*
 * With TOVI_FFMPEG_LAZY set, this puts locally defined functions in place of FFmpeg's own, so that
 * the libraries are opened at the first need. One macro list yields the name table, the slot array
 * and the assembly stubs, and an entry's position is what ties the three together. load does the
 * work once, for whichever comes first: a stub, by way of tovi_ffmpeg_resolve and
 * tovi_ffmpeg_bind, or loadLibraries. A failure is kept: loadLibraries hands it back as text,
 * while a stub that meets it ends the process. Without the define, only a loadLibraries that
 * reports no problem remains.
 */
#include "Tools/Media/FFmpegLoader.h"

#include "FFmpegLoading.h"

#ifdef TOVI_FFMPEG_LAZY

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

// The FFmpeg functions the media layer calls. Each name below becomes a small
// stub of the same name that jumps through a slot; the first call of any stub
// opens the libraries and fills every slot. A function the media layer starts
// to call is added here (the link names it when it is missing).
#define TOVI_FFMPEG_FUNCTIONS(F)                                                                                       \
    F(av_audio_fifo_alloc)                                                                                             \
    F(av_audio_fifo_free)                                                                                              \
    F(av_audio_fifo_read)                                                                                              \
    F(av_audio_fifo_size)                                                                                              \
    F(av_audio_fifo_write)                                                                                             \
    F(av_buffersink_get_frame)                                                                                         \
    F(av_buffersrc_add_frame)                                                                                          \
    F(av_channel_layout_check)                                                                                         \
    F(av_channel_layout_compare)                                                                                       \
    F(av_channel_layout_copy)                                                                                          \
    F(av_channel_layout_default)                                                                                       \
    F(av_channel_layout_uninit)                                                                                        \
    F(av_color_primaries_from_name)                                                                                    \
    F(av_color_primaries_name)                                                                                         \
    F(av_color_space_from_name)                                                                                        \
    F(av_color_space_name)                                                                                             \
    F(av_color_transfer_from_name)                                                                                     \
    F(av_color_transfer_name)                                                                                          \
    F(av_dict_free)                                                                                                    \
    F(av_dict_get)                                                                                                     \
    F(av_dict_set)                                                                                                     \
    F(av_dict_set_int)                                                                                                 \
    F(av_frame_alloc)                                                                                                  \
    F(av_frame_copy_props)                                                                                             \
    F(av_frame_free)                                                                                                   \
    F(av_frame_get_buffer)                                                                                             \
    F(av_frame_is_writable)                                                                                            \
    F(av_frame_move_ref)                                                                                               \
    F(av_frame_ref)                                                                                                    \
    F(av_frame_unref)                                                                                                  \
    F(av_freep)                                                                                                        \
    F(av_guess_format)                                                                                                 \
    F(av_interleaved_write_frame)                                                                                      \
    F(av_log_set_callback)                                                                                             \
    F(av_log_set_level)                                                                                                \
    F(av_packet_alloc)                                                                                                 \
    F(av_packet_free)                                                                                                  \
    F(av_packet_move_ref)                                                                                              \
    F(av_packet_rescale_ts)                                                                                            \
    F(av_packet_unref)                                                                                                 \
    F(av_read_frame)                                                                                                   \
    F(av_rescale_q)                                                                                                    \
    F(av_samples_alloc_array_and_samples)                                                                              \
    F(av_strdup)                                                                                                       \
    F(av_stream_get_side_data)                                                                                         \
    F(av_stream_new_side_data)                                                                                         \
    F(av_strerror)                                                                                                     \
    F(av_write_trailer)                                                                                                \
    F(avcodec_alloc_context3)                                                                                          \
    F(avcodec_descriptor_get)                                                                                          \
    F(avcodec_find_decoder)                                                                                            \
    F(avcodec_find_encoder_by_name)                                                                                    \
    F(avcodec_free_context)                                                                                            \
    F(avcodec_open2)                                                                                                   \
    F(avcodec_parameters_copy)                                                                                         \
    F(avcodec_parameters_from_context)                                                                                 \
    F(avcodec_parameters_to_context)                                                                                   \
    F(avcodec_receive_frame)                                                                                           \
    F(avcodec_receive_packet)                                                                                          \
    F(avcodec_send_frame)                                                                                              \
    F(avcodec_send_packet)                                                                                             \
    F(avfilter_graph_alloc)                                                                                            \
    F(avfilter_graph_config)                                                                                           \
    F(avfilter_graph_free)                                                                                             \
    F(avfilter_graph_parse2)                                                                                           \
    F(avfilter_inout_free)                                                                                             \
    F(avformat_alloc_context)                                                                                          \
    F(avformat_alloc_output_context2)                                                                                  \
    F(avformat_close_input)                                                                                            \
    F(avformat_find_stream_info)                                                                                       \
    F(avformat_free_context)                                                                                           \
    F(avformat_new_stream)                                                                                             \
    F(avformat_open_input)                                                                                             \
    F(avformat_query_codec)                                                                                            \
    F(avformat_write_header)                                                                                           \
    F(avio_closep)                                                                                                     \
    F(avio_flush)                                                                                                      \
    F(avio_open2)                                                                                                      \
    F(sws_freeContext)                                                                                                 \
    F(sws_getCachedContext)                                                                                            \
    F(sws_getColorspaceDetails)                                                                                        \
    F(sws_scale)                                                                                                       \
    F(sws_setColorspaceDetails)                                                                                        \
    F(swr_alloc_set_opts2)                                                                                             \
    F(swr_convert)                                                                                                     \
    F(swr_free)                                                                                                        \
    F(swr_get_out_samples)                                                                                             \
    F(swr_init)

namespace {

// The # operator turns each list entry into a string, so the table holds the symbol names that
// dlsym is asked for, in list order. Entry 0 is "av_audio_fifo_alloc" and entry 2 is
// "av_audio_fifo_read"; the slots and the stubs use the same positions, so all three must keep
// coming from this one list.
#define TOVI_FFMPEG_NAME(name) #name,
constexpr const char *functionNames[] = {TOVI_FFMPEG_FUNCTIONS(TOVI_FFMPEG_NAME)};
#undef TOVI_FFMPEG_NAME
// Taken from the table and not written by hand, so that the slot array and the loops in load grow
// with the list.
constexpr std::size_t functionCount = std::size(functionNames);

// The libraries' file names, from the build (TOVI_FFMPEG_SONAMES).
constexpr const char *libraryNames[] = {TOVI_FFMPEG_SONAMES};

// The outcome of the one load attempt. It is written only inside the call_once in load, and
// callers get it as const, so it can be read without a lock once load has returned.
struct Loaded
{
    bool ok = false;
    // Zero-filled, so it is an empty string until a failure is written. snprintf cuts a longer
    // message to 511 characters and its terminating zero, and a fixed array means the failure path
    // needs no allocation for it.
    std::array<char, 512> problem{};
};

} // namespace

extern "C" {
// Read by the stubs below: zero until the libraries are open.
__attribute__((visibility("hidden"))) void *tovi_ffmpeg_slots[functionCount];
// C linkage gives this the plain symbol name that the assembly calls, and the definition further
// down takes its linkage from this declaration. Hidden visibility keeps the call inside this
// module; the same holds for the slot array, which the stubs address relative to rip.
__attribute__((visibility("hidden"))) void tovi_ffmpeg_bind();
}

namespace {

// Works in three passes: open every library, find every function, then fill the slots. The first
// two write addresses only to local arrays, so a failure in either leaves all slots zero. The
// lambda returns normally on failure, which counts as done for call_once, so there is no second
// attempt and later callers get the same stored problem.
const Loaded &load()
{
    static Loaded loaded;
    static std::once_flag once;
    // Several threads may make their first FFmpeg call together. One runs the lambda and the
    // others wait here until it ends, so they find either filled slots or a written problem.
    std::call_once(once, [] {
        std::array<void *, std::size(libraryNames)> handles{};
        for (std::size_t i = 0; i < handles.size(); ++i) {
            // RTLD_NOW resolves the library's own references at once, so a missing symbol shows up
            // here and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the
            // global lookup scope, which is why the functions are searched through the handles
            // below.
            handles[i] = ::dlopen(libraryNames[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles[i]) {
                // dlerror describes the latest failure and its text may be overwritten by a later
                // dl call, so it is copied straight away.
                std::snprintf(loaded.problem.data(), loaded.problem.size(), "%s", ::dlerror());
                return;
            }
        }
        // Holds the addresses until the set is complete. The slots are then written one at a time
        // with release stores, while other threads may already be calling stubs: a stub tests only
        // its own slot, so it either sees a usable address or goes through tovi_ffmpeg_bind, where
        // call_once makes it wait for the rest.
        std::array<void *, functionCount> found{};
        for (std::size_t f = 0; f < functionCount; ++f) {
            for (void *handle : handles) {
                // The libraries are tried in the order of libraryNames and the first match ends
                // the search. The assignment inside the condition keeps the address, or null when
                // the last library lacks the name as well.
                if ((found[f] = ::dlsym(handle, functionNames[f])))
                    break;
            }
            if (!found[f]) {
                std::snprintf(loaded.problem.data(), loaded.problem.size(), "%s is missing", functionNames[f]);
                return;
            }
        }
        // The libraries stay open for the life of the process.
        for (std::size_t f = 0; f < functionCount; ++f)
            __atomic_store_n(&tovi_ffmpeg_slots[f], found[f], __ATOMIC_RELEASE);
        loaded.ok = true;
    });
    return loaded;
}

} // namespace

// Reached from a stub whose slot is still empty, with the caller's arguments
// saved around it.
void tovi_ffmpeg_bind()
{
    // On success this returns to the assembly with the slots filled, as load either ran here or
    // had already ended in another thread. On failure there is no address to jump to and no result
    // that would suit each function's return type, so the process prints the problem and aborts.
    // Calling loadLibraries before the first FFmpeg call gives the same problem as text without
    // reaching this.
    const Loaded &loaded = load();
    if (!loaded.ok) {
        std::fprintf(stderr, "toviconvert: the FFmpeg libraries could not be loaded: %s\n", loaded.problem.data());
        std::abort();
    }
}

// The stubs. A stub jumps through its slot when it is filled; otherwise it
// keeps its index in r11 and goes to tovi_ffmpeg_resolve, which saves the
// argument registers (rdi, rsi, rdx, rcx, r8, r9, al for variadic calls and
// xmm0-7), binds every slot, restores them and jumps on. \@ counts the macro's
// expansions, which is the function's index in the list.
#define TOVI_FFMPEG_STUB(name) "tovi_ffmpeg_stub " #name "\n"
// Resolve is entered by a jump, so the caller's return address is still on top of the stack. Nine
// pushes of 8 bytes, the 128 bytes for xmm0-7 and that return address make 208, a multiple of 16,
// which is the alignment the System V ABI wants at the call. The pops must mirror the pushes;
// afterwards the stack is as the caller left it, so the real function returns straight to the
// caller. Writing r11d clears the upper half of r11, and index 2 then reads the slot at byte
// offset 16.
asm(R"(
    .text
    .p2align 4
    .type tovi_ffmpeg_resolve, @function
tovi_ffmpeg_resolve:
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
    subq $128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    call tovi_ffmpeg_bind
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $128, %rsp
    popq %r11
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    leaq tovi_ffmpeg_slots(%rip), %r10
    jmpq *(%r10,%r11,8)
    .size tovi_ffmpeg_resolve, .-tovi_ffmpeg_resolve

    .macro tovi_ffmpeg_stub name
    .globl \name
    .hidden \name
    .type \name, @function
    .p2align 4
\name:
    movq tovi_ffmpeg_slots+8*\@(%rip), %r11
    testq %r11, %r11
    jz 1f
    jmpq *%r11
1:
    movl $\@, %r11d
    jmp tovi_ffmpeg_resolve
    .size \name, .-\name
    .endm
)" TOVI_FFMPEG_FUNCTIONS(TOVI_FFMPEG_STUB) R"(
    .purgem tovi_ffmpeg_stub
)");
#undef TOVI_FFMPEG_STUB

namespace tovi::ffmpeg {

// Runs the load now if nothing has needed it yet, otherwise only reads the stored outcome, so it
// may be called repeatedly and from more than one thread. An empty optional means every slot is
// filled and the stubs will jump directly.
std::optional<QString> loadLibraries()
{
    const Loaded &loaded = load();
    if (loaded.ok)
        return std::nullopt;
    return QString::fromLocal8Bit(loaded.problem.data());
}

} // namespace tovi::ffmpeg

#else

namespace tovi::ffmpeg {

// Keeps the signature of the loading variant, so callers need no condition of their own. No
// libraries are opened here, and so there is no problem to report.
std::optional<QString> loadLibraries()
{
    return std::nullopt;
}

} // namespace tovi::ffmpeg

#endif
