/*
 * Feeds arbitrary bytes to the file type, kind, transport stream and extension readers. Their
 * results are not compared with anything, so an input fails by crashing, hanging or tripping a
 * sanitizer.
 */
#include "Foundation/ContentType.h"
#include "Foundation/FileKind.h"
#include "Foundation/FileSniffer.h"
#include "Foundation/MediaFormats.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<tovi::ContentType> type = tovi::FileSniffer::type(bytes.left(16)))
        (void)tovi::FileKinds::kind(*type);
    (void)tovi::MediaFormats::isTransportStreamHeader(bytes.left(189));
    (void)tovi::FileKinds::pathExtension(QString::fromUtf8(bytes));
    return 0;
}
