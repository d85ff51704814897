#include "Convert/ConversionRunner.h"

#include "Convert/Converter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/Localized.h"
#include "Foundation/SaveError.h"
#include "Foundation/TaskScheduler.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <cmath>
#include <stop_token>
#include <thread>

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

struct ConversionRunner::Request
{
    quint64 id = 0;
    QString title;
    QList<QStringList> jobs;
    std::optional<QString> savedSubtitle;
    QPoint near;
    JobOperation operation;
};

// Shared between a job's worker thread and the GUI thread: the latest
// fraction and whether a post carrying it is already on its way.
struct ConversionRunner::JobState
{
    int index = 0;
    int total = 1;
    std::atomic<double> latest{0};
    std::atomic<bool> posted{false};
    bool ended = false; // GUI thread only
};

struct ConversionRunner::Running
{
    std::unique_ptr<Request> request;
    std::stop_source stop;
    bool userCancelled = false;
    int index = 0;
    RequestResult result;
    std::shared_ptr<JobState> job;
    std::thread worker;
    ScheduledTask pending; // the step's delayed indeterminate bar
};

ConversionRunner::ConversionRunner(QObject *parent)
    : QObject(parent)
    , m_scheduler(&TaskScheduler::system())
    , m_convert(&ConversionRunner::convertJob)
    , m_settings([] { return OutputSettings{}; })
{
    qRegisterMetaType<tovi::RequestResult>("tovi::RequestResult");
}

ConversionRunner::~ConversionRunner()
{
    m_queue.clear();
    if (m_running) {
        m_running->stop.request_stop();
        if (m_running->worker.joinable())
            m_running->worker.join();
        m_running->pending.cancel();
    }
}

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
    if (Formats::isArchive(format)) {
        jobs.append(paths);
    } else {
        for (const QString &path : paths)
            jobs.append(QStringList{path});
    }
    ConvertFunction function = m_convert;
    run(title(format), jobs, savedSubtitle(format), near,
        [function, format, chosen](const QStringList &job, const Progress &progress, const CancelToken &cancel) {
            return function(job, format, chosen, progress, cancel);
        });
}

void ConversionRunner::run(const QString &title, const QList<QStringList> &jobs,
                           const std::optional<QString> &savedSubtitle, const QPoint &near, JobOperation operation)
{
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
    m_queue.push_back(std::move(request));
    if (!m_running && !m_startPosted) {
        // Start from the event loop, never inside the caller.
        m_startPosted = true;
        QMetaObject::invokeMethod(this, &ConversionRunner::startNext, Qt::QueuedConnection);
    }
}

void ConversionRunner::cancelRunning()
{
    if (m_running)
        cancelRequest(m_running->request->id);
}

void ConversionRunner::cancelAll()
{
    m_queue.clear();
    cancelRunning();
    if (!m_running && !m_startPosted)
        Q_EMIT idle();
}

void ConversionRunner::cancelRequest(quint64 requestId)
{
    if (!m_running || m_running->request->id != requestId || m_running->userCancelled)
        return;
    m_running->userCancelled = true;
    m_running->stop.request_stop();
}

void ConversionRunner::startNext()
{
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
        QPointer<ConversionRunner> self(this);
        const quint64 id = request.id;
        m_sink->present(card, request.near, [self, id] {
            if (self)
                self->cancelRequest(id);
        });
        m_sink->announce(card);
    }
    startJob();
}

