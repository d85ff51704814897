#pragma once

#include "Foundation/Work.h"

#include <QString>
#include <QStringList>

namespace tovi {

// Word documents to PDF files that look like the document's pages, through
// LibreOffice's PDF export (one run, bounded by LibreOffice::stepLimit).
namespace WordConversion {

// The source extensions that take this way to PDF: "docx" and "doc".
const QStringList &extensions();

// Whether the path's extension (any case) is one of extensions().
bool handles(const QString &path);

// Writes the PDF and publishes it at `destination` (numbered when taken).
// Returns the published path. Throws what LibreOffice::convert throws.
QString pdf(const QString &source, const QString &destination, const CancelToken &cancel);

} // namespace WordConversion
} // namespace tovi
