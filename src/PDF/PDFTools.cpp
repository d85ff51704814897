#include "PDF/PDFTools.h"

#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "Image/EditableImage.h"
#include "Image/ImagePDF.h"
#include "PDF/JpegPages.h"
#include "PDF/PopplerDocument.h"
#include "PDF/QpdfSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace tovi {

QString PDFToolError::description() const
{
    const QString name = QFileInfo(m_path).fileName();
    switch (m_kind) {
    case Kind::Unreadable:
        return tr("“%1” couldn’t be opened as a PDF.", name);
    case Kind::Locked:
        return tr("“%1” is password-protected.", name);
    case Kind::Unwritable:
        return tr("“%1” couldn’t be saved.", name);
    case Kind::NotSmaller:
        if (m_count == 1)
            return tr("Already as small as it gets — nothing saved.");
        return tr("These %1 PDFs are already as small as they get — nothing saved.", m_count);
    case Kind::NothingToSave:
        return tr("There are no pages to save.");
    }
    return {};
}

namespace QpdfSupport {

std::shared_ptr<QPDF> emptyDocument()
{
    auto document = std::make_shared<QPDF>();
    document->setSuppressWarnings(true);
    document->emptyPDF();
    return document;
}

namespace {

// A document reading bytes it holds itself.
struct MemoryDocument
{
    QByteArray bytes;
    QPDF document;
};

} // namespace

std::shared_ptr<QPDF> fromBytes(const QByteArray &bytes, const QString &reportedAs)
{
    auto holder = std::make_shared<MemoryDocument>();
    holder->bytes = bytes;
    holder->document.setSuppressWarnings(true);
    try {
        holder->document.processMemoryFile(QFile::encodeName(reportedAs).constData(), holder->bytes.constData(),
                                           size_t(holder->bytes.size()));
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(reportedAs);
    }
    return std::shared_ptr<QPDF>(holder, &holder->document);
}

struct PageCopier::Forms
{
    explicit Forms(QPDF &from)
        : helper(from)
    {}
    QPDFAcroFormDocumentHelper helper;
    // The form of the document pages go to, read once while pages go to the
    // same one (each reading walks all its fields); known by qpdf's id, which no
    // later document reuses as it could reuse an address.
    unsigned long long toId = 0;
    std::unique_ptr<QPDFAcroFormDocumentHelper> toForms;
};

PageCopier::PageCopier(QPDF &from)
{
    // The helper reads every field of the source when it is made.
    auto forms = std::make_unique<Forms>(from);
    if (forms->helper.hasAcroForm())
        m_forms = std::move(forms);
}

PageCopier::~PageCopier() = default;

QPDFPageObjectHelper PageCopier::append(QPDF &to, QPDFPageObjectHelper page)
{
    QPDFPageDocumentHelper(to).addPage(page, false);
    QPDFPageObjectHelper added(to.getAllPages().back());
    if (m_forms) {
        if (!m_forms->toForms || m_forms->toId != to.getUniqueId()) {
            m_forms->toForms = std::make_unique<QPDFAcroFormDocumentHelper>(to);
            m_forms->toId = to.getUniqueId();
        }
        m_forms->toForms->fixCopiedAnnotations(added.getObjectHandle(), page.getObjectHandle(), m_forms->helper);
    }
    return added;
}

int pageRotation(QPDFPageObjectHelper page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    long long degrees = 0;
    if (rotate.isInteger())
        degrees = rotate.getIntValue();
    else if (rotate.isReal())
        degrees = std::llround(rotate.getNumericValue());
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return int(degrees / 90 * 90);
}

namespace {

// qpdf's output into a partial file (or memory), stopping on cancel.
class OutputPipeline : public Pipeline
{
public:
    OutputPipeline(OutputFile::Partial *partial, QByteArray *memory, const CancelToken &cancel)
        : Pipeline("tovi output", nullptr)
        , m_partial(partial)
        , m_memory(memory)
        , m_cancel(cancel)
    {
        if (!m_memory)
            m_buffer.reserve(bufferBytes);
    }

