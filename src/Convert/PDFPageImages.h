#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

#include <QString>
#include <QStringList>

namespace tovi {

class PopplerDocument;

// Pictures of PDF pages: one image file per page, or a DOCX of page pictures.
namespace PDFPageImages {

// Bytes of page pictures held at once by write(), from rendering to
// publication; a single page larger than this is made alone.
inline constexpr qint64 memoryBudget = 256LL * 1024 * 1024;

// Renders every page at PDFConversion::imageDpi and writes it as png or jpg
// next to `naming` ("<name> <pageLabel> <n>", or "<name>" for a one-page
// document), publishing in page order. Pages render and encode on several
// threads (one document each) within memoryBudget, so memory does not grow
// with the page count. A page that gives no picture is skipped. Returns the
// paths written. A failing page ends the call after the pages before it were
// published; a cancel stops at the next page and publishes nothing more
// (SavedBeforeCancel names the pages published before it).
QStringList write(const QString &source, const PopplerDocument &document, OutputFormat target, const QString &naming,
                  const QString &pageLabel, double quality, const Progress &progress, const CancelToken &cancel);

// A DOCX with one centred picture per page, rendered at
// PDFConversion::docxImageDpi, published at `destination` (numbered when
// taken). Pages are encoded as they are rendered; only their PNGs are held.
QString docx(const QString &source, const QString &destination, const CancelToken &cancel);

} // namespace PDFPageImages
} // namespace tovi
