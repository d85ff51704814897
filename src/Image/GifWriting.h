#pragma once

#include "Foundation/Work.h"
#include "Image/VipsSupport.h"

#include <QByteArray>
#include <QString>

namespace tovi {

// Still GIFs, written here: a palette of at most 256 colours from
// libimagequant on a reduced copy of the picture, then a Floyd–Steinberg
// remap of every pixel through a cache of nearest colours, LZW-coded. Pixels
// with alpha below 128 share one transparent index.
namespace GifWriting {

// The file's bytes. Throws Cancelled, EditableImageError::unwritable(reportedAs)
// when the picture cannot be made or passes the format's 16-bit sizes.
QByteArray encode(const vips::VImage &image, const QString &reportedAs, const CancelToken &cancel,
                  const Progress &progress = {});

} // namespace GifWriting
} // namespace tovi