    void write(unsigned char const *data, size_t length) override
    {
        throwIfCancelled(m_cancel);
        const char *bytes = reinterpret_cast<const char *>(data);
        if (m_memory) {
            m_memory->append(bytes, qsizetype(length));
            return;
        }
        // The buffer never grows past its first size: a large stream goes
        // to the file as it comes.
        if (m_buffer.size() + qsizetype(length) > bufferBytes) {
            flush();
            if (qsizetype(length) >= bufferBytes) {
                m_partial->write(QByteArray::fromRawData(bytes, qsizetype(length)));
                return;
            }
        }
        m_buffer.append(bytes, qsizetype(length));
    }
    // The writer finishes its pipeline after every stream, not only at the
    // end: the buffer is written out by close().
    void finish() override {}
    // Writes out what is buffered, once the writer is done.
    void close()
    {
        if (!m_memory)
            flush();
    }

private:
    // Below malloc's thresholds for fresh pages from the system and for
    // tidying its free lists when a chunk is freed: a buffer for each of many
    // small files comes back from the heap, and goes back, at little cost.
    static constexpr qsizetype bufferBytes = 32 << 10;

    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        m_partial->write(m_buffer);
        m_buffer.resize(0); // keeps its memory
    }

    OutputFile::Partial *m_partial;
    QByteArray *m_memory;
    CancelToken m_cancel;
    QByteArray m_buffer;
};

void writeTo(QPDF &document, OutputPipeline &pipeline, bool compact = false)
{
    QPDFWriter writer(document);
    writer.setOutputPipeline(&pipeline);
    if (compact)
        writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    pipeline.close();
}

} // namespace

QByteArray toBytes(QPDF &document, const QString &reportedAs, const CancelToken &cancel, bool compact)
{
    QByteArray bytes;
    OutputPipeline pipeline(nullptr, &bytes, cancel);
    try {
        writeTo(document, pipeline, compact);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &) {
        throw PDFToolError::unwritable(reportedAs);
    }
    return bytes;
}

} // namespace QpdfSupport

namespace PDFTools {

namespace {

// Files up to this size are read whole and parsed from memory: qpdf reads a
// file by many small seeks and reads, each a system call.
constexpr off_t wholeFileBytes = 64 << 20;

using FileBytes = std::shared_ptr<const std::vector<char>>;

// The whole regular file at `native`; none when it is larger than
// wholeFileBytes or changed while read. Throws PDFToolError::unreadable for
// anything but a regular file (never a pipe or a device).
FileBytes readWhole(const QString &path, const QByteArray &native)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw PDFToolError::unreadable(path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw PDFToolError::unreadable(path);
    }
    auto bytes = std::make_shared<std::vector<char>>();
    bool whole = st.st_size > 0 && st.st_size <= wholeFileBytes;
    if (whole) {
        bytes->resize(std::size_t(st.st_size));
        for (std::size_t done = 0; done < bytes->size();) {
            const ssize_t got = ::pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                whole = false;
                break;
            }
            done += std::size_t(got);
        }
    }
    ::close(fd);
    return whole ? bytes : nullptr;
}

// A document parsing bytes it shares with other documents of the same file.
struct ReadDocument
{
    FileBytes bytes;
    QPDF document;
};

// The document of `bytes` (read from the file when none), through the gate of open().
std::shared_ptr<QPDF> parse(const QString &path, const QByteArray &native, FileBytes bytes)
{
    auto holder = std::make_shared<ReadDocument>();
    holder->bytes = std::move(bytes);
    QPDF &document = holder->document;
    document.setSuppressWarnings(true);
    try {
        if (holder->bytes)
            document.processMemoryFile(native.constData(), holder->bytes->data(), holder->bytes->size(), "");
        else
            document.processFile(native.constData(), "");
        // A page tree that cannot be walked is as unreadable as no file.
        document.getAllPages();
    } catch (const QPDFExc &error) {
        if (error.getErrorCode() == qpdf_e_password)
            throw PDFToolError::locked(path);
        throw PDFToolError::unreadable(path);
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(path);
    }
    return std::shared_ptr<QPDF>(holder, &document);
}

// A file read for several documents, one per thread.
struct SourceFile
{
    QString path;
    QByteArray native;
    FileBytes bytes; // none: each document reads the file itself

