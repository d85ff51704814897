/*
 * Joins PDFs and pictures into one new PDF and saves PDFs with their pages reordered, repeated,
 * dropped or turned. Joining copies pages from each source into an empty document, while editing
 * rebuilds the page tree of the opened source itself; both then write to a destination of their
 * own. The batch form of editing first compares each job with its file, so that jobs which change
 * nothing write nothing.
 */
#include "PDF/PDFTools.h"

#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"
#include "Image/EditableImage.h"
#include "Image/ImagePDF.h"
#include "PDF/JpegPages.h"
#include "PDF/PageRaster.h"
#include "PDF/QpdfSupport.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <sys/stat.h>

namespace tovi::PDFTools {

using QpdfSupport::reading;

qint64 fileSize(const QString &path)
{
    struct stat st;
    // stat follows links, so a link yields the size of its target. A result of 0 stands for an
    // empty file as well as for one that cannot be examined.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size < 0)
        return 0;
    return qint64(st.st_size);
}

QImage firstPageThumbnail(const QString &path, double maxPixelSize, const CancelToken &cancel)
{
    // The size ends up between 1 and 4096. NaN and infinity become 1, since the finite test comes
    // before the upper limit.
    const double longest = std::isfinite(maxPixelSize) && maxPixelSize >= 1 ? std::min(maxPixelSize, 4096.0) : 1.0;
    QImage page;
    try {
        page = PageRaster::thumbnail(path, 0, std::max(1, int(std::lround(longest))), cancel);
    } catch (const Cancelled &) {
        throw;
    } catch (const std::exception &) {
        page = QImage();
    }
    if (!page.isNull())
        return page.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // Any failure but a cancel ends in a plain grey portrait page of 3 to 4: a size of 200 gives
    // 150 by 200.
    QImage placeholder(std::max(1, int(std::lround(0.75 * longest))), std::max(1, int(std::lround(longest))),
                       QImage::Format_RGBA8888_Premultiplied);
    placeholder.fill(QColor::fromRgbF(0.88f, 0.88f, 0.88f));
    return placeholder;
}

QString combinedDestination(const QString &folder)
{
    const QString name = OutputNaming::truncated(OutputNaming::visibleName(tr("Combined")),
                                                 OutputNaming::maximumBytes - int(qstrlen(".pdf")));
    for (int number = 1;; ++number) {
        const QString candidate = OutputNaming::numbered(folder, name, QStringLiteral("pdf"), number);
        struct stat st;
        // lstat looks at a link itself, so a link whose target is gone still counts as a taken
        // name.
        if (::lstat(QFile::encodeName(candidate).constData(), &st) != 0)
            return candidate;
    }
}

namespace {

// Reports (i + 1) / (n + 1) when a file's step ends, also when it throws.
class StepProgress
{
public:
    StepProgress(const Progress &progress, qsizetype index, qsizetype count)
        : m_progress(progress)
        , m_value(double(index + 1) / double(count + 1))
    {}
    ~StepProgress()
    {
        if (m_progress)
            m_progress(m_value);
    }
    StepProgress(const StepProgress &) = delete;
    StepProgress &operator=(const StepProgress &) = delete;

private:
    // Held by reference, so the callback must outlive this object.
    const Progress &m_progress;
    double m_value;
};

// A page made of a picture, in a document of its own.
std::shared_ptr<QPDF> imageDocument(const QString &path, const CancelToken &cancel)
{
    // Loading stands outside the try, so its errors reach the caller unchanged; only a failed
    // conversion to PDF is reported as unreadable.
    const EditableImage image = EditableImage::load(path, EditableImage::Access::decoded, cancel);
    QByteArray bytes;
    try {
        bytes = ImagePDF::make(image, path, cancel);
    } catch (const Cancelled &) {
        throw;
    } catch (const Error &) {
        throw PDFToolError::unreadable(path);
    }
    auto document = QpdfSupport::fromBytes(bytes, path);
    try {
        // Listing the pages here makes a broken page tree fail under this picture's path, before
        // the document is handed to the caller.
        if (document->getAllPages().empty())
            throw PDFToolError::unreadable(path);
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(path);
    }
    return document;
}

} // namespace

QString combine(const QStringList &paths, const Progress &progress, const CancelToken &cancel)
{
    if (paths.isEmpty())
        throw PDFToolError::nothingToSave();
    const std::shared_ptr<QPDF> combined = QpdfSupport::emptyDocument();
    // Sources stay open until the result is written: their streams are read then.
    std::vector<std::shared_ptr<QPDF>> sources;
    std::size_t pages = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        throwIfCancelled(cancel);
        const StepProgress step(progress, i, paths.size());
        const QString &path = paths[i];
        const bool pdf = FileKinds::of(path) == FileKind::pdf;
        // Only files that are not PDFs are examined. What is found goes straight into the result,
        // skipping the decoding in imageDocument; an empty answer falls through to it.
        if (const auto jpeg = pdf ? std::nullopt : JpegPages::examine(path, cancel)) {
            reading(path, [&] {
                JpegPages::append(*combined, *jpeg);
                return 0;
            });
            ++pages;
            continue;
        }
        std::shared_ptr<QPDF> source = pdf ? open(path) : imageDocument(path, cancel);
        reading(path, [&] {
            // Pages may inherit their resources, boxes and rotation from parent nodes of the page
            // tree. Copying leaves those parents behind, so the values are first set on the pages
            // themselves.
            QPDFPageDocumentHelper(*source).pushInheritedAttributesToPage();
            QpdfSupport::PageCopier copier(*source);
            for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(*source).getAllPages()) {
                throwIfCancelled(cancel);
                copier.append(*combined, page);
                ++pages;
            }
            return 0;
        });
        sources.push_back(std::move(source));
    }
    if (pages == 0)
        throw PDFToolError::nothingToSave();
    // The result goes into the folder of the first source, wherever the others are.
    const QString destination = combinedDestination(QFileInfo(paths.front()).absolutePath());
    return write(*combined, destination, cancel);
}

