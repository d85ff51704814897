#include "Convert/IWorkFormat.h"
#include "Convert/ZipDirectory.h"
#include "MemoryFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const tovi::HeaderFile file = memoryFile(data, size);
    if (const std::optional<QStringList> names = tovi::ZipDirectory::entryNames(file))
        (void)tovi::IWorkPreview::find(*names);
    // The directory parser alone, with the input as a directory and a count from its first bytes.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int count = size >= 2 ? int(data[0]) | (int(data[1]) << 8) : 0;
    (void)tovi::ZipDirectory::entryNames(bytes, count);
    // Stored names, the Info-ZIP Unicode path field included, as extraction reads them.
    (void)tovi::ZipDirectory::storedNames(bytes, count);
    (void)tovi::ZipDirectory::storedNames(file);
    return 0;
}
