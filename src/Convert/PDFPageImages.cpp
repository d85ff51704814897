#include "Convert/PDFPageImages.h"

#include "Convert/DocxWriter.h"
#include "Convert/PDFConversion.h"
#include "Foundation/ConversionError.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ThreadBudget.h"
#include "Image/EditableImage.h"
#include "PDF/PopplerDocument.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace tovi::PDFPageImages {

namespace {

// The most bytes a page holds on its way from rendering to publication:
// poppler's 32-bit bitmap beside its 24-bit copy, then that copy beside
// libvips' (the encoded file is smaller than either).
qint64 pageCost(const QSize &size)
{
    return 7 * qint64(size.width()) * qint64(size.height());
}

// Renders pages on several threads, each with its own document, and publishes
// them in page order. A page is handed out only when its cost fits in what the
// budget has left, or when nothing else is held (a page larger than the budget
// runs alone); pages are handed out in order, so the earliest unpublished page
// always holds its share and the pipeline cannot stall.
class Pipeline
{
public:
    Pipeline(const QString &source, const PopplerDocument &document, OutputFormat target, const QString &naming,
             const QString &pageLabel, double quality, const Progress &progress, const CancelToken &cancel)
        : m_source(source)
        , m_document(document)
        , m_target(target)
        , m_naming(naming)
        , m_pageLabel(pageLabel)
        , m_quality(quality)
        , m_progress(progress)
        , m_cancel(cancel)
        , m_pages(document.pageCount())
        , m_last(m_pages - 1)
    {}

    QStringList run()
    {
        if (m_pages <= 0)
            return {};
        ThreadBudget::Lease lease = ThreadBudget::acquire(std::min(m_pages, ThreadBudget::size()) - 1);
        std::vector<std::thread> helpers;
        helpers.reserve(size_t(lease.count()));
        for (int i = 0; i < lease.count(); ++i)
            helpers.emplace_back([this] { work(nullptr); });
        work(&m_document);
        for (std::thread &helper : helpers)
            helper.join();
        if (m_failure) {
            try {
                std::rethrow_exception(m_failure);
            } catch (const Cancelled &) {
                throwCancelled();
            }
        }
        if (m_cancel.stop_requested())
            throwCancelled();
        return m_written;
    }

private:
    struct Finished
    {
        QByteArray bytes; // empty: the page gave no picture
        QString destination;
        std::exception_ptr failure;
    };

    bool stopping() const { return m_failure || m_cancel.stop_requested(); }

    // The pages published before the cancel stay and count as saved.
    [[noreturn]] void throwCancelled() const
    {
        if (m_written.isEmpty())
            throw Cancelled();
        throw SavedBeforeCancel(m_written);
    }

    // Takes the next page and its share of the budget; -1 when none is left.
    int take(const PopplerDocument &document)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (stopping() || m_next > m_last)
                return -1;
            const qint64 cost = pageCost(document.renderSize(m_next, PDFConversion::imageDpi));
            if (m_held == 0 || m_held + cost <= memoryBudget) {
                m_held += cost;
                m_costs[m_next] = cost;
                return m_next++;
            }
            // Woken by a publication or a failure; a cancel is polled.
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    QString destination(int page) const
    {
        const QString suffix = m_pages == 1 ? QString() : m_pageLabel + u' ' + QString::number(page + 1);
        return OutputNaming::destination(m_naming, suffix, Formats::rawValue(m_target));
    }

    Finished make(const PopplerDocument &document, int page)
    {
        Finished done;
        done.destination = destination(page);
        try {
            QImage bitmap = document.render(page, PDFConversion::imageDpi);
            if (bitmap.isNull() || m_cancel.stop_requested())
                return done;
            ImagePixels pixels = ImagePixels::fromQImage(bitmap);
            bitmap = QImage();
            if (pixels.isNull())
                throw EditableImageError::unwritable(done.destination);
            const ImageType type = m_target == OutputFormat::jpg ? ImageType::jpeg : ImageType::png;
            done.bytes = EditableImage::encode(pixels, type, m_quality, std::nullopt, done.destination, m_cancel);
        } catch (...) {
            done.failure = std::current_exception();
        }
        return done;
    }