    explicit SourceFile(const QString &path)
        : path(path)
        , native(QFile::encodeName(path))
        , bytes(readWhole(path, native))
    {}
    std::shared_ptr<QPDF> open() const { return parse(path, native, bytes); }
};

} // namespace

std::shared_ptr<QPDF> open(const QString &path)
{
    return SourceFile(path).open();
}

int pageCount(const QString &path)
{
    return int(open(path)->getAllPages().size());
}

QString write(QPDF &document, const QString &destination, const CancelToken &cancel)
{
    SaveError::checkWritable(destination);
    OutputFile::Partial partial(destination, QStringLiteral("pdf"));
    QpdfSupport::OutputPipeline pipeline(&partial, nullptr, cancel);
    try {
        QpdfSupport::writeTo(document, pipeline);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &error) {
        throw SaveError::from(error, destination);
    }
    return partial.publish(cancel);
}

qint64 fileSize(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size < 0)
        return 0;
    return qint64(st.st_size);
}

QImage firstPageThumbnail(const QString &path, double maxPixelSize)
{
    const double longest = std::isfinite(maxPixelSize) && maxPixelSize >= 1 ? std::min(maxPixelSize, 4096.0) : 1.0;
    int width = std::max(1, int(std::lround(0.75 * longest)));
    int height = std::max(1, int(std::lround(longest)));
    QImage page;
    try {
        const auto document = PopplerDocument::open(path);
        if (document && !document->isLocked() && document->pageCount() > 0) {
            const QSizeF size = document->cropSize(0);
            if (size.width() > 0 && size.height() > 0) {
                const double scale = longest / std::max(size.width(), size.height());
                width = std::max(1, int(std::lround(size.width() * scale)));
                height = std::max(1, int(std::lround(size.height() * scale)));
                page = document->render(0, 72 * scale);
            }
        }
    } catch (const std::exception &) {
        page = QImage();
    }
    QImage thumbnail(width, height, QImage::Format_RGBA8888_Premultiplied);
    thumbnail.fill(page.isNull() ? QColor::fromRgbF(0.88f, 0.88f, 0.88f) : QColor(Qt::white));
    if (!page.isNull()) {
        QPainter painter(&thumbnail);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), page);
    }
    return thumbnail;
}

QString combinedDestination(const QString &folder)
{
    const QString name = OutputNaming::truncated(OutputNaming::visibleName(tr("Combined")),
                                                 OutputNaming::maximumBytes - int(qstrlen(".pdf")));
    for (int number = 1;; ++number) {
        const QString candidate = OutputNaming::numbered(folder, name, QStringLiteral("pdf"), number);
        struct stat st;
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
    const Progress &m_progress;
    double m_value;
};

// A page made of a picture, in a document of its own.
std::shared_ptr<QPDF> imageDocument(const QString &path, const CancelToken &cancel)
{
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
        if (document->getAllPages().empty())
            throw PDFToolError::unreadable(path);
    } catch (const std::exception &) {
        throw PDFToolError::unreadable(path);
    }
    return document;
}

// qpdf failures while pages are copied from `path`.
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
    const QString destination = combinedDestination(QFileInfo(paths.front()).absolutePath());
    return write(*combined, destination, cancel);
}

bool keepsDocument(const std::vector<PDFPageEdit> &pages, int pageCount)
{
    if (qsizetype(pages.size()) != qsizetype(std::max(0, pageCount)))
        return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].sourceIndex != int(i) || pages[i].rotation % 360 != 0)
            return false;
    }
    return true;
}

namespace {

int normalizedDegrees(long long degrees)
{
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
        for (const QPDFPageObjectHelper &page : originals)
            rotations.push_back(QpdfSupport::pageRotation(page));
        for (const QPDFPageObjectHelper &page : originals)
            helper.removePage(page);
        std::size_t kept = 0;
        for (const PDFPageEdit &edit : pages) {
            if (edit.sourceIndex < 0 || std::size_t(edit.sourceIndex) >= originals.size())
                continue;
            // A page listed twice is added as a copy of its own.
            helper.addPage(originals[std::size_t(edit.sourceIndex)], false);
            QPDFObjectHandle added = document->getAllPages().back();
            const int degrees =
                normalizedDegrees((long long)rotations[std::size_t(edit.sourceIndex)] + (long long)edit.rotation);
            if (degrees != 0 || added.hasKey("/Rotate"))
                added.replaceKey("/Rotate", QPDFObjectHandle::newInteger(degrees));
            ++kept;
        }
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
        outcome.saved.append(saveEditedPages(job.path, *job.pages, cancel));
    }
    return outcome;
}

