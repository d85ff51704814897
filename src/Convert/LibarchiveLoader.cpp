/*
 * Binds the program to libarchive in one of two ways, chosen when it is compiled, and gives
 * callers one function that makes sure the library is there. With TOVI_LIBARCHIVE_LAZY defined,
 * the function list and the library names are registered as a group called libarchive, and the
 * library is opened at run time. Without it, the same group name is declared for a library that is
 * linked in. openLibarchive refers only to that group name, so it reads the same in both builds
 * and turns a failed open into a ConversionError.
 */
#include "Convert/ArchiveLibraries.h"

#include "Foundation/ConversionError.h"
#include "Foundation/LazyLibraries.h"
#include "Foundation/Localized.h"
#include "LibarchiveLoading.h"

#ifdef TOVI_LIBARCHIVE_LAZY

// The functions of libarchive that extraction calls, each a stub that opens
// the library on the first call. A function it starts to call is added here
// (the link names it when it is missing).
#define TOVI_LIBARCHIVE_FUNCTIONS(F)                                                                                   \
    F(archive_bzlib_version)                                                                                           \
    F(archive_entry_copy_hardlink)                                                                                     \
    F(archive_entry_copy_pathname)                                                                                     \
    F(archive_entry_filetype)                                                                                          \
    F(archive_entry_hardlink)                                                                                          \
    F(archive_entry_is_encrypted)                                                                                      \
    F(archive_entry_pathname)                                                                                          \
    F(archive_entry_perm)                                                                                              \
    F(archive_entry_set_perm)                                                                                          \
    F(archive_entry_size)                                                                                              \
    F(archive_errno)                                                                                                   \
    F(archive_error_string)                                                                                            \
    F(archive_filter_bytes)                                                                                            \
    F(archive_filter_code)                                                                                             \
    F(archive_format)                                                                                                  \
    F(archive_liblz4_version)                                                                                          \
    F(archive_liblzma_version)                                                                                         \
    F(archive_libzstd_version)                                                                                         \
    F(archive_read_data_block)                                                                                         \
    F(archive_read_free)                                                                                               \
    F(archive_read_new)                                                                                                \
    F(archive_read_next_header)                                                                                        \
    F(archive_read_open_fd)                                                                                            \
    F(archive_read_support_filter_bzip2)                                                                               \
    F(archive_read_support_filter_compress)                                                                            \
    F(archive_read_support_filter_gzip)                                                                                \
    F(archive_read_support_filter_lz4)                                                                                 \
    F(archive_read_support_filter_lzip)                                                                                \
    F(archive_read_support_filter_lzma)                                                                                \
    F(archive_read_support_filter_xz)                                                                                  \
    F(archive_read_support_filter_zstd)                                                                                \
    F(archive_read_support_format_7zip)                                                                                \
    F(archive_read_support_format_ar)                                                                                  \
    F(archive_read_support_format_cab)                                                                                 \
    F(archive_read_support_format_cpio)                                                                                \
    F(archive_read_support_format_empty)                                                                               \
    F(archive_read_support_format_iso9660)                                                                             \
    F(archive_read_support_format_lha)                                                                                 \
    F(archive_read_support_format_rar)                                                                                 \
    F(archive_read_support_format_rar5)                                                                                \
    F(archive_read_support_format_raw)                                                                                 \
    F(archive_read_support_format_tar)                                                                                 \
    F(archive_read_support_format_xar)                                                                                 \
    F(archive_read_support_format_zip)                                                                                 \
    F(archive_write_close)                                                                                             \
    F(archive_write_data_block)                                                                                        \
    F(archive_write_disk_new)                                                                                          \
    F(archive_write_disk_set_options)                                                                                  \
    F(archive_write_finish_entry)                                                                                      \
    F(archive_write_free)                                                                                              \
    F(archive_write_header)                                                                                            \
    F(archive_zlib_version)

// The list is passed by name, without arguments, so that the macro receiving it can apply an F of
// its own to each entry. The entries hold names only, no signatures. Filters and formats are
// registered one by one through the archive_read_support functions listed, not through
// libarchive's calls that enable all of them, so reading one more kind of archive needs its own
// entry as well as the call. The group name given here, libarchive, is the one openLibarchive
// uses, so the two must change together.
TOVI_LAZY_LIBRARIES(libarchive, "archive (libarchive)", TOVI_LIBARCHIVE_FUNCTIONS, TOVI_LIBARCHIVE_SONAMES);

#else

// The linked build needs neither the function list nor the library names, because the linker
// resolves the calls itself. The group is still declared, under the same name as in the lazy
// build, so that TOVI_LAZY_GROUP(libarchive) below has something to refer to and openLibarchive
// needs no conditional code of its own.
TOVI_LINKED_LIBRARIES(libarchive)

#endif

namespace tovi::ArchiveLibraries {

// Gives extraction a point at which a library that can't be loaded shows up as an ordinary
// conversion error. Call it before the first libarchive function: those are C functions that
// report through return codes and archive_errno, which needs an archive object that only the
// library itself can create. It returns nothing, so coming back without an exception is the sign
// of success.
void openLibarchive()
{
    // A result that tests true means the library could not be opened, the reverse of what the name
    // suggests, so the condition must not be negated. The result serves only as this test: the
    // message shown is a fixed, localized sentence and carries no detail of why the open failed.
    if (lazy::open(TOVI_LAZY_GROUP(libarchive)))
        throw ConversionError::failed(tr("The archive library (libarchive) couldn’t be loaded."));
}

} // namespace tovi::ArchiveLibraries
