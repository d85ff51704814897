/*
 * Runs queued requests one after another, with the jobs of the current one on worker threads. The
 * queue and the running request have no lock and belong to the runner's own thread; workers reach
 * them only through queued calls. A request goes from run() through startNext() and startJobs() to
 * startJob(), and each result comes back through jobEnded() to reportEnded(), which reports in job
 * order and starts more jobs. finishRequest() then shows the outcome and posts the next start. A
 * cancel only asks the workers to stop, and the request ends once they have posted back.
 */
#include "Convert/ConversionRunner.h"

#include "Convert/Converter.h"
#include "Convert/Route.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"
#include "Foundation/TaskScheduler.h"
#include "Foundation/ThreadBudget.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace tovi {

using namespace std::chrono_literals;

namespace {

// A job that reports nothing for this long shows an indeterminate bar.
constexpr auto indeterminateDelay = 350ms;

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// One accepted call of run(), owned by the queue and then by Running. It holds at least one job,
// no job is empty, and jobsAtOnce lies between 1 and the number of jobs.
struct ConversionRunner::Request
{
    quint64 id = 0;
    QString title;
    QList<QStringList> jobs;
    std::optional<QString> savedSubtitle;
    QPoint near;
    JobOperation operation;
    int jobsAtOnce = 1;
};

// Shared between the workers and the GUI thread: the latest fraction of every
// job and whether a post carrying them is already on its way; and the turns of
// claiming names (a job claims once every job before it has ended).
struct ConversionRunner::Shared
{
    explicit Shared(int total)
        : latest(size_t(total))
        , ended(size_t(total), false)
    {}

    // Sized once in the constructor, because atomics cannot be moved and the vector could not grow
    // later. Values are kept as reported; showProgress() limits them.
    std::vector<std::atomic<double>> latest;
    std::atomic<bool> posted{false};

    std::mutex mutex;
    std::condition_variable_any turn;
    std::vector<bool> ended;
    int endedBefore = 0; // every job below this index has ended

    // Job 0 passes at once; job 2 waits until jobs 0 and 1 have both ended, whatever their
    // outcome.
    void waitForTurn(int index, const std::stop_token &stop)
    {
        std::unique_lock lock(mutex);
        // A stop heard meanwhile keeps the name free, even where the turn came with it.
        if (!turn.wait(lock, stop, [&] { return endedBefore >= index; }) || stop.stop_requested())
            throw Cancelled();
    }

    // Jobs may end in any order. If job 1 ends first, endedBefore stays 0; when job 0 ends it
    // moves to 2 in one go, and job 2 may claim.
    void end(int index)
    {
        {
            const std::lock_guard lock(mutex);
            ended[size_t(index)] = true;
            while (endedBefore < int(ended.size()) && ended[size_t(endedBefore)])
                ++endedBefore;
        }
        // All waiters are woken because each waits for a different index; waking a single one
        // could pick a job whose turn has not come.
        turn.notify_all();
    }
};

// The job threads still running, of every request.
struct ConversionRunner::Workers
{
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;

    void started()
    {
        const std::lock_guard lock(mutex);
        ++running;
    }
    void end()
    {
        const std::lock_guard lock(mutex);
        if (--running == 0)
            ended.notify_all();
    }
};

// One started job, until it is reported.
struct ConversionRunner::JobState
{
    // Has to be joined before this state is destroyed, since destroying a joinable std::thread
    // terminates the program.
    std::thread worker;
    bool done = false;
    QStringList saved;
    std::optional<QString> error;
    QString failedFile; // the job's file the error is about, when it names one
    // The job ended by a cancellation, asked for or not; reportEnded() tells the two apart by
    // userCancelled.
    bool cancelled = false;
};

// The request in progress. Jobs below reported are finished with, those from reported up to next
// are in the map, and those from next on have not started.
struct ConversionRunner::Running
{
    std::unique_ptr<Request> request;
    std::stop_source stop;
    bool userCancelled = false;
    int atOnce = 1;
    ThreadBudget::Lease lease;    // the helpers that run jobs beside the first
    int next = 0;                 // the next job to start
    int reported = 0;             // jobs reported, in order
    std::map<int, JobState> jobs; // started and not yet reported
    std::shared_ptr<Shared> shared;
    RequestResult result;
    ScheduledTask pending; // the step's delayed indeterminate bar

