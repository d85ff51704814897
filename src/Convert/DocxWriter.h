#pragma once

#include "Foundation/Work.h"
#include "Image/EditableImage.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace tovi {

// Word documents whose pages are pictures: one centred PNG picture per page,
// pages separated by page breaks, on US Letter with 0.75-inch margins. For
// sources with no text to give (scanned PDF pages, single pictures).
namespace DocxWriter {

// Writes the document at `destination`, or at the next numbered name when it
// is taken (never replacing a file), and returns the path written. Each page
// is saved as PNG as soon as it is made and copied from that file into the
// package being written, so no page is held once saved. Throws SaveError (destination refused, write failed), Cancelled
// (checked between pages), EditableImageError::unwritable(destination) when
// a page cannot be encoded or the package cannot be made; nothing is left
// behind.
QString write(const QList<ImagePixels> &pages, const QString &destination, const CancelToken &cancel = {},
              const Progress &progress = {});

// The same with pages made one at a time by `page(index)` (index 0 to
// count - 1), for callers that render them.
QString write(int count, const std::function<ImagePixels(int index)> &page, const QString &destination,
              const CancelToken &cancel = {}, const Progress &progress = {});

// Size in EMU of a w × h pixel picture: 96 pixels per inch, shrunk to fit
// 7 × 9.5 inches keeping its proportions, each side cut toward zero.
std::pair<qint64, qint64> pictureSize(int width, int height);

// The picture paragraph of image `number` (1-based) with its size in EMU.
QString picture(int number, qint64 cx, qint64 cy);

} // namespace DocxWriter
} // namespace tovi
