#include "Image/CleanCopy.h"
#include "Image/ImagePropertyDictionary.h"
#include "Image/JpegFrame.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The JPEG segment and PNG chunk walks of the metadata cleaner: never past
// the input, and whatever they give back is a walk they accept again with
// the same frame (so a copy keeps the picture it was made from); the
// reading of a file's bytes that judges the copies reads both safely.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int orientation = size > 0 ? int(data[size - 1] % 10) : 1;
    tovi::ImagePropertyDictionary::fromBytes(bytes);
    if (const auto copy = tovi::CleanCopy::jpeg(bytes, orientation)) {
        tovi::ImagePropertyDictionary::fromBytes(*copy);
        const auto again = tovi::CleanCopy::jpeg(*copy, orientation);
        if (!again || *again != *copy)
            std::abort();
        const auto before = tovi::JpegFrame::read(bytes);
        const auto after = tovi::JpegFrame::read(*copy);
        if (before && after && (before->width != after->width || before->height != after->height))
            std::abort();
    }
    if (const auto copy = tovi::CleanCopy::png(bytes, orientation)) {
        const auto again = tovi::CleanCopy::png(*copy, orientation);
        if (!again || *again != *copy)
            std::abort();
    }
    return 0;
}
