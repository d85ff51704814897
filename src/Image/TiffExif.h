#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

namespace tovi {

// EXIF for TIFF files libvips wrote (its TIFF saver keeps XMP, IPTC and the
// colour profile, not EXIF): the camera tags of an EXIF block become the
// file's EXIF and GPS directories, and its descriptive first-directory tags
// (make, model, dates, artist, copyright…) join the file's first directory.
// Nothing of the file is moved: the new directories go at its end and the
// header points at the new first directory.
namespace TiffExif {

struct Amendment
{
    // Where `bytes` go (the file's size, made even).
    quint32 appendAt = 0;
    QByteArray bytes;
    // The new offset of the first directory, for the header's bytes 4 to 7.
    quint32 firstDirectory = 0;
};

// Reads `length` bytes of the file at `offset` (fewer at its end).
using Reader = std::function<QByteArray(quint32 offset, int length)>;

// What to add to a classic TIFF of `fileSize` bytes for the EXIF block (with
// or without its "Exif\0\0" header). None when the file is no classic TIFF,
// the block cannot be read or holds nothing to add, or the file would pass
// 4 GB.
std::optional<Amendment> amendment(const Reader &read, quint64 fileSize, const QByteArray &exif);

// Applies the amendment to the file open for reading and writing on `fd`.
// False when nothing was added; throws nothing, sets errno on a failed write.
bool attach(int fd, const QByteArray &exif, bool *writeFailed);

} // namespace TiffExif
} // namespace tovi
