#pragma once

// qpdf for the PDF engine's own files: documents with warnings kept quiet,
// writing into a claimed partial file, and the errors qpdf throws turned into
// ours. Include only from src/PDF.

#include "Foundation/Work.h"
#include "PDF/ContentDraws.h"
#include "PDF/PDFTools.h"

#include <QByteArray>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace tovi {

namespace OutputFile {
class Partial;
}

namespace QpdfSupport {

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

// Writes the whole document into `partial`. Throws Cancelled, SaveError about
// the partial's destination.
void writeFile(QPDF &document, OutputFile::Partial &partial, const CancelToken &cancel = {});

// A PDF file read for documents parsed from it, one for each thread that needs
// one (a QPDF is used by one thread at a time): read whole once when it is at
// most 64 MiB (qpdf reads a file by many small seeks and reads, each a system
// call), read by each document itself otherwise.
class SourceFile
{
public:
    using Bytes = std::shared_ptr<const std::vector<char>>;

    // Throws PDFToolError::unreadable for anything but a regular file.
    explicit SourceFile(const QString &path);
    const QString &path() const { return m_path; }
    // A new document of the file, through the gate of PDFTools::open().
    std::shared_ptr<QPDF> open() const;

private:
    QString m_path;
    QByteArray m_native;
    Bytes m_bytes; // none: each document reads the file itself
};

// Runs `work`, which reads from the document of `path`: qpdf's failures become
// PDFToolError::unreadable(path); our own errors pass.
template <typename Work> auto reading(const QString &path, Work work)
{
    try {
        return work();
    } catch (const Error &) {
        throw;
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(path);
    }
}

// The whole document as bytes (for estimates and overlays); `compact` packs
// objects into object streams. Throws Cancelled, PDFToolError::unwritable(reportedAs).
QByteArray toBytes(QPDF &document, const QString &reportedAs, const CancelToken &cancel = {}, bool compact = false);

} // namespace QpdfSupport
} // namespace tovi
