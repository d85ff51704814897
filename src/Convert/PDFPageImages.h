#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

#include <QString>
#include <QStringList>

namespace tovi {

class PopplerDocument;

// Pictures of PDF pages: one image file per page, or a DOCX of page pictures.
namespace PDFPageImages {

// Renders every page at PDFConversion::imageDpi and writes it as png or jpg
// next to `naming` ("<name> <pageLabel> <n>", or "<name>" for a one-page
// document), in page order. Pages render on several threads (one document
// each); at most a few pages are held at once, so memory does not grow with
// the page count. Returns the paths written. A failing page ends the call
// after the pages before it were published; a cancel stops at the next page.
QStringList write(const QString &source, const PopplerDocument &document, OutputFormat target, const QString &naming,
                  const QString &pageLabel, double quality, const Progress &progress, const CancelToken &cancel);

// A DOCX with one centred picture per page, rendered at
// PDFConversion::docxImageDpi, published at `destination`.
QString docx(const QString &source, const QString &naming, const QString &destination, const CancelToken &cancel);

} // namespace PDFPageImages
} // namespace tovi
