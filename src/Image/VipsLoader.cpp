/*
 * Lets the image code reach libvips in one of two ways, chosen by TOVI_VIPS_LAZY when the program
 * is built. In the lazy build each listed function gets a stub, and the assembler block supplies
 * the data symbols that a function stub cannot stand in for. In the other build the linker
 * resolves the same names, so neither the list nor the block is compiled. Both branches declare a
 * library group called vips, which loadLibraries() opens the same way in either case.
 * VipsSupport::start() calls it before its first libvips call, so that a library that cannot be
 * opened becomes a ConversionError there.
 */
#include "Image/VipsSupport.h"

#include "Foundation/LazyLibraries.h"
#include "VipsLoading.h"

#ifdef TOVI_VIPS_LAZY

// The functions of libvips, libvips-cpp (by their mangled names) and GModule
// that the image code calls, each a stub that opens the libraries on the first
// call. A function the image code starts to call is added here (the link names
// it when it is missing).
#define TOVI_VIPS_FUNCTIONS(F)                                                                                         \
    F(_ZN4vips6VImage13new_from_fileEPKcPNS_7VOptionE)                                                                 \
    F(_ZN4vips6VImage15new_from_bufferEPKvmPKcPNS_7VOptionE)                                                           \
    F(_ZN4vips6VImage15new_from_sourceENS_7VSourceEPKcPNS_7VOptionE)                                                   \
    F(_ZN4vips6VImage9arrayjoinESt6vectorIS0_SaIS0_EEPNS_7VOptionE)                                                    \
    F(_ZN4vips6VImage5blackEiiPNS_7VOptionE)                                                                           \
    F(_ZN4vips6VImage9thumbnailEPKciPNS_7VOptionE)                                                                     \
    F(_ZN4vips6VImage16thumbnail_sourceENS_7VSourceEiPNS_7VOptionE)                                                    \
    F(_ZN4vips7VOption3setEPKcS2_)                                                                                     \
    F(_ZN4vips7VOption3setEPKcSt6vectorIdSaIdEE)                                                                       \
    F(_ZN4vips7VOption3setEPKcb)                                                                                       \
    F(_ZN4vips7VOption3setEPKcd)                                                                                       \
    F(_ZN4vips7VOption3setEPKci)                                                                                       \
    F(_ZN4vips7VOptionD0Ev)                                                                                            \
    F(_ZN4vips7VOptionD1Ev)                                                                                            \
    F(_ZN4vips7VSource13new_from_fileEPKc)                                                                             \
    F(_ZN4vips7VSource19new_from_descriptorEi)                                                                         \
    F(_ZN4vips7VTarget17new_to_descriptorEi)                                                                           \
    F(_ZNK4vips6VImage11colourspaceE18VipsInterpretationPNS_7VOptionE)                                                 \
    F(_ZNK4vips6VImage11premultiplyEPNS_7VOptionE)                                                                     \
    F(_ZNK4vips6VImage12extract_areaEiiiiPNS_7VOptionE)                                                                \
    F(_ZNK4vips6VImage12extract_bandEiPNS_7VOptionE)                                                                   \
    F(_ZNK4vips6VImage13icc_transformEPKcPNS_7VOptionE)                                                                \
    F(_ZNK4vips6VImage13unpremultiplyEPNS_7VOptionE)                                                                   \
    F(_ZNK4vips6VImage14gifsave_bufferEPNS_7VOptionE)                                                                  \
    F(_ZNK4vips6VImage14gifsave_targetENS_7VTargetEPNS_7VOptionE)                                                      \
    F(_ZNK4vips6VImage14pngsave_bufferEPNS_7VOptionE)                                                                  \
    F(_ZNK4vips6VImage14pngsave_targetENS_7VTargetEPNS_7VOptionE)                                                      \
    F(_ZNK4vips6VImage15jpegsave_bufferEPNS_7VOptionE)                                                                 \
    F(_ZNK4vips6VImage15jpegsave_targetENS_7VTargetEPNS_7VOptionE)                                                     \
    F(_ZNK4vips6VImage15thumbnail_imageEiPNS_7VOptionE)                                                                \
    F(_ZNK4vips6VImage15tiffsave_bufferEPNS_7VOptionE)                                                                 \
    F(_ZNK4vips6VImage15tiffsave_targetENS_7VTargetEPNS_7VOptionE)                                                     \
    F(_ZNK4vips6VImage3avgEPNS_7VOptionE)                                                                              \
    F(_ZNK4vips6VImage3minEPNS_7VOptionE)                                                                              \
    F(_ZNK4vips6VImage4castE14VipsBandFormatPNS_7VOptionE)                                                             \
    F(_ZNK4vips6VImage4copyEPNS_7VOptionE)                                                                             \
    F(_ZNK4vips6VImage5embedEiiiiPNS_7VOptionE)                                                                        \
    F(_ZNK4vips6VImage6resizeEdPNS_7VOptionE)                                                                          \
    F(_ZNK4vips6VImage7autorotEPNS_7VOptionE)                                                                          \
    F(_ZNK4vips6VImage7flattenEPNS_7VOptionE)                                                                          \
    F(g_module_open)                                                                                                   \
    F(vips_area_get_data)                                                                                              \
    F(vips_area_unref)                                                                                                 \
    F(vips_block_untrusted_set)                                                                                        \
    F(vips_cache_set_max)                                                                                              \
    F(vips_concurrency_set)                                                                                            \
    F(vips_error)                                                                                                      \
    F(vips_error_buffer)                                                                                               \
    F(vips_error_clear)                                                                                                \
    F(vips_format_sizeof_unsafe)                                                                                       \
    F(vips_image_copy_memory)                                                                                          \
    F(vips_image_get)                                                                                                  \
    F(vips_image_get_bands)                                                                                            \
    F(vips_image_get_blob)                                                                                             \
    F(vips_image_get_fields)                                                                                           \
    F(vips_image_get_format)                                                                                           \
    F(vips_image_get_height)                                                                                           \
    F(vips_image_get_int)                                                                                              \
    F(vips_image_get_interpretation)                                                                                   \
    F(vips_image_get_orientation)                                                                                      \
    F(vips_image_get_string)                                                                                           \
    F(vips_image_get_typeof)                                                                                           \
    F(vips_image_get_width)                                                                                            \
    F(vips_image_get_xres)                                                                                             \
    F(vips_image_get_yres)                                                                                             \
    F(vips_image_hasalpha)                                                                                             \
    F(vips_image_init_fields)                                                                                          \
    F(vips_image_new_from_memory)                                                                                      \
    F(vips_image_new_memory)                                                                                           \
    F(vips_image_remove)                                                                                               \
    F(vips_image_set)                                                                                                  \
    F(vips_image_set_blob)                                                                                             \
    F(vips_image_set_int)                                                                                              \
    F(vips_image_set_kill)                                                                                             \
    F(vips_image_set_progress)                                                                                         \
    F(vips_image_set_string)                                                                                           \
    F(vips_image_write_prepare)                                                                                        \
    F(vips_image_write_to_memory)                                                                                      \
    F(vips_init)                                                                                                       \
    F(vips_object_get_type)                                                                                            \
    F(vips_sink_disc)                                                                                                  \
    F(vips_version)