    // Blocks until the workers of all unreported jobs are gone. Threads joined earlier are
    // skipped, so it may be called repeatedly.
    void joinAll()
    {
        for (auto &[index, job] : jobs) {
            if (job.worker.joinable())
                job.worker.join();
        }
    }
};

ConversionRunner::ConversionRunner(QObject *parent)
    : QObject(parent)
    , m_scheduler(&TaskScheduler::system())
    , m_convert(&ConversionRunner::convertJob)
    , m_jobsAtOnce(&ConversionRunner::jobsAtOnce)
    , m_settings([] { return OutputSettings{}; })
    , m_workers(std::make_shared<Workers>())
{
    // Lets a queued signal connection carry the result.
    qRegisterMetaType<tovi::RequestResult>("tovi::RequestResult");
}

// The stop comes before the join, which would otherwise wait for the jobs to run to their end. The
// join is needed because workers use this object until their result is posted.
ConversionRunner::~ConversionRunner()
{
    m_queue.clear();
    if (m_running) {
        m_running->stop.request_stop();
        m_running->joinAll();
        m_running->pending.cancel();
    }
}

// Only the pointer is static, so no destructor runs at exit and nothing is joined there.
ConversionRunner &ConversionRunner::shared()
{
    // Lives for the whole run.
    static ConversionRunner *const instance = new ConversionRunner();
    return *instance;
}

QString ConversionRunner::title(OutputFormat format)
{
    const QString label = Formats::label(format);
    if (Formats::isArchive(format))
        return tovi::tr("Compressing to %1", label);
    if (format == OutputFormat::extract)
        return tovi::tr("Extracting");
    return tovi::tr("Converting to %1", label);
}

// Shown when a request saved several files; for a single one resultToast() shows the file's name
// instead.
std::optional<QString> ConversionRunner::savedSubtitle(OutputFormat format)
{
    if (format == OutputFormat::extract)
        return std::nullopt;
    return tovi::tr("as %1", Formats::label(format));
}

QStringList ConversionRunner::convertJob(const QStringList &job, OutputFormat format, const OutputSettings &settings,
                                         const Progress &progress, const CancelToken &cancel)
{
    try {
        return Converter::run(ConversionRequest{job, format, settings, progress, cancel});
    } catch (const Error &error) {
        // value(0) yields an empty string for an empty job, where at(0) would be out of range.
        FailureMessage::rethrowDescribed(error, job.value(0), cancel.stop_requested());
    }
}

void ConversionRunner::convert(const QStringList &paths, OutputFormat format,
                               const std::optional<OutputSettings> &settings, const QPoint &near)
{
    if (paths.isEmpty())
        return;
    // The request keeps its own copy: later changes of the stored settings do not reach it.
    const OutputSettings chosen = settings ? *settings : m_settings();
    QList<QStringList> jobs;
    // Three files become one job for an archive format and three jobs for any other.
    if (Formats::isArchive(format)) {
        jobs.append(paths);
    } else {
        for (const QString &path : paths)
            jobs.append(QStringList{path});
    }
    // A copy, so that the operation does not read the runner's member from a worker thread.
    ConvertFunction function = m_convert;
    run(
        title(format), jobs, savedSubtitle(format), near,
        [function, format, chosen](const QStringList &job, const Progress &progress, const CancelToken &cancel) {
            return function(job, format, chosen, progress, cancel);
        },
        jobs.size() > 1 && m_jobsAtOnce ? m_jobsAtOnce(paths, format) : 1);
}

// Several jobs run side by side only when every file's conversion keeps to one thread; a single
// file that does not makes the whole request run one job at a time.
int ConversionRunner::jobsAtOnce(const QStringList &paths, OutputFormat format)
{
    if (Formats::isArchive(format) || paths.size() < 2)
        return 1;
    for (const QString &path : paths) {
        if (!Routes::keepsToOneThread(SourceFacts::of(path), format))
            return 1;
    }
    // Only an upper bound: with a size of 8 and 3 files, run() lowers it to 3, and the lease taken
    // in startNext() has the last word.
    return ThreadBudget::size();
}

// Returns before anything has started. Without a non-empty job or an operation it does nothing,
// and no toast or signal follows.
void ConversionRunner::run(const QString &title, const QList<QStringList> &jobs,
                           const std::optional<QString> &savedSubtitle, const QPoint &near, JobOperation operation,
                           int jobsAtOnce)
{
    // Empty jobs are dropped here because reportEnded() falls back on a job's first file to name a
    // failure.
    QList<QStringList> nonEmpty;
    for (const QStringList &job : jobs) {
        if (!job.isEmpty())
            nonEmpty.append(job);
    }
    if (nonEmpty.isEmpty() || !operation)
        return;
    auto request = std::make_unique<Request>();
    request->id = m_nextId++;
    request->title = title;
    request->jobs = nonEmpty;
    request->savedSubtitle = savedSubtitle;
    request->near = near;
    request->operation = std::move(operation);
    request->jobsAtOnce = std::clamp(jobsAtOnce, 1, int(nonEmpty.size()));
    m_queue.push_back(std::move(request));
    // While a request runs, finishRequest() posts the next start, and a start already posted will
    // find this request in the queue.
    if (!m_running && !m_startPosted) {
        // Start from the event loop, never inside the caller.
        m_startPosted = true;
        QMetaObject::invokeMethod(this, &ConversionRunner::startNext, Qt::QueuedConnection);
    }
}

// Queued requests are kept, and the next one starts after this one has finished.
void ConversionRunner::cancelRunning()
{
    if (m_running)
        cancelRequest(m_running->request->id);
}

void ConversionRunner::cancelAll()
{
    m_queue.clear();
    cancelRunning();
    // Sent here only when no later step will do it: with a request running or a start posted,
    // startNext() sends it on finding the queue empty.
    if (!m_running && !m_startPosted)
        Q_EMIT idle();
}

// Waits for the worker threads, not for the request: their results are still queued when this
// returns true, and the request finishes once the event loop handles them. On a timeout it returns
// false and the threads go on.
bool ConversionRunner::cancelAllAndWait(std::chrono::milliseconds timeout)
{
    cancelAll();
    Workers &workers = *m_workers;
    std::unique_lock lock(workers.mutex);
    if (!workers.ended.wait_for(lock, timeout, [&workers] { return workers.running == 0; }))
        return false;
    lock.unlock();
    // The threads have already counted themselves out, so these joins are short. jobEnded() copes
    // with a thread that was joined here.
    if (m_running)
        m_running->joinAll();
    return true;
}

// The id keeps the cancel action of an earlier request from stopping the current one. This only
// sets the stop; reportEnded() finishes the request later.
void ConversionRunner::cancelRequest(quint64 requestId)
{
    if (!m_running || m_running->request->id != requestId || m_running->userCancelled)
        return;
    m_running->userCancelled = true;
    m_running->stop.request_stop();
}

void ConversionRunner::startNext()
{
    // Cleared first, so that a run() called from a handler of idle() can post a new start.
    m_startPosted = false;
    if (m_running)
        return;
    if (m_queue.empty()) {
        Q_EMIT idle();
        return;
    }
    m_running = std::make_unique<Running>();
    m_running->request = std::move(m_queue.front());
    m_queue.pop_front();

    const Request &request = *m_running->request;
    const int total = int(request.jobs.size());
    const Toast card{QStringLiteral("arrow.triangle.2.circlepath"),
                     request.title,
                     tovi::tr("0 of %1 saved", total),
                     ToastProgress::determinate(0),
                     {}};
    if (m_sink) {
        // A late press of cancel does nothing: the pointer is null once the runner is gone, and
        // the id no longer matches once the request is over.
        QPointer<ConversionRunner> self(this);
        const quint64 id = request.id;
        m_sink->present(card, request.near, [self, id] {
            if (self)
                self->cancelRequest(id);
        });
        m_sink->announce(card);
    }
    Running &running = *m_running;
    running.shared = std::make_shared<Shared>(total);
    if (request.jobsAtOnce > 1) {
        running.lease = ThreadBudget::acquire(request.jobsAtOnce - 1);
        // The first job needs no lease. A request for 4 at once asks for 3 helpers, and if the
        // lease counts 1, two jobs run together.
        running.atOnce = 1 + running.lease.count();
    }
    startJobs();
}

// Jobs that have ended but wait to be reported still hold their place. With atOnce 2 and a slow
// job 0, a finished job 1 stays in the map and job 2 starts only after job 0 is reported.
void ConversionRunner::startJobs()
{
    Running &running = *m_running;
    const int total = int(running.request->jobs.size());
    while (!running.stop.stop_requested() && running.next < total && int(running.jobs.size()) < running.atOnce)
        startJob();
    // Nothing in the map here means that every job is reported or that a stop kept the rest from
    // starting.
    if (running.jobs.empty())
        finishRequest();
}

void ConversionRunner::startJob()
{
    Running &running = *m_running;
    const Request &request = *running.request;
    const int index = running.next++;
    // The delay is cancelled by the first progress of any job or by the next reported job.
    running.pending.start(*m_scheduler, indeterminateDelay, [this] {
        if (m_sink)
            m_sink->updateProgress(ToastProgress::indeterminate(), std::nullopt);
    });

    // Progress from any thread: keep the latest value, post at most one update at a time.
    // The workers are joined before the runner goes, so `this` outlives every call.
    const std::shared_ptr<Shared> shared = running.shared;
    Progress progress = [this, shared, index](double fraction) {
        shared->latest[size_t(index)].store(fraction);
        // A true from the exchange means that a post is on its way and will read the fraction
        // stored just above.
        if (shared->posted.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, shared] {
                // Cleared before the fractions are read, so that one stored during the reading
                // posts again. Clearing it afterwards could lose the last update.
                shared->posted.store(false);
                // Drops updates of a finished request. The lambda keeps its Shared alive, so a
                // later request cannot have one at the same address.
                if (m_running && m_running->shared == shared)
                    showProgress();
            },
            Qt::QueuedConnection);
    };

