#pragma once

// qpdf for the PDF engine's own files: documents with warnings kept quiet,
// writing into a claimed partial file, and the errors qpdf throws turned into
// ours. Include only from src/PDF.

#include "Foundation/Work.h"
#include "PDF/ContentDraws.h"

#include <QByteArray>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <string>
#include <vector>

namespace tovi::QpdfSupport {

// A new document without pages.
std::shared_ptr<QPDF> emptyDocument();

// A document read from bytes kept alive by the document; `description` names
// it in qpdf's messages. Throws PDFToolError::unreadable(reportedAs).
std::shared_ptr<QPDF> fromBytes(const QByteArray &bytes, const QString &reportedAs);

// Appends pages of the document `from` to other documents, each with its own
// copies of annotations and form fields. The source's form fields are read
// once, however many pages are copied.
class PageCopier
{
public:
    explicit PageCopier(QPDF &from);
    ~PageCopier();
    PageCopier(const PageCopier &) = delete;
    PageCopier &operator=(const PageCopier &) = delete;

    // Appends `page` (of `from`) to `to`; returns the page as it is in `to`.
    QPDFPageObjectHelper append(QPDF &to, QPDFPageObjectHelper page);

private:
    struct Forms;
    std::unique_ptr<Forms> m_forms; // none: the source has no form
};

// The page's /Rotate brought into 0, 90, 180, 270 (inherited values count).
int pageRotation(QPDFPageObjectHelper page);

// The whole document as bytes (for estimates and overlays); `compact` packs
// objects into object streams. Throws Cancelled, PDFToolError::unwritable(reportedAs).
QByteArray toBytes(QPDF &document, const QString &reportedAs, const CancelToken &cancel = {}, bool compact = false);

} // namespace tovi::QpdfSupport