// The list is handed over by name, and F is applied to each entry. Mangled names carry the
// parameter types, so each overload needs its own entry: VOption::set with an int is the one
// ending in EPKci, with a double EPKcd. Calls hidden in macros and inline methods count too:
// VIPS_INIT ends in vips_init, and VImage::bands() in vips_image_get_bands. The D1 and D0
// destructors must stay listed, because the vtable below names them. An object's vtable pointer
// skips the first two words (16 bytes), so D1 is slot 0 and D0, which a delete calls, is slot 1.
TOVI_LAZY_LIBRARIES(vips, "image (libvips)", TOVI_VIPS_FUNCTIONS, TOVI_VIPS_SONAMES);

// vips::VOption's inline constructor stores its vtable, the one data symbol of
// libvips-cpp the image code reaches (with its type information, which the
// sanitizers' checks read). These copies serve the options the image code
// makes: the destructors are the stubs above (the library deletes the options
// after a call). Options the library makes keep the library's vtable; type
// information compares by name, so both are one type.
asm(R"(
    .section .data.rel.ro,"aw"
    .p2align 3
    .globl _ZTVN4vips7VOptionE
    .hidden _ZTVN4vips7VOptionE
    .type _ZTVN4vips7VOptionE, @object
_ZTVN4vips7VOptionE:
    .quad 0
    .quad _ZTIN4vips7VOptionE
    .quad _ZN4vips7VOptionD1Ev
    .quad _ZN4vips7VOptionD0Ev
    .size _ZTVN4vips7VOptionE, .-_ZTVN4vips7VOptionE
    .p2align 3
    .globl _ZTIN4vips7VOptionE
    .hidden _ZTIN4vips7VOptionE
    .type _ZTIN4vips7VOptionE, @object
_ZTIN4vips7VOptionE:
    .quad _ZTVN10__cxxabiv117__class_type_infoE+16
    .quad _ZTSN4vips7VOptionE
    .size _ZTIN4vips7VOptionE, .-_ZTIN4vips7VOptionE
    .section .rodata
    .globl _ZTSN4vips7VOptionE
    .hidden _ZTSN4vips7VOptionE
    .type _ZTSN4vips7VOptionE, @object
_ZTSN4vips7VOptionE:
    .asciz "N4vips7VOptionE"
    .size _ZTSN4vips7VOptionE, .-_ZTSN4vips7VOptionE
    .text
)");

#else

// Only the group's name is needed here, since ordinary linking finds the functions as well as
// VOption's vtable and type information. The copies in the assembler block belong to the lazy
// branch alone. The declaration keeps TOVI_LAZY_GROUP(vips) below valid, so loadLibraries() needs
// no #ifdef of its own. As the function list is not compiled in this build, a function missing
// from it goes unnoticed here and shows up only when the lazy build is linked.
TOVI_LINKED_LIBRARIES(vips)

#endif

namespace tovi::VipsSupport {

// An empty optional means success and a string means failure, the reverse of a bool result:
// start() throws when `if (loadLibraries())` is true. Even an empty QString would therefore count
// as a failure, so success has to be std::nullopt. start() drops the text and throws its own
// translated message, so the complaint reaches only those who call this function directly. That
// throw leaves start()'s std::call_once unfinished, so the next start() comes through here again
// instead of going on without the libraries.
std::optional<QString> loadLibraries()
{
    // The group name must match the one given to TOVI_LAZY_LIBRARIES and TOVI_LINKED_LIBRARIES
    // above, so a rename has to change all three places. The result is passed on as it is, with
    // nothing cached or locked here. The header's promise that any thread may call this therefore
    // rests on lazy::open itself: the std::call_once in start() covers only the calls made through
    // start(), not a direct one made at the same time. Opening the group does not initialise
    // libvips either; vips_init and the settings that follow it remain start()'s work.
    return lazy::open(TOVI_LAZY_GROUP(vips));
}

} // namespace tovi::VipsSupport