    const quint64 id = request.id;
    const QStringList files = request.jobs.at(index);
    JobOperation operation = request.operation;
    const std::stop_token token = running.stop.get_token();
    // Jobs run one at a time claim their names in order anyway. It is the count granted that
    // matters here, not the one requested.
    const bool inTurn = running.atOnce > 1;
    const int niceness = m_jobNiceness;
    const std::shared_ptr<Workers> workers = m_workers;
    // Counted here and not in the thread, or cancelAllAndWait() could see zero before a new thread
    // got to run.
    workers->started();
    running.jobs[index].worker =
        std::thread([this, id, index, files, operation, token, progress, shared, inTurn, niceness, workers] {
            // On Linux a thread id limits this to the calling thread, so the rest of the program
            // keeps its priority.
            if (niceness != 0)
                ::setpriority(PRIO_PROCESS, id_t(::gettid()), niceness);
            QStringList saved;
            std::optional<QString> error;
            QString failedFile;
            bool cancelled = false;
            // Handlers are tried from the top, so those that carry saved files stand before the
            // general ones, which could otherwise catch the same exception and lose the list.
            try {
                // A job cancelled before it starts never runs its tool.
                throwIfCancelled(token);
                // Destroyed as the try block is left, and so before end() passes the turn on.
                std::optional<OutputFile::ClaimTurn> turn;
                if (inTurn)
                    turn.emplace([shared, index, token] { shared->waitForTurn(index, token); });
                saved = operation(files, progress, token);
            } catch (const SavedBeforeCancel &e) {
                cancelled = true;
                saved = e.saved;
            } catch (const Cancelled &) {
                cancelled = true;
            } catch (const PartlySaved &e) {
                saved = e.saved;
                error = e.description();
            } catch (const Error &e) {
                error = e.description();
                failedFile = e.failedFile();
            } catch (...) {
                // Whatever else is thrown fails this job, never the program.
                error = tovi::tr("The conversion failed unexpectedly.");
            }
            // Runs after success, failure and cancellation alike. Without it the later jobs would
            // wait for their turn until a stop.
            shared->end(index);
            QMetaObject::invokeMethod(
                this,
                [this, id, index, saved, error, failedFile, cancelled] {
                    // Checked before jobs[index], which would insert an entry for an index it does
                    // not hold.
                    if (!m_running || m_running->request->id != id)
                        return;
                    JobState &job = m_running->jobs[index];
                    job.done = true;
                    job.saved = saved;
                    job.error = error;
                    job.failedFile = failedFile;
                    job.cancelled = cancelled;
                    jobEnded(id, index);
                },
                Qt::QueuedConnection);
            // Comes after the post, so once the count is zero every result is already in the event
            // queue.
            workers->end();
        });
}

