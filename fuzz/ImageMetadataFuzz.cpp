#include "Tools/ImageMetadataEdit.h"
#include "Tools/JpegFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The EXIF orientation walk, the XMP orientation edit and the JPEG frame
// reader, each on the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<int> before = tovi::ImageMetadataEdit::exifOrientation(bytes);
    const QByteArray upright = tovi::ImageMetadataEdit::exifUpright(bytes);
    if (upright.size() != bytes.size())
        std::abort();
    if (before && tovi::ImageMetadataEdit::exifOrientation(upright) != 1)
        std::abort();
    (void)tovi::ImageMetadataEdit::exifWithoutHeader(bytes);
    (void)tovi::ImageMetadataEdit::xmpUpright(bytes);
    (void)tovi::JpegFrame::read(bytes);
    return 0;
}
