/*
 * Makes libjpeg available to the recoder in one of two ways, chosen at build time by
 * TOVI_JPEG_LAZY: through stubs that open the library on the first call, or linked directly. Both
 * branches declare a group under the same name, and the one function here opens that group and
 * hands back the outcome. The recoder asks for it before its first libjpeg call and gives up on
 * the picture when it gets a value back.
 */
#include "Image/JpegRecoder.h"

#include "Foundation/LazyLibraries.h"
#include "JpegLoading.h"

#ifdef TOVI_JPEG_LAZY

// The functions of libjpeg the recoder and the turn call, each a stub that opens the
// library on the first call. A function the recoder starts to call is added
// here (the link names it when it is missing).
#define TOVI_JPEG_FUNCTIONS(F)                                                                                         \
    F(jpeg_CreateCompress)                                                                                             \
    F(jpeg_CreateDecompress)                                                                                           \
    F(jpeg_calc_output_dimensions)                                                                                     \
    F(jpeg_destroy_compress)                                                                                           \
    F(jpeg_destroy_decompress)                                                                                         \
    F(jpeg_finish_compress)                                                                                            \
    F(jpeg_finish_decompress)                                                                                          \
    F(jpeg_mem_dest)                                                                                                   \
    F(jpeg_mem_src)                                                                                                    \
    F(jpeg_read_header)                                                                                                \
    F(jpeg_read_scanlines)                                                                                             \
    F(jpeg_set_defaults)                                                                                               \
    F(jpeg_set_quality)                                                                                                \
    F(jpeg_start_compress)                                                                                             \
    F(jpeg_start_decompress)                                                                                           \
    F(jpeg_std_error)                                                                                                  \
    F(jpeg_write_coefficients)                                                                                         \
    F(jpeg_write_marker)                                                                                               \
    F(jpeg_write_scanlines)

// The list needs libjpeg's real function names, not the header's macros: jpeg_create_decompress in
// the recoder expands to jpeg_CreateDecompress, so that is the entry here.
TOVI_LAZY_LIBRARIES(jpeg, "JPEG (libjpeg)", TOVI_JPEG_FUNCTIONS, TOVI_JPEG_SONAMES);

#else

// Takes no function list, since TOVI_JPEG_FUNCTIONS is defined only in the lazy branch.
TOVI_LINKED_LIBRARIES(jpeg)

#endif

namespace tovi::JpegRecoder {

// An empty optional means success; perform() tests only whether there is a value, so even an empty
// string would count as failure. It has to come before JpegErrors::install, which already calls
// jpeg_std_error, one of the stubs.
std::optional<QString> loadLibraries()
{
    // Reached on each recode or encode whose arguments pass the size checks, not once per process.
    return lazy::open(TOVI_LAZY_GROUP(jpeg));
}

} // namespace tovi::JpegRecoder