void ConversionRunner::showProgress()
{
    Running &running = *m_running;
    running.pending.cancel();
    const int total = int(running.request->jobs.size());
    // Each reported job counts as 1. With 4 jobs, one reported and two running at 0.5 and 0.25,
    // the bar shows 1.75 / 4, about 0.44.
    double sum = running.reported;
    for (const auto &[index, job] : running.jobs) {
        if (job.done)
            continue;
        const double fraction = running.shared->latest[size_t(index)].load();
        // The comparison also turns NaN into 0, since it is false for NaN.
        sum += fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    }
    if (m_sink)
        m_sink->updateProgress(ToastProgress::determinate(sum / total), std::nullopt);
}

void ConversionRunner::jobEnded(quint64 requestId, int index)
{
    if (!m_running || m_running->request->id != requestId)
        return;
    Running &running = *m_running;
    JobState &job = running.jobs.at(index);
    // The thread has little left to do after posting, so this barely waits. It may have been
    // joined already by cancelAllAndWait().
    if (job.worker.joinable())
        job.worker.join();
    if (running.userCancelled) {
        // Every running job was stopped: report what ended before the cancel, in order, once
        // all are back.
        for (const auto &[i, other] : running.jobs) {
            if (!other.done)
                return;
        }
    }
    reportEnded();
}