    // Publishes the finished pages that follow the last published one, in
    // page order, one thread at a time, outside the lock. A page that failed
    // ends the run once the pages before it are published.
    void publishReady(std::unique_lock<std::mutex> &lock)
    {
        if (m_publishing)
            return;
        m_publishing = true;
        while (!stopping() && !m_finished.empty() && m_finished.begin()->first == m_published) {
            Finished done = std::move(m_finished.begin()->second);
            m_finished.erase(m_finished.begin());
            lock.unlock();
            QString written;
            if (!done.failure && !done.bytes.isEmpty()) {
                try {
                    written = OutputFile::writeNew(done.destination, Formats::rawValue(m_target), done.bytes);
                } catch (...) {
                    done.failure = std::current_exception();
                }
            }
            done.bytes = {};
            lock.lock();
            const int page = m_published++;
            m_held -= m_costs[page];
            m_costs.erase(page);
            if (!written.isEmpty())
                m_written.append(written);
            if (m_progress)
                m_progress(double(m_published) / m_pages);
            if (done.failure)
                m_failure = done.failure;
            m_changed.notify_all();
        }
        m_publishing = false;
    }

    void work(const PopplerDocument *given)
    {
        std::unique_ptr<PopplerDocument> own;
        if (!given) {
            own = PopplerDocument::open(m_source);
            if (!own) {
                std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = std::make_exception_ptr(ConversionError::unreadable(m_source));
                m_changed.notify_all();
                return;
            }
            given = own.get();
        }
        for (;;) {
            const int page = take(*given);
            if (page < 0)
                return;
            Finished done = make(*given, page);
            std::unique_lock lock(m_mutex);
            if (done.failure)
                // No page after this one is started; the ones before finish.
                m_last = std::min(m_last, page);
            m_finished.emplace(page, std::move(done));
            publishReady(lock);
        }
    }

    const QString &m_source;
    const PopplerDocument &m_document;
    const OutputFormat m_target;
    const QString &m_naming;
    const QString &m_pageLabel;
    const double m_quality;
    const Progress &m_progress;
    const CancelToken &m_cancel;
    const int m_pages;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_last;
    int m_next = 0;
    int m_published = 0;
    bool m_publishing = false;
    qint64 m_held = 0;
    std::map<int, qint64> m_costs;
    std::map<int, Finished> m_finished;
    QStringList m_written;
    std::exception_ptr m_failure;
};

} // namespace

QStringList write(const QString &source, const PopplerDocument &document, OutputFormat target, const QString &naming,
                  const QString &pageLabel, double quality, const Progress &progress, const CancelToken &cancel)
{
    if (target != OutputFormat::png && target != OutputFormat::jpg)
        throw ConversionError::unsupported(
            ConversionError::unsupportedPair(QStringLiteral("PDF"), Formats::label(target)));
    Pipeline pipeline(source, document, target, naming, pageLabel, quality, progress, cancel);
    return pipeline.run();
}

QString docx(const QString &source, const QString &destination, const CancelToken &cancel)
{
    const std::unique_ptr<PopplerDocument> document = PopplerDocument::open(source);
    if (!document)
        throw ConversionError::unreadable(source);
    // Pages that give no picture are left out.
    QList<int> pages;
    for (int i = 0; i < document->pageCount(); ++i)
        if (!document->renderSize(i, PDFConversion::docxImageDpi).isEmpty())
            pages.append(i);
    return DocxWriter::write(
        int(pages.size()),
        [&](int index) { return ImagePixels::fromQImage(document->render(pages[index], PDFConversion::docxImageDpi)); },
        destination, cancel);
}

} // namespace tovi::PDFPageImages
