#include "Image/ImageMetadataEdit.h"
#include "Image/ImagePropertyDictionary.h"
#include "Image/JpegFrame.h"
#include "Image/TiffExif.h"

#include <QByteArray>
#include <QStringBuilder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A little-endian TIFF of one 2 × 2 grey strip, as libvips lays one out.
QByteArray smallTiff()
{
    auto le = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
        return out;
    };
    QByteArray ifd = le(6, 2);
    auto tag = [&](int id, quint32 value) { ifd += le(quint32(id), 2) + le(3, 2) + le(1, 4) + le(value, 4); };
    tag(256, 2);
    tag(257, 2);
    tag(258, 8);
    tag(262, 1);
    tag(273, 8);
    tag(279, 4);
    ifd += le(0, 4);
    return QByteArray("II*\0", 4) + le(12, 4) + QByteArray(4, '\x80') + ifd;
}

// The amendment of `file` for `exif`: within the 32-bit offsets, pointing
// past the file's end.
void amend(const QByteArray &file, const QByteArray &exif)
{
    const tovi::TiffExif::Reader read = [&file](quint32 offset, int length) { return file.mid(offset, length); };
    const auto change = tovi::TiffExif::amendment(read, quint64(file.size()), exif);
    if (!change)
        return;
    if (change->appendAt != quint32(file.size()) || change->firstDirectory < change->appendAt
        || (change->firstDirectory & 1) != 0)
        std::abort();
}

} // namespace

// The EXIF orientation walk, the XMP orientation edit, the JPEG frame and
// EXIF readers, the EXIF directories added to TIFF files and the readers of
// EXIF comments and versions, each on the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    amend(smallTiff(), bytes);
    amend(bytes, bytes);
    const std::optional<int> before = tovi::ImageMetadataEdit::exifOrientation(bytes);
    const QByteArray upright = tovi::ImageMetadataEdit::exifUpright(bytes);
    if (upright.size() != bytes.size())
        std::abort();
    if (before && tovi::ImageMetadataEdit::exifOrientation(upright) != 1)
        std::abort();
    (void)tovi::ImageMetadataEdit::exifWithoutHeader(bytes);
    (void)tovi::ImageMetadataEdit::xmpUpright(bytes);
    (void)tovi::JpegFrame::read(bytes);
    // A comment's text ends at its first NUL; a version is four digits.
    for (const bool bigEndian : {false, true}) {
        const std::optional<QString> comment = tovi::ImagePropertyDictionary::commentText(bytes, bigEndian);
        if (comment && comment->contains(QChar(0)))
            std::abort();
    }
    if (const auto parts = tovi::ImagePropertyDictionary::versionParts(bytes); parts && bytes.size() != 4)
        std::abort();
    // The EXIF block found is a piece of the bytes that starts with its header.
    const QByteArray exif = tovi::JpegFrame::exif(bytes);
    if (!exif.isEmpty() && (!exif.startsWith(QByteArrayView("Exif\0\0", 6)) || !bytes.contains(exif)))
        std::abort();
    return 0;
}