bool keepsDocument(const std::vector<PDFPageEdit> &pages, int pageCount)
{
    if (qsizetype(pages.size()) != qsizetype(std::max(0, pageCount)))
        return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Whole turns count as no change: rotations of 360 or -720 still keep the document. So
        // every page must stand at its own index and none may be missing or added.
        if (pages[i].sourceIndex != int(i) || pages[i].rotation % 360 != 0)
            return false;
    }
    return true;
}

namespace {

int normalizedDegrees(long long degrees)
{
    // The remainder keeps the sign of its operand, so -90 stays -90 here and becomes 270 below,
    // while 450 becomes 90.
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return int(degrees);
}

} // namespace

QString saveEditedPages(const QString &path, const std::vector<PDFPageEdit> &pages, const CancelToken &cancel)
{
    if (pages.empty())
        throw PDFToolError::nothingToSave();
    const std::shared_ptr<QPDF> document = open(path);
    // The source's own document keeps its outline, forms and names; only its
    // page tree is rebuilt in the new order.
    reading(path, [&] {
        QPDFPageDocumentHelper helper(*document);
        helper.pushInheritedAttributesToPage();
        const std::vector<QPDFPageObjectHelper> originals = helper.getAllPages();
        std::vector<int> rotations;
        rotations.reserve(originals.size());
        // Rotations are noted before any page is changed, because each edit is relative to the
        // angle the source had, even when a page is listed several times.
        for (const QPDFPageObjectHelper &page : originals)
            rotations.push_back(QpdfSupport::pageRotation(page));
        // The handles in originals still refer to the page objects once these have left the tree,
        // so they can be added back below.
        for (const QPDFPageObjectHelper &page : originals)
            helper.removePage(page);
        std::size_t kept = 0;
        for (const PDFPageEdit &edit : pages) {
            if (edit.sourceIndex < 0 || std::size_t(edit.sourceIndex) >= originals.size())
                continue;
            // A page listed twice is added as a copy of its own.
            helper.addPage(originals[std::size_t(edit.sourceIndex)], false);
            // Fetched again from the tree because a repeated page is a new object; setting the
            // angle on the original would turn the wrong one.
            QPDFObjectHandle added = document->getAllPages().back();
            const int degrees =
                normalizedDegrees((long long)rotations[std::size_t(edit.sourceIndex)] + (long long)edit.rotation);
            // A copy can carry the angle set on an earlier listing, so an existing entry is
            // overwritten even with 0. An unturned page listed first with 90 and then with 0 would
            // otherwise appear turned twice over.
            if (degrees != 0 || added.hasKey("/Rotate"))
                added.replaceKey("/Rotate", QPDFObjectHandle::newInteger(degrees));
            ++kept;
        }
        // Edits with an index outside the document are skipped, so a list that is not empty can
        // still leave no page.
        if (kept == 0)
            throw PDFToolError::nothingToSave();
        return 0;
    });
    throwIfCancelled(cancel);
    return write(*document, OutputNaming::destination(path, tr("Edited"), QStringLiteral("pdf")), cancel);
}

SaveOutcome saveEditedPages(const std::vector<PageEditJob> &jobs, const CancelToken &cancel)
{
    SaveOutcome outcome;
    outcome.savedLabel = tr("edited");
    outcome.unchangedLabel = tr("unchanged");
    for (const PageEditJob &job : jobs) {
        throwIfCancelled(cancel);
        // A job without a page list is counted as unchanged without opening its file.
        if (!job.pages) {
            ++outcome.unchanged;
            continue;
        }
        const std::shared_ptr<QPDF> document = open(job.path);
        const int count = reading(job.path, [&] { return int(document->getAllPages().size()); });
        if (keepsDocument(*job.pages, count)) {
            ++outcome.unchanged;
            continue;
        }
        // This call opens the file anew and edits that document; the one opened above serves only
        // to count pages.
        outcome.saved.append(saveEditedPages(job.path, *job.pages, cancel));
    }
    return outcome;
}

} // namespace tovi::PDFTools
