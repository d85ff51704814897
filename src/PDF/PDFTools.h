#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QPDF;

namespace tovi {

// The PDF engine's error; the texts name the file.
class PDFToolError : public Error
{
public:
    enum class Kind { Unreadable, Locked, Unwritable, NotSmaller, NothingToSave };

    // "“<name>” couldn’t be opened as a PDF."
    static PDFToolError unreadable(const QString &path) { return {Kind::Unreadable, path, 0}; }
    // "“<name>” is password-protected."
    static PDFToolError locked(const QString &path) { return {Kind::Locked, path, 0}; }
    // "“<name>” couldn’t be saved."
    static PDFToolError unwritable(const QString &path) { return {Kind::Unwritable, path, 0}; }
    // "Already as small as it gets — nothing saved." for 1, else "These <n> PDFs…".
    static PDFToolError notSmaller(int count) { return {Kind::NotSmaller, {}, count}; }
    // "There are no pages to save."
    static PDFToolError nothingToSave() { return {Kind::NothingToSave, {}, 0}; }

    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }
    int count() const { return m_count; }
    QString description() const override;
    // The PDF that could not be opened; a file that could not be saved is no source.
    QString failedFile() const override
    {
        return m_kind == Kind::Unreadable || m_kind == Kind::Locked ? m_path : QString();
    }
    bool operator==(const PDFToolError &other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && m_count == other.m_count;
    }

private:
    PDFToolError(Kind kind, QString path, int count)
        : m_kind(kind)
        , m_path(std::move(path))
        , m_count(count)
    {}
    Kind m_kind;
    QString m_path;
    int m_count;
};

// One page of an edited page order: which source page, turned by how much
// more than its own rotation (degrees, multiples of 90).
struct PDFPageEdit
{
    QUuid id;
    int sourceIndex = 0;
    int rotation = 0;
    bool operator==(const PDFPageEdit &) const = default;
};

// The levels of PDF compression, in the picker's order.
enum class PDFCompressionLevel { light, balanced, strong };

namespace PDFCompressionLevels {
inline constexpr PDFCompressionLevel all[] = {PDFCompressionLevel::light, PDFCompressionLevel::balanced,
                                              PDFCompressionLevel::strong};
QString title(PDFCompressionLevel level);
QString summary(PDFCompressionLevel level);
// Longest side of an image after compression, in pixels.
int imageSizeMax(PDFCompressionLevel level);
// Resolution images are brought down to at the size they are drawn (dpi).
int imageResolution(PDFCompressionLevel level);
// JPEG quality, 0 to 1.
double compressionQuality(PDFCompressionLevel level);
} // namespace PDFCompressionLevels

// The PDF engine: opening with the lock gate, writing beside the source,
// thumbnails, combining, page edits, splitting and compression. Every result
// is a new file claimed through OutputFile; no source is ever written.
//
// qpdf reads and writes; poppler renders. A QPDF document is used by one
// thread at a time; every function opens its own documents, so calls may run
// on any threads at once.
namespace PDFTools {

// The document at `path`, read by qpdf (a damaged cross-reference table is
// rebuilt as qpdf does). Throws PDFToolError::unreadable when it cannot be
// read as a PDF and PDFToolError::locked when it needs a password to open; no
// password is ever tried. Files opened without a password (owner password
// only) open.
std::shared_ptr<QPDF> open(const QString &path);

// The number of pages, through the same gate as open().
int pageCount(const QString &path);

// Writes the document at `destination` or the next numbered name and returns
// the path written. Throws SaveError (tested before anything is written),
// Cancelled; nothing is left behind on failure.
QString write(QPDF &document, const QString &destination, const CancelToken &cancel = {});

// The file's size in bytes; 0 when it cannot be read.
qint64 fileSize(const QString &path);

// The first page drawn to fit `maxPixelSize` on its long side (crop box,
// rotation applied) on white, by PageRaster::thumbnail; a light grey 3:4
// placeholder when the file cannot be read, is locked or has no page. Throws
// only Cancelled.
QImage firstPageThumbnail(const QString &path, double maxPixelSize, const CancelToken &cancel = {});

// The name a combined PDF gets in `folder`: "Combined.pdf", numbered when taken.
QString combinedDestination(const QString &folder);

// PDFs and pictures, in order, as one PDF named "Combined" in the first file's
// folder: every page of each PDF, one page for each picture. Progress is
// (i + 1) / (n + 1) after the i-th file, also when it fails. Throws
// PDFToolError (unreadable, locked, nothingToSave), the picture loader's
// errors, SaveError, Cancelled; a failed or cancelled combine leaves nothing.
QString combine(const QStringList &paths, const Progress &progress = {}, const CancelToken &cancel = {});

// True when the edits keep every page in order without turning any.
bool keepsDocument(const std::vector<PDFPageEdit> &pages, int pageCount);

// The pages of `path` in the edits' order and rotations, written as
// "<name> Edited.pdf"; returns the path written. Edits of pages that do not
// exist are left out. Throws PDFToolError (nothingToSave for no edits,
// unreadable, locked), SaveError, Cancelled.
QString saveEditedPages(const QString &path, const std::vector<PDFPageEdit> &pages, const CancelToken &cancel = {});

struct PageEditJob
{
    QString path;
    std::optional<std::vector<PDFPageEdit>> pages; // none: left as it is
};
// Each changed file saved as above; files without edits or whose edits change
// nothing count as unchanged ("edited" / "unchanged"). Stops at the first
// error; files written before it stay.
SaveOutcome saveEditedPages(const std::vector<PageEditJob> &jobs, const CancelToken &cancel = {});

// Zero-based page indices that become one file.
using PageGroup = std::vector<int>;
using SplitPlan = std::vector<PageGroup>;

// The ranges parser's message, already worded for the user.
struct RangeError
{
    QString message;
    bool operator==(const RangeError &) const = default;
};

SplitPlan everyPage(qint64 pageCount);
SplitPlan chunks(qint64 pageCount, qint64 size);
// "1-3, 4, 8-" and the like, bounded by pageCount.
std::variant<SplitPlan, RangeError> ranges(const QString &text, qint64 pageCount);

// One file per group, "<name> Page 3.pdf" / "<name> Pages 4-6.pdf"; returns
// the paths in plan order. Throws PDFToolError (unreadable, locked,
// nothingToSave for an empty group), SaveError, Cancelled.
QStringList split(const QString &path, const SplitPlan &plan, const CancelToken &cancel = {});

struct SplitJob
{
    QString path;
    SplitPlan groups; // empty: not split
};
// "saved" / "not split"; a plan of one group of every page in order is not
// split. Stops at the first error; files written before it stay.
SaveOutcome split(const std::vector<SplitJob> &jobs, const CancelToken &cancel = {});

// The source with its pictures re-encoded for the level. Throws PDFToolError
// (unreadable, locked, unwritable), Cancelled.
QByteArray compressedData(const QString &path, PDFCompressionLevel level, const CancelToken &cancel = {});
// "<name> Compressed.pdf" when the result is smaller than the source (or the
// source's size is unknown); none otherwise. Also throws SaveError.
std::optional<QString> compress(const QString &path, PDFCompressionLevel level, const CancelToken &cancel = {});
// "compressed" / "can’t get smaller"; stops at the first error.
SaveOutcome compress(const QStringList &paths, PDFCompressionLevel level, const CancelToken &cancel = {},
                     const Progress &progress = {});

} // namespace PDFTools
} // namespace tovi
