#pragma once

#include "Foundation/Work.h"
#include "Image/VipsSupport.h"

#include <QByteArray>
#include <QString>

namespace tovi {

// Windows bitmaps, written here (libvips saves BMP only through ImageMagick,
// which it marks untrusted): 24-bit BGR, rows bottom-up and padded to four
// bytes, BITMAPINFOHEADER with the resolution in pixels per metre. Rows are
// placed at their offsets as the pixels are decoded, so a large picture is
// never held whole.
namespace BmpWriting {

// Header and pixel bytes of a w × h picture; none when the file would pass
// the format's 32-bit sizes.
std::optional<qint64> fileSize(int width, int height);

// Writes the picture to the open file descriptor (from offset 0). Throws
// Cancelled, SaveError::fromErrno (about `reportedAs`) when a write fails,
// EditableImageError::unwritable(reportedAs) when the picture cannot be made.
void write(const vips::VImage &image, int fd, const QString &reportedAs, const CancelToken &cancel,
           const Progress &progress = {});

// The file's bytes.
QByteArray encode(const vips::VImage &image, const QString &reportedAs, const CancelToken &cancel);

} // namespace BmpWriting
} // namespace tovi