void ConversionRunner::reportEnded()
{
    Running &running = *m_running;
    const Request &request = *running.request;
    const int total = int(request.jobs.size());
    // The map is sorted by index, so this stops at the first job still running. If job 2 ends
    // before job 1, both are reported in one pass when job 1 ends.
    while (!running.jobs.empty() && running.jobs.begin()->first == running.reported
           && running.jobs.begin()->second.done) {
        // Its thread was joined in jobEnded(), so the entry can be destroyed.
        const JobState job = std::move(running.jobs.begin()->second);
        running.jobs.erase(running.jobs.begin());
        const QStringList &files = request.jobs.at(running.reported);
        if (job.cancelled && running.userCancelled) {
            // What it saved before the cancel stays and counts; the jobs after
            // it were stopped too and show nothing.
            if (!job.saved.isEmpty()) {
                running.result.saved.append(job.saved);
                if (m_sink)
                    m_sink->jobSaved(job.saved);
            }
            running.joinAll();
            running.jobs.clear();
            finishRequest();
            // finishRequest() has destroyed Running, so neither running nor request may be used
            // from here on.
            return;
        }
        // Otherwise the delayed indeterminate bar could replace the progress shown below.
        running.pending.cancel();
        // One job can pass through this block and the next: a partly saved one brings both files
        // and an error.
        if (!job.saved.isEmpty()) {
            running.result.saved.append(job.saved);
            if (m_sink)
                m_sink->jobSaved(job.saved);
        }
        if (job.cancelled || job.error) {
            // A cancellation nobody asked for is that job's failure; the request goes on.
            const QString reason = job.error ? *job.error : Cancelled().description();
            // Named after the file at fault: a job of several files (a combine)
            // fails for one of them, not always for the first.
            const QString named = files.contains(job.failedFile) ? job.failedFile : files.first();
            // One line, whatever the name or the reason hold.
            const QString text =
                FailureMessage::oneLine(FailureMessage::shownName(fileName(named)) + QStringLiteral(": ") + reason);
            running.result.failures.append(text);
            if (m_sink)
                m_sink->jobFailed(text);
        }
        ++running.reported;
        if (m_sink)
            m_sink->updateProgress(ToastProgress::determinate(double(running.reported) / total),
                                   tovi::tr("%1 of %2 saved", running.reported, total));
    }
    if (running.userCancelled) {
        // What ended before the cancel is reported; jobs never started show nothing.
        for (const auto &[i, other] : running.jobs) {
            if (!other.done)
                return;
        }
        running.joinAll();
        running.jobs.clear();
        finishRequest();
        return;
    }
    // The reported jobs have freed their places. With nothing left to start or wait for, this ends
    // the request.
    startJobs();
}

