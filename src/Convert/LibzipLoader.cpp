#include "Convert/ArchiveLibraries.h"

#include "Foundation/ConversionError.h"
#include "Foundation/LazyLibraries.h"
#include "Foundation/Localized.h"
#include "LibzipLoading.h"

#ifdef TOVI_LIBZIP_LAZY

// The functions of libzip that reading a package entry calls (and the tests
// that make zip files), each a stub that opens the library on the first call.
// A function the code starts to call is added here (the link names it when it
// is missing).
#define TOVI_LIBZIP_FUNCTIONS(F)                                                                                       \
    F(zip_close)                                                                                                       \
    F(zip_discard)                                                                                                     \
    F(zip_fclose)                                                                                                      \
    F(zip_file_add)                                                                                                    \
    F(zip_fopen_index)                                                                                                 \
    F(zip_fread)                                                                                                       \
    F(zip_name_locate)                                                                                                 \
    F(zip_open)                                                                                                        \
    F(zip_source_buffer)                                                                                               \
    F(zip_stat_index)                                                                                                  \
    F(zip_stat_init)

TOVI_LAZY_LIBRARIES(libzip, "zip (libzip)", TOVI_LIBZIP_FUNCTIONS, TOVI_LIBZIP_SONAMES);

#else

TOVI_LINKED_LIBRARIES(libzip)

#endif

namespace tovi::ArchiveLibraries {

void openLibzip()
{
    if (lazy::open(TOVI_LAZY_GROUP(libzip)))
        throw ConversionError::failed(tr("The zip library (libzip) couldn’t be loaded."));
}

} // namespace tovi::ArchiveLibraries