namespace {

QString groupSuffix(const PageGroup &group)
{
    const qint64 first = qint64(group.front()) + 1;
    const qint64 last = qint64(group.back()) + 1;
    if (first == last)
        return tr("Page %1", first);
    return tr("Pages %1-%2", first, last);
}

bool isWholeDocument(const SplitPlan &plan, std::size_t pageCount)
{
    if (plan.size() != 1 || plan.front().size() != pageCount)
        return false;
    for (std::size_t i = 0; i < pageCount; ++i) {
        if (plan.front()[i] != int(i))
            return false;
    }
    return true;
}

// Flushes partial files on threads of its own as they are handed over, so
// that the disk works while the next ones are made and flushes that wait at
// once are committed together.
class Flusher
{
public:
    explicit Flusher(int threads)
    {
        for (int i = 0; i < std::max(1, threads); ++i)
            m_threads.emplace_back([this] { run(); });
    }
    // Leaves what is still queued: its partials are being discarded.
    ~Flusher()
    {
        {
            const std::lock_guard lock(m_lock);
            m_queue.clear();
        }
        stop();
    }
    Flusher(const Flusher &) = delete;
    Flusher &operator=(const Flusher &) = delete;

    // Queues a partial; waits while many are queued (each holds a descriptor).
    void add(OutputFile::Partial *partial)
    {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [&] { return m_queue.size() < maximumQueued; });
        m_queue.push_back(partial);
        m_wake.notify_one();
    }
    // Waits until every partial handed over is flushed; throws the first failure.
    void finish()
    {
        stop();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    static constexpr std::size_t maximumQueued = 64;

    void stop()
    {
        {
            const std::lock_guard lock(m_lock);
            m_closing = true;
        }
        m_wake.notify_all();
        m_threads.clear();
    }
    void run()
    {
        for (;;) {
            OutputFile::Partial *partial = nullptr;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [&] { return m_closing || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                partial = m_queue.front();
                m_queue.pop_front();
            }
            m_room.notify_one();
            try {
                partial->flush();
            } catch (...) {
                const std::lock_guard lock(m_lock);
                if (!m_error)
                    m_error = std::current_exception();
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<OutputFile::Partial *> m_queue;
    bool m_closing = false;
    std::exception_ptr m_error;
    std::vector<std::jthread> m_threads;
};

// The pages of a document being split, read by one thread.
struct SplitReader
{
    std::shared_ptr<QPDF> source;
    std::vector<QPDFPageObjectHelper> pages;
    std::unique_ptr<QpdfSupport::PageCopier> copier;

    SplitReader(const QString &path, std::shared_ptr<QPDF> document)
        : source(std::move(document))
    {
        reading(path, [&] {
            QPDFPageDocumentHelper(*source).pushInheritedAttributesToPage();
            pages = QPDFPageDocumentHelper(*source).getAllPages();
            copier = std::make_unique<QpdfSupport::PageCopier>(*source);
            return 0;
        });
    }
};

// One part written into a partial file, which is sent on its way to the disk.
std::unique_ptr<OutputFile::Partial> writePart(const QString &path, SplitReader &reader, const PageGroup &group,
                                               const CancelToken &cancel)
{
    const std::shared_ptr<QPDF> part = QpdfSupport::emptyDocument();
    reading(path, [&] {
        for (int index : group) {
            if (index >= 0 && std::size_t(index) < reader.pages.size())
                reader.copier->append(*part, reader.pages[std::size_t(index)]);
        }
        return 0;
    });
    const QString destination = OutputNaming::destination(path, groupSuffix(group), QStringLiteral("pdf"));
    auto partial =
        std::make_unique<OutputFile::Partial>(destination, QStringLiteral("pdf"), OutputFile::Partial::Content::small);
    QpdfSupport::OutputPipeline pipeline(partial.get(), nullptr, cancel);
    try {
        QpdfSupport::writeTo(*part, pipeline);
    } catch (const Error &) {
        throw;
    } catch (const std::exception &error) {
        throw SaveError::from(error, destination);
    }
    // Starts the writeback without waiting for it.
    ::sync_file_range(partial->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    return partial;
}

// Parts each thread writes at least, for the cost of parsing the file once more.
constexpr std::size_t partsPerReader = 4;

// The split of a file whose document `first` has been read. The parts are
// written on the budget's threads, each with a document of its own (a QPDF is
// used by one thread at a time), and flushed as they come; once all are on
// the disk they take their names in plan order and the folder is flushed once.
QStringList splitDocument(const SourceFile &file, SplitReader &first, const SplitPlan &plan, const CancelToken &cancel)
{
    const QString &path = file.path;
    // A group without a page of the file stops the split before anything is written.
    for (const PageGroup &group : plan) {
        if (std::none_of(group.begin(), group.end(),
                         [&](int index) { return index >= 0 && std::size_t(index) < first.pages.size(); }))
            throw PDFToolError::nothingToSave();
    }
    // Past four threads the parses and the contention cost more than the parts.
    const ThreadBudget::Lease lease =
        ThreadBudget::acquire(int(std::min<std::size_t>(plan.size() / partsPerReader, 4)) - 1);
    std::vector<std::unique_ptr<SplitReader>> helpers(std::size_t(lease.count()));
    // Declared before the flusher, which goes first.
    std::vector<std::unique_ptr<OutputFile::Partial>> partials(plan.size());
    std::vector<std::exception_ptr> errors(plan.size());
    {
        // Flushing mostly waits for the disk.
        Flusher flusher(std::clamp(int(plan.size()), 1, 8));
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&](SplitReader *reader, std::unique_ptr<SplitReader> *made) {
            for (std::size_t g = next++; g < plan.size() && !failed; g = next++) {
                try {
                    throwIfCancelled(cancel);
                    if (!reader) {
                        *made = std::make_unique<SplitReader>(path, file.open());
                        reader = made->get();
                    }
                    partials[g] = writePart(path, *reader, plan[g], cancel);
                    flusher.add(partials[g].get());
                } catch (...) {
                    errors[g] = std::current_exception();
                    failed = true;
                }
            }
            // A document takes a while to take apart: each helper does its own.
            if (made)
                made->reset();
        };
        {
            std::vector<std::jthread> threads;
            for (std::unique_ptr<SplitReader> &helper : helpers)
                threads.emplace_back(work, helper.get(), &helper);
            work(&first, nullptr);
        }
        for (const std::exception_ptr &error : errors) {
            if (error)
                std::rethrow_exception(error);
        }
        flusher.finish();
    }
    throwIfCancelled(cancel);
    const QString folder = QFileInfo(path).absolutePath();
    QStringList written;
    try {
        for (std::unique_ptr<OutputFile::Partial> &partial : partials) {
            written.append(partial->publish(cancel, OutputFile::FolderSync::byCaller));
            partial.reset();
        }
    } catch (...) {
        OutputFile::syncFolder(folder);
        throw;
    }
    OutputFile::syncFolder(folder);
    return written;
}

} // namespace

QStringList split(const QString &path, const SplitPlan &plan, const CancelToken &cancel)
{
    const SourceFile file(path);
    SplitReader reader(path, file.open());
    return splitDocument(file, reader, plan, cancel);
}

SaveOutcome split(const std::vector<SplitJob> &jobs, const CancelToken &cancel)
{
    SaveOutcome outcome;
    outcome.savedLabel = tr("saved");
    outcome.unchangedLabel = tr("not split");
    for (const SplitJob &job : jobs) {
        if (job.groups.empty()) {
            ++outcome.unchanged;
            continue;
        }
        const SourceFile file(job.path);
        SplitReader reader(job.path, file.open());
        if (isWholeDocument(job.groups, reader.pages.size())) {
            ++outcome.unchanged;
            continue;
        }
        outcome.saved.append(splitDocument(file, reader, job.groups, cancel));
    }
    return outcome;
}

} // namespace PDFTools
} // namespace tovi
