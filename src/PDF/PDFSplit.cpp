#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/Retire.h"
#include "Foundation/ThreadBudget.h"
#include "PDF/PDFTools.h"
#include "PDF/QpdfSupport.h"

#include <QFileInfo>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

// Splitting a PDF into parts, apart from the other tools so that what only
// splits links qpdf and QtCore alone.
namespace tovi::PDFTools {

using QpdfSupport::reading;
using QpdfSupport::SourceFile;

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

// One part written into a partial file, which is sent on its way to the disk
// (handed to `flusher`) before the part's document is taken apart.
std::unique_ptr<OutputFile::Partial> writePart(const QString &path, SplitReader &reader, const PageGroup &group,
                                               Flusher &flusher, const CancelToken &cancel)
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
    auto partial = std::make_unique<OutputFile::Partial>(destination, QStringLiteral("pdf"),
                                                         OutputFile::Partial::Content::batched);
    QpdfSupport::writeFile(*part, *partial, cancel);
    flusher.add(partial.get());
    return partial;
}

// Removes what a failed or stopped split leaves, on several threads: each
// removal frees the blocks of a file, and one after the other a few thousand
// take seconds, far past a stop's 200 ms. What is not gone after a while is
// removed on a helper thread while the split returns (and by the exit's
// clean-up should the process end first).
void discardAll(std::vector<std::unique_ptr<OutputFile::Partial>> &partials)
{
    const auto left = std::size_t(
        std::count_if(partials.begin(), partials.end(), [](const auto &partial) { return partial != nullptr; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < partials.size(); i = next++) {
            partials[i].reset();
            if (std::chrono::steady_clock::now() >= deadline)
                return;
        }
    };
    {
        std::vector<std::jthread> threads;
        try {
            for (std::size_t i = 1; i < std::min<std::size_t>(8, left / 32 + 1); ++i)
                threads.emplace_back(work);
        } catch (const std::system_error &) {
            // Fewer threads do it.
        }
        work();
    }
    auto rest = std::make_unique<std::vector<std::unique_ptr<OutputFile::Partial>>>();
    for (std::unique_ptr<OutputFile::Partial> &partial : partials) {
        if (partial)
            rest->push_back(std::move(partial));
    }
    if (rest->empty())
        return;
    try {
        retire(std::move(rest));
    } catch (const std::system_error &) {
        // No thread to spare: removed here.
    }
}

// Parts each thread writes at least, for the cost of parsing the file once more
// (with four, splits of real manuals into 12 and 17 parts took a fifth to a
// half more processor time than with eight).
constexpr std::size_t partsPerReader = 8;

// The split of a file whose document `first` has been read. The parts are
// written on the budget's threads, each with a document of its own (a QPDF is
// used by one thread at a time), and flushed as they come; once all are on
// the disk they take their names in plan order and the folder is flushed once.
// Each thread takes its document apart as soon as its last part is written,
// while the flushes go on.
QStringList splitDocument(const SourceFile &file, std::unique_ptr<SplitReader> first, const SplitPlan &plan,
                          const CancelToken &cancel)
{
    const QString &path = file.path();
    // A group without a page of the file stops the split before anything is written.
    for (const PageGroup &group : plan) {
        if (std::none_of(group.begin(), group.end(),
                         [&](int index) { return index >= 0 && std::size_t(index) < first->pages.size(); }))
            throw PDFToolError::nothingToSave();
    }
    // Past four threads the parses and the contention cost more than the parts.
    const ThreadBudget::Lease lease =
        ThreadBudget::acquire(int(std::min<std::size_t>(plan.size() / partsPerReader, 4)) - 1);
    std::vector<std::unique_ptr<SplitReader>> helpers(std::size_t(lease.count()));
    // Declared before the flusher, which goes first.
    std::vector<std::unique_ptr<OutputFile::Partial>> partials(plan.size());
    std::vector<std::exception_ptr> errors(plan.size());
    try {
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
                        partials[g] = writePart(path, *reader, plan[g], flusher, cancel);
                    } catch (...) {
                        errors[g] = std::current_exception();
                        failed = true;
                    }
                }
                // A document takes a while to take apart: each thread does its own.
                made->reset();
            };
            {
                std::vector<std::jthread> threads;
                for (std::unique_ptr<SplitReader> &helper : helpers)
                    threads.emplace_back(work, helper.get(), &helper);
                work(first.get(), &first);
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
    } catch (...) {
        discardAll(partials);
        throw;
    }
}

} // namespace

QStringList split(const QString &path, const SplitPlan &plan, const CancelToken &cancel)
{
    const SourceFile file(path);
    return splitDocument(file, std::make_unique<SplitReader>(path, file.open()), plan, cancel);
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
        auto reader = std::make_unique<SplitReader>(job.path, file.open());
        if (isWholeDocument(job.groups, reader->pages.size())) {
            ++outcome.unchanged;
            continue;
        }
        outcome.saved.append(splitDocument(file, std::move(reader), job.groups, cancel));
    }
    return outcome;
}

} // namespace tovi::PDFTools
