#pragma once

#include "Foundation/Work.h"

#include <QRectF>
#include <QString>

#include <vector>

namespace tovi {

// Where the pages of a PDF draw their pictures (image objects drawn by the
// page's own content), read with qpdf.
namespace PDFPictures {

// For each page, the boxes of its pictures in points from the top left of
// its crop box, in the order they are drawn; none for a page turned by its
// /Rotate entry, for pictures of less than 8 points a side and for any page
// of a file qpdf cannot read.
std::vector<std::vector<QRectF>> placements(const QString &path, const CancelToken &cancel = {});

} // namespace PDFPictures
} // namespace tovi
