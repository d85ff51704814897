#pragma once

// qpdf for the PDF engine's own files: documents with warnings kept quiet,
// writing into a claimed partial file, and the errors qpdf throws turned into
// ours. Include only from src/PDF.

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>

namespace tovi::QpdfSupport {

// A new document without pages.
std::shared_ptr<QPDF> emptyDocument();

// A document read from bytes kept alive by the document; `description` names
// it in qpdf's messages. Throws PDFToolError::unreadable(reportedAs).
std::shared_ptr<QPDF> fromBytes(const QByteArray &bytes, const QString &reportedAs);

// Appends `page` (of another document `from`) to `to`, with its own copies of
// annotations and form fields; returns the page as it is in `to`.
QPDFPageObjectHelper appendForeignPage(QPDF &to, QPDF &from, QPDFPageObjectHelper page);

// The page's /Rotate brought into 0, 90, 180, 270 (inherited values count).
int pageRotation(QPDFPageObjectHelper page);

// The whole document as bytes (for estimates and overlays); `compact` packs
// objects into object streams. Throws Cancelled, PDFToolError::unwritable(reportedAs).
QByteArray toBytes(QPDF &document, const QString &reportedAs, const CancelToken &cancel = {}, bool compact = false);

} // namespace tovi::QpdfSupport