// The order of the cases decides what wins: a cancel hides failures, and failures hide saved
// files. With 5 files saved and 2 failures the title tells of 2 failed files, above the first
// failure's text.
Toast ConversionRunner::resultToast(const RequestResult &result, const std::optional<QString> &savedSubtitle)
{
    SaveOutcome outcome;
    outcome.saved = result.saved;
    if (result.cancelled) {
        std::optional<QString> subtitle;
        if (!result.saved.isEmpty())
            subtitle = tovi::tr("%1 saved", result.saved.size());
        return {QStringLiteral("xmark"), tovi::tr("Cancelled"), subtitle, std::nullopt, {}};
    }
    if (!result.failures.isEmpty()) {
        const QString title = result.failures.size() == 1 ? tovi::tr("Something went wrong")
                                                          : tovi::tr("%1 files failed", result.failures.size());
        return {QStringLiteral("exclamationmark.triangle"), title, result.failures.first(), std::nullopt, {}};
    }
    if (!result.saved.isEmpty()) {
        const std::optional<QString> subtitle =
            result.saved.size() == 1 ? std::optional<QString>(fileName(result.saved.first())) : savedSubtitle;
        return {QStringLiteral("checkmark"), outcome.title(), subtitle, std::nullopt, QStringLiteral("done")};
    }
    return {QStringLiteral("info.circle"), outcome.title(), std::nullopt, std::nullopt, {}};
}

std::chrono::milliseconds ConversionRunner::resultDuration(const RequestResult &result)
{
    // A cancelled request gets the short time even when it has failures, as its toast does not
    // show them.
    if (!result.cancelled && !result.failures.isEmpty())
        return 4000ms;
    return 1800ms;
}

void ConversionRunner::finishRequest()
{
    // Moved out first, so that handlers of the signal below find no request running and may call
    // run().
    std::unique_ptr<Running> running = std::move(m_running);
    running->joinAll();
    running->pending.cancel();
    running->result.cancelled = running->userCancelled;
    if (m_sink)
        m_sink->show(resultToast(running->result, running->request->savedSubtitle), resultDuration(running->result));
    Q_EMIT requestFinished(running->result);
    // Such a handler may have posted a start already. Otherwise one is posted even for an empty
    // queue, because startNext() is what then sends idle().
    if (!m_startPosted) {
        m_startPosted = true;
        QMetaObject::invokeMethod(this, &ConversionRunner::startNext, Qt::QueuedConnection);
    }
}

} // namespace tovi
