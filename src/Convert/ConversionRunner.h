#pragma once

#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/ToastSink.h"
#include "Foundation/Work.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tovi {

class TaskScheduler;

// Turns one job (its files) into the paths it saved. Runs on a worker thread;
// throws Cancelled when the token stops it (SavedBeforeCancel with what it
// saved until then), or an Error whose description is what the user reads
// (PartlySaved with what it saved).
using JobOperation =
    std::function<QStringList(const QStringList &job, const Progress &progress, const CancelToken &cancel)>;

// The conversion of one job of a convert() request.
using ConvertFunction =
    std::function<QStringList(const QStringList &job, OutputFormat format, const OutputSettings &settings,
                              const Progress &progress, const CancelToken &cancel)>;

// What one request ended with.
struct RequestResult
{
    QStringList saved;      // every saved path, in job order
    QStringList failures;   // "<file name>: <reason>", one per failed job
    bool cancelled = false; // cancelled by the user (Cancel button, cancelRunning, cancelAll)
};

// The application's one queue of conversion work. Requests run strictly one
// after another, in the order they were made; the jobs of a request run on a
// worker thread each, under one progress card, and the request ends with one
// result toast. Jobs that cannot use the whole thread budget may run several
// at once; what is seen stays as if they ran one after another: names claimed,
// results, failures and progress in job order, and a cancel stops every running
// job. Lives on the GUI thread.
class ConversionRunner : public QObject
{
    Q_OBJECT

public:
    explicit ConversionRunner(QObject *parent = nullptr);
    ~ConversionRunner() override;

    // The application's queue, made on first use.
    static ConversionRunner &shared();

    // Where progress and results go; none shows nothing.
    void setSink(ToastSink *sink) { m_sink = sink; }
    // The clock of the step's delayed indeterminate bar.
    void setScheduler(TaskScheduler &scheduler) { m_scheduler = &scheduler; }
    // How convert() turns one job into files (tests replace it), and how many jobs of a
    // request it may run at once (none: one at a time).
    void setConvertFunction(ConvertFunction function,
                            std::function<int(const QStringList &, OutputFormat)> jobsAtOnce = {})
    {
        m_convert = std::move(function);
        m_jobsAtOnce = std::move(jobsAtOnce);
    }
    // The settings convert() uses when it is given none (the defaults unless the
    // application hands in its stored ones).
    void setSettingsProvider(std::function<OutputSettings()> provider) { m_settings = std::move(provider); }
    // The nice value of the jobs' threads (and of the threads they start); 0 keeps
    // the caller's. The tray application's jobs yield to its interface.
    void setJobNiceness(int niceness) { m_jobNiceness = niceness; }
    int jobNiceness() const { return m_jobNiceness; }

    // Queues the conversion of the files to a format: one job per file, or one
    // job of all files for zip, tar and tgz. No settings: the stored settings,
    // read now. No files: nothing.
    void convert(const QStringList &paths, OutputFormat format, const std::optional<OutputSettings> &settings,
                 const QPoint &near);

    // Queues a request of jobs (each a non-empty list of files). An empty list
    // of jobs queues nothing. Up to `jobsAtOnce` jobs run at once, as far as the
    // thread budget has helpers free when the request starts.
    void run(const QString &title, const QList<QStringList> &jobs, const std::optional<QString> &savedSubtitle,
             const QPoint &near, JobOperation operation, int jobsAtOnce = 1);

    // No request running or waiting.
    bool isIdle() const { return !m_running && m_queue.empty(); }
    // Cancels the running request, as its Cancel button does; later requests still run.
    void cancelRunning();
    // Cancels the running request and drops every waiting one (they show nothing).
    void cancelAll();
    // cancelAll(), then waits up to `timeout` until every job's thread has
    // ended (a cancelled job removes what it had begun); false when one still
    // runs. Blocks the GUI thread: for a quit.
    bool cancelAllAndWait(std::chrono::milliseconds timeout);

    // The job of a convert() request: its route's conversion of the job's files,
    // with errors worded for the user.
    static QStringList convertJob(const QStringList &job, OutputFormat format, const OutputSettings &settings,
                                  const Progress &progress, const CancelToken &cancel);

    // How many jobs of a convert() request may run at once: the whole budget when
    // every job keeps to one thread (see Routes::keepsToOneThread), else one.
    static int jobsAtOnce(const QStringList &paths, OutputFormat format);

    // Title, and subtitle after several saved files, of a convert() request.
    static QString title(OutputFormat format);
    static std::optional<QString> savedSubtitle(OutputFormat format);
    // The result toast and how long it stays.
    static Toast resultToast(const RequestResult &result, const std::optional<QString> &savedSubtitle);
    static std::chrono::milliseconds resultDuration(const RequestResult &result);

Q_SIGNALS:
    // A request has shown its result.
    void requestFinished(const tovi::RequestResult &result);
    // The last request has ended and nothing waits.
    void idle();

private:
    struct Request;
    struct Running;
    struct JobState;
    struct Shared;
    struct Workers;

    void startNext();
    void startJobs();
    void startJob();
    void jobEnded(quint64 requestId, int index);
    void reportEnded();
    void finishRequest();
    void showProgress();
    void cancelRequest(quint64 requestId);

    ToastSink *m_sink = nullptr;
    TaskScheduler *m_scheduler = nullptr;
    ConvertFunction m_convert;
    std::function<int(const QStringList &, OutputFormat)> m_jobsAtOnce;
    std::function<OutputSettings()> m_settings;
    int m_jobNiceness = 0;
    std::deque<std::unique_ptr<Request>> m_queue;
    std::unique_ptr<Running> m_running;
    std::shared_ptr<Workers> m_workers;
    quint64 m_nextId = 1;
    bool m_startPosted = false;
};

} // namespace tovi
