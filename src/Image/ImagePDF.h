#pragma once

#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

namespace tovi {

// One-page PDFs of a picture, written here: the page measures the pixels at
// the picture's resolution (72 / dpi points a pixel), the picture fills it.
namespace ImagePDF {

// The page in points: pixel size × 72 / dpi; a missing or non-finite
// resolution counts as 72, one of 1 or less as 1. The height takes
// verticalDpi when there is one.
QSizeF pageSize(int pixelWidth, int pixelHeight, std::optional<double> dpi,
                std::optional<double> verticalDpi = std::nullopt);

// The PDF's bytes. A JPEG source that needs no turning goes in as it is
// (DCTDecode); other pictures as 8-bit sRGB, deflated, with a soft mask for
// alpha. Throws Cancelled, EditableImageError::unwritable(reportedAs).
QByteArray make(const EditableImage &image, const QString &reportedAs, const CancelToken &cancel = {},
                const Progress &progress = {});

// make(), written at `destination` or the next numbered name; returns the
// path written. Also throws SaveError.
QString write(const EditableImage &image, const QString &destination, const CancelToken &cancel = {},
              const Progress &progress = {});

} // namespace ImagePDF
} // namespace tovi
