#pragma once

#include <QByteArray>

#include <optional>

namespace tovi {

// Copies of an encoded picture without its descriptive metadata, the
// compressed pixels copied byte for byte: what stays is what decoding needs
// (and the colour profile); EXIF, XMP, IPTC, comments, maker segments,
// text chunks and anything after the picture go. When `orientation` is 2 to
// 8 the copy carries an EXIF block that states it and nothing else. None
// when the bytes are not such a file, are damaged, or hold something that
// cannot be copied safely.
namespace CleanCopy {

std::optional<QByteArray> jpeg(const QByteArray &source, int orientation);
std::optional<QByteArray> png(const QByteArray &source, int orientation);

// TIFF and WebP, through exiv2 (which keeps the directories' image structure).
std::optional<QByteArray> tiffOrWebP(const QByteArray &source, int orientation);

// A TIFF structure ("MM", big-endian) with one directory holding the
// orientation.
QByteArray orientationExif(int orientation);

} // namespace CleanCopy
} // namespace tovi
