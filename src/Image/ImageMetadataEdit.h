#pragma once

#include <QByteArray>

#include <optional>

namespace tovi {

// Small edits of stored metadata that need no metadata library: the
// orientation of pixels written upright.
namespace ImageMetadataEdit {

// The orientation IFD0 of an EXIF block states (1 to 8); none when it states
// none or the block cannot be read. The block is a TIFF structure, with or
// without the "Exif\0\0" header of JPEG files.
std::optional<int> exifOrientation(const QByteArray &exif);

// The EXIF block with IFD0's orientation set to 1, changed in place (same
// size); returned unchanged when it has no orientation or cannot be read.
QByteArray exifUpright(const QByteArray &exif);

// The XMP packet with every tiff:Orientation (attribute or element) set to 1.
QByteArray xmpUpright(const QByteArray &xmp);

// The TIFF structure of an EXIF block: without a leading "Exif\0\0".
QByteArray exifWithoutHeader(const QByteArray &exif);

} // namespace ImageMetadataEdit
} // namespace tovi