void ConversionRunner::startJob()
{
    Running &running = *m_running;
    const Request &request = *running.request;
    if (running.stop.stop_requested() || running.index >= request.jobs.size()) {
        finishRequest();
        return;
    }

    auto job = std::make_shared<JobState>();
    job->index = running.index;
    job->total = int(request.jobs.size());
    running.job = job;
    running.pending.start(*m_scheduler, indeterminateDelay, [this] {
        if (m_sink)
            m_sink->updateProgress(ToastProgress::indeterminate(), std::nullopt);
    });

    // Progress from any thread: keep the latest value, post at most one update at a time.
    // The worker is joined before the runner goes, so `this` outlives every call.
    Progress progress = [this, job](double fraction) {
        job->latest.store(fraction);
        if (job->posted.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, job] {
                job->posted.store(false);
                if (!job->ended)
                    showProgress(*job);
            },
            Qt::QueuedConnection);
    };

    const quint64 id = request.id;
    const QStringList files = request.jobs.at(running.index);
    JobOperation operation = request.operation;
    const std::stop_token token = running.stop.get_token();
    running.worker = std::thread([this, id, files, operation, token, progress] {
        QStringList saved;
        std::optional<QString> error;
        bool cancelled = false;
        try {
            // A job cancelled before it starts never runs its tool.
            throwIfCancelled(token);
            saved = operation(files, progress, token);
        } catch (const Cancelled &) {
            cancelled = true;
        } catch (const PartlySaved &e) {
            saved = e.saved;
            error = e.description();
        } catch (const Error &e) {
            error = e.description();
        } catch (...) {
            // Whatever else is thrown fails this job, never the program.
            error = tovi::tr("The conversion failed unexpectedly.");
        }
        QMetaObject::invokeMethod(
            this, [this, id, saved, error, cancelled] { jobEnded(id, saved, error, cancelled); }, Qt::QueuedConnection);
    });
}

void ConversionRunner::showProgress(const JobState &job)
{
    m_running->pending.cancel();
    double fraction = job.latest.load();
    if (!(fraction > 0))
        fraction = 0;
    else if (fraction > 1)
        fraction = 1;
    if (m_sink)
        m_sink->updateProgress(ToastProgress::determinate((job.index + fraction) / job.total), std::nullopt);
}

void ConversionRunner::jobEnded(quint64 requestId, const QStringList &saved, const std::optional<QString> &error,
                                bool cancelled)
{
    if (!m_running || m_running->request->id != requestId)
        return;
    Running &running = *m_running;
    if (running.worker.joinable())
        running.worker.join();
    running.job->ended = true;
    running.pending.cancel();

    const Request &request = *running.request;
    const int total = int(request.jobs.size());
    const QStringList &files = request.jobs.at(running.index);

    if (cancelled && running.userCancelled) {
        finishRequest();
        return;
    }
    if (!saved.isEmpty()) {
        running.result.saved.append(saved);
        if (m_sink)
            m_sink->jobSaved(saved);
    }
    if (cancelled || error) {
        // A cancellation nobody asked for is that job's failure; the request goes on.
        const QString reason = error ? *error : Cancelled().description();
        // One line, whatever the name or the reason hold.
        const QString text =
            FailureMessage::oneLine(FailureMessage::shownName(fileName(files.first())) + QStringLiteral(": ") + reason);
        running.result.failures.append(text);
        if (m_sink)
            m_sink->jobFailed(text);
    }
    ++running.index;
    if (m_sink)
        m_sink->updateProgress(ToastProgress::determinate(double(running.index) / total),
                               tovi::tr("%1 of %2 saved", running.index, total));
    startJob();
}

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
    if (!result.cancelled && !result.failures.isEmpty())
        return 4000ms;
    return 1800ms;
}

void ConversionRunner::finishRequest()
{
    std::unique_ptr<Running> running = std::move(m_running);
    if (running->worker.joinable())
        running->worker.join();
    running->pending.cancel();
    running->result.cancelled = running->userCancelled;
    if (m_sink)
        m_sink->show(resultToast(running->result, running->request->savedSubtitle), resultDuration(running->result));
    Q_EMIT requestFinished(running->result);
    if (!m_startPosted) {
        m_startPosted = true;
        QMetaObject::invokeMethod(this, &ConversionRunner::startNext, Qt::QueuedConnection);
    }
}

} // namespace tovi
