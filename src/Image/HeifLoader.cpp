/*
 * Gives the HEIF writer its libheif in one of two ways, chosen at build time. With TOVI_HEIF_LAZY
 * the listed functions become stubs and the library is opened while the program runs; otherwise
 * the program is linked to it. Both branches set up a group called heif, which loadLibrary() opens
 * without knowing its kind. The writer calls loadLibrary() ahead of its libheif calls, so a
 * library that cannot be opened ends in a reported error.
 */
#include "Image/HeifWriting.h"

#include "Foundation/LazyLibraries.h"
#include "HeifLoading.h"

#ifdef TOVI_HEIF_LAZY

// The functions of libheif that the HEIF writer calls, each a stub that opens
// libheif (and with it its HEVC and AV1 codecs) on the first call. A function
// the writer starts to call is added here (the link names it when it is missing).
#define TOVI_HEIF_FUNCTIONS(F)                                                                                         \
    F(heif_context_add_XMP_metadata)                                                                                   \
    F(heif_context_add_exif_metadata)                                                                                  \
    F(heif_context_alloc)                                                                                              \
    F(heif_context_encode_image)                                                                                       \
    F(heif_context_free)                                                                                               \
    F(heif_context_get_encoder_for_format)                                                                             \
    F(heif_context_write)                                                                                              \
    F(heif_encoder_release)                                                                                            \
    F(heif_encoder_set_lossless)                                                                                       \
    F(heif_encoder_set_lossy_quality)                                                                                  \
    F(heif_encoder_set_parameter)                                                                                      \
    F(heif_encoder_set_parameter_integer)                                                                              \
    F(heif_encoder_set_parameter_string)                                                                               \
    F(heif_encoding_options_alloc)                                                                                     \
    F(heif_encoding_options_free)                                                                                      \
    F(heif_have_encoder_for_format)                                                                                    \
    F(heif_image_add_plane)                                                                                            \
    F(heif_image_create)                                                                                               \
    F(heif_image_get_plane)                                                                                            \
    F(heif_image_handle_release)                                                                                       \
    F(heif_image_release)                                                                                              \
    F(heif_image_set_raw_color_profile)

// The group name has to match the one given to TOVI_LAZY_GROUP in loadLibrary().
TOVI_LAZY_LIBRARIES(heif, "HEIF (libheif)", TOVI_HEIF_FUNCTIONS, TOVI_HEIF_SONAMES);

#else

// The same group name without a function list, so that loadLibrary() compiles unchanged in a
// linked build.
TOVI_LINKED_LIBRARIES(heif)

#endif

namespace tovi::HeifWriting {

// An empty result means success: start() in the writer takes a value as failure and throws
// ConversionError. available() and encode() both go through start(), so this runs again on each of
// their calls, also when the group is already open.
std::optional<QString> loadLibrary()
{
    return lazy::open(TOVI_LAZY_GROUP(heif));
}

} // namespace tovi::HeifWriting
