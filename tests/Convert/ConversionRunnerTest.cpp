#include "Convert/ConversionRunner.h"

#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/OutputFile.h"
#include "Foundation/TaskScheduler.h"
#include "Foundation/ThreadBudget.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QRegularExpression>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace tovi;
using namespace std::chrono_literals;

namespace {

// Records what the queue reports, one line per call.
class FakeSink final : public ToastSink
{
public:
    // Cards, progress and results share one list, so a test can check how they interleave and not
    // just that each came.
    QStringList events;
    // The Cancel callback of the latest card. The next card replaces it, so a test that wants an
    // earlier one must copy it first.
    std::function<void()> cancel;
    QStringList saved;
    QStringList failed;

    // Writes one line such as "present Converting to PNG | 0 of 1 saved | 0 @40,50", with "-" for
    // a missing subtitle. A card must come with progress, since it is dereferenced without a
    // check.
    void present(const Toast &toast, const QPoint &near, std::function<void()> onCancel) override
    {
        events.append(QStringLiteral("present %1 | %2 | %3 @%4,%5")
                          .arg(toast.title, toast.subtitle.value_or("-"), describe(*toast.progress))
                          .arg(near.x())
                          .arg(near.y()));
        cancel = std::move(onCancel);
    }
    void updateProgress(const ToastProgress &progress, const std::optional<QString> &subtitle) override
    {
        events.append(QStringLiteral("progress %1 | %2").arg(describe(progress), subtitle.value_or("-")));
    }
    // Result toasts must have neither progress nor a position, which is checked here for all
    // tests. The last field is the duration in milliseconds: 1800 for ordinary results, 4000 for
    // failures.
    void show(const Toast &toast, std::chrono::milliseconds duration, std::optional<QPoint> near) override
    {
        EXPECT_FALSE(toast.progress);
        EXPECT_FALSE(near);
        events.append(QStringLiteral("show %1 | %2 | %3 | %4 | %5")
                          .arg(toast.systemImage, toast.title, toast.subtitle.value_or("-"),
                               toast.zubo.isEmpty() ? "-" : toast.zubo)
                          .arg(duration.count()));
    }
    void jobSaved(const QStringList &paths) override { saved.append(paths); }
    void jobFailed(const QString &text) override { failed.append(text); }

    QStringList shown() const { return events.filter(QRegularExpression("^show ")); }
    QStringList presented() const { return events.filter(QRegularExpression("^present ")); }

private:
    // QString::number keeps six significant digits by default, so a third reads "0.333333" in the
    // expected lines.
    static QString describe(const ToastProgress &progress)
    {
        return progress.isDeterminate() ? QString::number(progress.value) : QStringLiteral("indeterminate");
    }
};

// Processes events until the condition holds, or returns false after the timeout so that a stuck
// job fails the test and doesn't hang it. A plain blocking wait would not do, because the runner's
// reports need this thread's event loop. The condition is checked first, so one that holds already
// returns without handling any event.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Yields the processor to the jobs, as processEvents returns at once when nothing is
        // queued.
        QThread::msleep(1);
    }
    return true;
}

// Lets a job wait on the GUI thread's word.
class Gate
{
public:
    // The gate stays open, so a job that arrives later passes without waiting. All waiters are
    // woken because several jobs may stand at one gate.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Waits until opened or cancelled; throws Cancelled on cancellation.
    void pass(const CancelToken &cancel)
    {
        // The wait returns the value of its predicate: true once the gate is open, false if the
        // stop request came while it was still closed. A gate that is both open and cancelled
        // therefore lets the job pass.
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait(lock, cancel, [&] { return m_open; }))
            throw Cancelled();
    }

private:
    std::mutex m_mutex;
    // The plain std::condition_variable has no wait that takes a stop token. This one does, so a
    // cancel wakes the waiting job without a notify.
    std::condition_variable_any m_cv;
    bool m_open = false;
};

// A runner wired to the fakes. The sink and the clock are declared before the runner and so are
// destroyed after it, which keeps them alive as long as the runner may use them.
struct Fixture
{
    FakeSink sink;
    ManualScheduler clock;
    ConversionRunner runner;
    std::vector<RequestResult> results;

    Fixture()
    {
        runner.setSink(&sink);
        // Time stands still unless a test advances it. A slow machine thus can't slip an
        // "indeterminate" line into the exact event lists.
        runner.setScheduler(clock);
        runner.setSettingsProvider([] { return OutputSettings::automatic(); });
        QObject::connect(&runner, &ConversionRunner::requestFinished,
                         [this](const RequestResult &result) { results.push_back(result); });
    }
    // Waits for the results and for the runner to be idle. The count is the total since the
    // fixture was built, so a test with three requests asks for 3 once, at the end.
    bool finished(std::size_t count = 1)
    {
        return waitFor([&] { return results.size() >= count && runner.isIdle(); });
    }
};

// An error whose description is the given text, to follow a message from a job to the toast.
class Failure : public Error
{
public:
    explicit Failure(QString text)
        : m_text(std::move(text))
    {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// Swaps the last extension, so "/in/photo.heic" becomes "/in/photo.png". The source needs a dot:
// without one the section is empty and the whole path would be lost.
QString output(const QString &source, OutputFormat format)
{
    return source.section('.', 0, -2) + "." + Formats::fileExtension(format);
}

} // namespace

TEST(ConversionRunner, OneFileToPng)
{
    Fixture f;
    QStringList calls;
    f.runner.setConvertFunction([&](const QStringList &job, OutputFormat format, const OutputSettings &,
                                    const Progress &, const CancelToken &) {
        calls.append(job.join(","));
        return QStringList{output(job.first(), format)};
    });
    f.runner.convert({"/in/photo.heic"}, OutputFormat::png, std::nullopt, QPoint(40, 50));
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(calls, QStringList({"/in/photo.heic"}));
    // The whole list is compared, so an extra or repeated update fails the test as well. The
    // position given to convert() comes back on the card, and the bar is full before the result
    // shows.
    EXPECT_EQ(f.sink.events, QStringList({
                                 "present Converting to PNG | 0 of 1 saved | 0 @40,50",
                                 "progress 1 | 1 of 1 saved",
                                 "show checkmark | Saved | photo.png | done | 1800",
                             }));
    EXPECT_EQ(f.sink.saved, QStringList({"/in/photo.png"}));
    EXPECT_FALSE(f.results.at(0).cancelled);
}

// Jobs of a runner told to yield run, with the threads they start, at that nice
// value; the caller's own thread keeps its priority.
TEST(ConversionRunner, JobsRunAtTheNicenessAskedFor)
{
    // On Linux, nice values belong to threads, and 0 means the calling one. That is why the job,
    // its helper and this thread are each asked separately.
    const int caller = ::getpriority(PRIO_PROCESS, 0);
    struct Case
    {
        int asked;
        int expected;
    };
    // Asking for 0 leaves the caller's value alone. Asking for 10 gives the larger of the two:
    // from 0 a job goes to 10, but if the tests themselves run at 15 it stays at 15.
    for (const Case c : {Case{0, caller}, Case{10, std::max(10, caller)}}) {
        Fixture f;
        f.runner.setJobNiceness(c.asked);
        // Nice values lie between -20 and 19, so -100 can't match an expected value if a job
        // didn't run.
        std::atomic<int> job{-100}, helper{-100};
        f.runner.setConvertFunction([&](const QStringList &files, OutputFormat format, const OutputSettings &,
                                        const Progress &, const CancelToken &) {
            job = ::getpriority(PRIO_PROCESS, 0);
            // A new thread takes over the nice value of the thread that starts it, which is how
            // the job's helpers come to yield too.
            std::thread([&] { helper = ::getpriority(PRIO_PROCESS, 0); }).join();
            return QStringList{output(files.first(), format)};
        });
        f.runner.convert({"/in/clip.mp4"}, OutputFormat::gif, std::nullopt, QPoint());
        ASSERT_TRUE(f.finished());
        EXPECT_EQ(job, c.expected) << c.asked;
        EXPECT_EQ(helper, c.expected) << c.asked;
        EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), caller);
    }
}

TEST(ConversionRunner, FailedJobDoesNotStopTheRequest)
{
    struct Case
    {
        QStringList failing;
        QString title;
    };
    // With one failure the title is general, with three it gives the count. The subtitle names the
    // first failure in both cases.
    for (const Case &c : {Case{{"b"}, "Something went wrong"}, Case{{"a", "b", "c"}, "3 files failed"}}) {
        Fixture f;
        QStringList calls;
        f.runner.setConvertFunction([&](const QStringList &job, OutputFormat format, const OutputSettings &,
                                        const Progress &, const CancelToken &) {
            // Cuts "/in/b.png" down to "b", the form in which the cases list their failing files.
            const QString name = job.first().section('/', -1).section('.', 0, 0);
            calls.append(name);
            if (c.failing.contains(name))
                throw Failure("The file is broken.");
            return QStringList{output(job.first(), format)};
        });
        f.runner.convert({"/in/a.png", "/in/b.png", "/in/c.png"}, OutputFormat::jpg, std::nullopt, {});
        ASSERT_TRUE(f.finished());
        EXPECT_EQ(calls, QStringList({"a", "b", "c"}));
        const QString first = "/in/" + c.failing.first() + ".png";
        // One toast for the whole request, however many jobs failed, while the sink's failure list
        // gets a line for each of them.
        EXPECT_EQ(f.sink.shown(),
                  QStringList({QString("show exclamationmark.triangle | %1 | %2.png: The file is broken. | - | 4000")
                                   .arg(c.title, c.failing.first())}));
        EXPECT_EQ(f.sink.failed.size(), c.failing.size());
        // The count of the bar includes failed jobs.
        EXPECT_TRUE(f.sink.events.contains("progress 1 | 3 of 3 saved"));
        // The first of three jobs fills a third of the bar, whether it saved or failed.
        EXPECT_TRUE(f.sink.events.contains("progress 0.333333 | 1 of 3 saved"));
        (void)first;
    }
}

TEST(ConversionRunner, ResultTitlesAndSubtitles)
{
    struct Case
    {
        OutputFormat format;
        QStringList files;
        int outputsPerJob;
        QStringList expectedCalls;
        QString present;
        QString shown;
    };
    // Archives take all files as one job, so four files still read "0 of 1 saved", while
    // extracting and converting make one job per file. The subtitle names the file if there is a
    // single output and the format if there are more, except after extracting, which has no format
    // to name. A job that returns no files is no failure, but gets the "Nothing saved" toast.
    const Case cases[] = {
        {OutputFormat::jpg,
         {"/in/doc.pdf"},
         5,
         {"/in/doc.pdf"},
         "present Converting to JPG | 0 of 1 saved | 0 @0,0",
         "show checkmark | Saved 5 files | as JPG | done | 1800"},
        {OutputFormat::zip,
         {"/in/a", "/in/b", "/in/c", "/in/d"},
         1,
         {"/in/a,/in/b,/in/c,/in/d"},
         "present Compressing to ZIP | 0 of 1 saved | 0 @0,0",
         "show checkmark | Saved | a.zip | done | 1800"},
        {OutputFormat::tgz,
         {"/in/a", "/in/b"},
         1,
         {"/in/a,/in/b"},
         "present Compressing to TAR.GZ | 0 of 1 saved | 0 @0,0",
         "show checkmark | Saved | a.tar.gz | done | 1800"},
        {OutputFormat::extract,
         {"/in/x.zip", "/in/y.zip"},
         1,
         {"/in/x.zip", "/in/y.zip"},
         "present Extracting | 0 of 2 saved | 0 @0,0",
         "show checkmark | Saved 2 files | - | done | 1800"},
        {OutputFormat::txt,
         {"/in/a.md"},
         0,
         {"/in/a.md"},
         "present Converting to TXT | 0 of 1 saved | 0 @0,0",
         "show info.circle | Nothing saved | - | - | 1800"},
    };
    for (const Case &c : cases) {
        Fixture f;
        QStringList calls;
        f.runner.setConvertFunction([&](const QStringList &job, OutputFormat format, const OutputSettings &,
                                        const Progress &, const CancelToken &) {
            calls.append(job.join(","));
            QStringList saved;
            // The first output has no number and the next starts at 2: five outputs of doc.pdf are
            // doc.jpg, doc 2.jpg and so on to doc 5.jpg.
            for (int i = 0; i < c.outputsPerJob; ++i) {
                const QString base = job.first().section('.', 0, 0);
                saved.append(base + (i ? QString(" %1").arg(i + 1) : QString()) + "."
                             + (format == OutputFormat::extract ? "d" : Formats::fileExtension(format)));
            }
            return saved;
        });
        f.runner.convert(c.files, c.format, std::nullopt, {});
        ASSERT_TRUE(f.finished());
        EXPECT_EQ(calls, c.expectedCalls);
        EXPECT_EQ(f.sink.presented(), QStringList({c.present}));
        EXPECT_EQ(f.sink.shown(), QStringList({c.shown}));
    }
}

TEST(ConversionRunner, CancelStopsTheRequestAndKeepsSavedFiles)
{
    // The "Cancelled" toast has a subtitle only if something was saved, so both outcomes of the
    // first job are tried.
    for (bool firstSaves : {true, false}) {
        Fixture f;
        QStringList calls;
        Gate never;
        std::atomic<int> started{0};
        f.runner.setConvertFunction([&](const QStringList &job, OutputFormat format, const OutputSettings &,
                                        const Progress &, const CancelToken &cancel) {
            calls.append(job.first());
            ++started;
            // The first job ends normally, and any later one waits. The cancel thus falls between
            // a finished job and one that has not begun.
            if (calls.size() == 1)
                return firstSaves ? QStringList{output(job.first(), format)} : QStringList{};
            never.pass(cancel); // waits for the Cancel button
            return QStringList{};
        });
        f.runner.convert({"/in/a.png", "/in/b.png", "/in/c.png"}, OutputFormat::jpg, std::nullopt, {});
        // A count of two means that the first job has returned and the second is running. The
        // counter is atomic because this thread reads it while jobs run, whereas the list of calls
        // is read after the end.
        ASSERT_TRUE(waitFor([&] { return started == 2; }));
        // Calling an empty std::function would throw, so a card without a Cancel callback stops
        // the test here.
        ASSERT_TRUE(f.sink.cancel);
        f.sink.cancel();
        ASSERT_TRUE(f.finished());
        EXPECT_EQ(calls.size(), 2); // no third job
        EXPECT_EQ(f.sink.shown(), QStringList({firstSaves ? "show xmark | Cancelled | 1 saved | - | 1800"
                                                          : "show xmark | Cancelled | - | - | 1800"}));
        EXPECT_TRUE(f.results.at(0).cancelled);
        // No progress update after the cancelled job.
        EXPECT_EQ(f.sink.events.filter("progress").size(), 1);
    }
}

TEST(ConversionRunner, CancellationNobodyAskedForIsAFailure)
{
    Fixture f;
    QStringList calls;
    // The outer list holds the jobs and each inner list the files of one job, so this request has
    // two jobs of one file each.
    f.runner.run("Removing audio", {{"/in/a.mov"}, {"/in/b.mov"}}, std::nullopt, {},
                 [&](const QStringList &job, const Progress &, const CancelToken &) -> QStringList {
                     calls.append(job.first());
                     // The token was not asked to stop, so this counts as a failure of the first
                     // job. The second must still run, and the request must not end as cancelled.
                     if (calls.size() == 1)
                         throw Cancelled();
                     return {"/in/b muted.mov"};
                 });
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(calls.size(), 2);
    EXPECT_EQ(f.sink.failed, QStringList({"a.mov: Cancelled"}));
    EXPECT_EQ(f.sink.shown(),
              QStringList({"show exclamationmark.triangle | Something went wrong | a.mov: Cancelled | - | 4000"}));
    EXPECT_FALSE(f.results.at(0).cancelled);
}

TEST(ConversionRunner, RequestsRunOneAfterAnotherInOrder)
{
    Fixture f;
    Gate gate;
    std::atomic<bool> firstStarted{false};
    QStringList calls;
    f.runner.run("First", {{"/in/1"}}, std::nullopt, {},
                 [&](const QStringList &, const Progress &, const CancelToken &c) {
                     calls.append("first");
                     firstStarted = true;
                     gate.pass(c);
                     return QStringList{"/out/1"};
                 });
    // The later requests are queued once the first is sure to be running, and its gate keeps it so
    // until their silence has been checked.
    ASSERT_TRUE(waitFor([&] { return firstStarted.load(); }));
    f.runner.run("Second", {{"/in/2"}}, std::nullopt, {},
                 [&](const QStringList &, const Progress &, const CancelToken &) {
                     calls.append("second");
                     return QStringList{"/out/2"};
                 });
    f.runner.run("Third", {{"/in/3"}}, std::nullopt, {},
                 [&](const QStringList &, const Progress &, const CancelToken &) {
                     calls.append("third");
                     return QStringList{"/out/3"};
                 });
    // Nothing of the later requests shows while the first runs.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(f.sink.presented().size(), 1);
    gate.open();
    ASSERT_TRUE(f.finished(3));
    EXPECT_EQ(calls, QStringList({"first", "second", "third"}));
    // Each request shows its result before the next one's card appears, so no two cards overlap. A
    // request counts its own jobs, hence "0 of 1" each time.
    const QStringList expected{
        "present First | 0 of 1 saved | 0 @0,0",
        "progress 1 | 1 of 1 saved",
        "show checkmark | Saved | 1 | done | 1800",
        "present Second | 0 of 1 saved | 0 @0,0",
        "progress 1 | 1 of 1 saved",
        "show checkmark | Saved | 2 | done | 1800",
        "present Third | 0 of 1 saved | 0 @0,0",
        "progress 1 | 1 of 1 saved",
        "show checkmark | Saved | 3 | done | 1800",
    };
    EXPECT_EQ(f.sink.events, expected);
}

TEST(ConversionRunner, CancelOnlyAffectsItsOwnRequest)
{
    Fixture f;
    std::atomic<bool> started{false};
    Gate never;
    f.runner.run("Slow", {{"/in/1"}, {"/in/2"}}, std::nullopt, {},
                 [&](const QStringList &, const Progress &, const CancelToken &c) {
                     started = true;
                     never.pass(c);
                     return QStringList{};
                 });
    bool secondRan = false;
    f.runner.run("Next", {{"/in/3"}}, std::nullopt, {},
                 [&](const QStringList &, const Progress &, const CancelToken &) {
                     secondRan = true;
                     return QStringList{"/out/3"};
                 });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    // Copied now, because the card of the second request will replace the callback in the sink.
    std::function<void()> cancelFirst = f.sink.cancel;
    cancelFirst();
    ASSERT_TRUE(f.finished(2));
    EXPECT_TRUE(secondRan);
    // A late click on the first card's Cancel does nothing to later requests.
    cancelFirst();
    EXPECT_EQ(f.sink.shown(),
              QStringList({"show xmark | Cancelled | - | - | 1800", "show checkmark | Saved | 3 | done | 1800"}));
}

TEST(ConversionRunner, CancelAllDropsWaitingRequests)
{
    Fixture f;
    std::atomic<bool> started{false};
    Gate never;
    int idles = 0;
    QObject::connect(&f.runner, &ConversionRunner::idle, [&] { ++idles; });
    f.runner.run("Slow", {{"/in/1"}}, std::nullopt, {},
                 [&](const QStringList &, const Progress &, const CancelToken &c) {
                     started = true;
                     never.pass(c);
                     return QStringList{};
                 });
    bool laterRan = false;
    f.runner.run("Later", {{"/in/2"}}, std::nullopt, {},
                 [&](const QStringList &, const Progress &, const CancelToken &) {
                     laterRan = true;
                     return QStringList{};
                 });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    f.runner.cancelAll();
    // Waits for the idle signal and not for two results, as the dropped request doesn't produce
    // one.
    ASSERT_TRUE(waitFor([&] { return idles == 1; }));
    EXPECT_FALSE(laterRan);
    // The request that was running had its card and still delivers a result. The waiting one
    // leaves no trace: no card, no result and no call of its function.
    EXPECT_EQ(f.sink.presented().size(), 1);
    EXPECT_EQ(f.results.size(), 1u);
}

TEST(ConversionRunner, ProgressIsCoalescedAndClamped)
{
    struct Case
    {
        std::vector<double> reports;
        QString shown; // the one update after the reports
    };
    // The bar spans both jobs, so a report of the first counts half: 0.4 shows as 0.2. Values are
    // clamped to 0 to 1 before that, so 1.7 gives 0.5 and -0.2 gives 0. A NaN counts as 0 and,
    // being the latest, replaces the 0.5 reported before it.
    const Case cases[] = {
        {{0.1, 0.2, 0.3, 0.4}, "progress 0.2 | -"}, // job 0 of 2: the latest value only
        {{1.7}, "progress 0.5 | -"},
        {{-0.2}, "progress 0 | -"},
        {{0.5, std::nan("")}, "progress 0 | -"},
    };
    for (const Case &c : cases) {
        Fixture f;
        // Three points of control: "go" holds the job back before it reports, the promise says
        // that all reports are made, and "gate" keeps the job from ending, which would add an
        // update of its own.
        std::promise<void> reported;
        Gate go;
        Gate gate;
        std::atomic<bool> started{false};
        f.runner.run("Job", {{"/in/1"}, {"/in/2"}}, std::nullopt, {},
                     [&](const QStringList &job, const Progress &progress, const CancelToken &cancel) {
                         if (job.first() == "/in/1") {
                             started = true;
                             go.pass(cancel);
                             for (double value : c.reports)
                                 progress(value);
                             reported.set_value();
                             gate.pass(cancel);
                         }
                         return QStringList{};
                     });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        go.open();
        // A blocking wait on purpose. waitFor would process events here and might show the early
        // values one at a time.
        reported.get_future().wait(); // the GUI thread handles none of the reports meanwhile
        // Drops the card's line, so that what follows is the answer to the reports alone.
        f.sink.events.clear();
        ASSERT_TRUE(waitFor([&] { return !f.sink.events.isEmpty(); }));
        // The first update has come by now. These rounds give a second one the chance to show up
        // and fail the comparison.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(f.sink.events, QStringList({c.shown}));
        gate.open();
        ASSERT_TRUE(f.finished());
    }
}

TEST(ConversionRunner, SilentJobTurnsIndeterminate)
{
    for (bool reports : {false, true}) {
        Fixture f;
        Gate gate;
        std::atomic<bool> started{false};
        std::promise<void> reported;
        f.runner.run("Job", {{"/in/1"}}, std::nullopt, {},
                     [&](const QStringList &, const Progress &progress, const CancelToken &cancel) {
                         if (reports)
                             progress(0.5);
                         reported.set_value();
                         started = true;
                         gate.pass(cancel);
                         return QStringList{"/out/1"};
                     });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        reported.get_future().wait();
        // Lets a report reach the runner before the clock moves, or the job would still count as
        // silent.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        // The limit is 350 ms: nothing may change at 349, and one more millisecond turns the bar
        // indeterminate. A job that has reported progress keeps its determinate bar.
        f.clock.advance(349ms);
        EXPECT_EQ(f.sink.events.filter("indeterminate").size(), 0);
        f.clock.advance(1ms);
        EXPECT_EQ(f.sink.events.filter("indeterminate").size(), reports ? 0 : 1);
        gate.open();
        ASSERT_TRUE(f.finished());
        // Even a bar that went indeterminate ends determinate and full, and no timer is left on
        // the clock after the request.
        EXPECT_EQ(f.sink.events.filter("progress").last(), "progress 1 | 1 of 1 saved");
        EXPECT_EQ(f.clock.pendingCount(), 0u);
    }
}

TEST(ConversionRunner, EmptyRequestsQueueNothing)
{
    Fixture f;
    // A request without files or jobs is dropped at once. It must show no card and leave the
    // runner idle, as there is no job that could ever finish it.
    f.runner.convert({}, OutputFormat::png, std::nullopt, {});
    f.runner.run("Nothing", {}, std::nullopt, {},
                 [](const QStringList &, const Progress &, const CancelToken &) { return QStringList{}; });
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(f.runner.isIdle());
    EXPECT_TRUE(f.sink.events.isEmpty());
}

TEST(ConversionRunner, RequestKeepsTheSettingsOfItsTime)
{
    Fixture f;
    OutputSettings stored;
    stored.image.quality = 0.5;
    // Returns the settings as they are when asked, so the quality a job sees tells when the runner
    // asked.
    f.runner.setSettingsProvider([&] { return stored; });
    std::vector<OutputSettings> seen;
    f.runner.setConvertFunction(
        [&](const QStringList &, OutputFormat, const OutputSettings &settings, const Progress &, const CancelToken &) {
            seen.push_back(settings);
            return QStringList{};
        });
    OutputSettings given;
    given.audio.kbps = 320;
    f.runner.convert({"/in/a.png"}, OutputFormat::jpg, std::nullopt, {});
    // Settings passed with the request take the place of the provider's as a whole, which the
    // comparison of the full struct checks below.
    f.runner.convert({"/in/b.png"}, OutputFormat::jpg, given, {});
    stored.image.quality = 0.9; // too late for the queued requests
    ASSERT_TRUE(f.finished(2));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.at(0).image.quality, 0.5);
    EXPECT_EQ(seen.at(1), given);
}

TEST(ConversionRunner, ConverterErrorsReachTheToastAsUsersRead)
{
    test::TempDir dir;
    const QString deck = dir.write("deck.pptx", "PK\x03\x04");
    Fixture f;
    // The real conversion function this time, so the text comes from an actual error and not from
    // a fake.
    f.runner.setConvertFunction(&ConversionRunner::convertJob);
    f.runner.convert({deck}, OutputFormat::pdf, std::nullopt, {});
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(f.sink.failed,
              QStringList({QString::fromUtf8("deck.pptx: This conversion isn’t supported: PPTX to PDF.")}));
    // The failed conversion must leave nothing beside its source, hidden partial files included.
    EXPECT_EQ(dir.entries(), QStringList({"deck.pptx"}));
}

TEST(ConversionRunner, TitlesOfFormats)
{
    EXPECT_EQ(ConversionRunner::title(OutputFormat::png), "Converting to PNG");
    EXPECT_EQ(ConversionRunner::title(OutputFormat::tar), "Compressing to TAR");
    EXPECT_EQ(ConversionRunner::title(OutputFormat::extract), "Extracting");
    // Extracted files have no common format, so there is nothing to say after "as".
    EXPECT_EQ(ConversionRunner::savedSubtitle(OutputFormat::extract), std::nullopt);
    EXPECT_EQ(ConversionRunner::savedSubtitle(OutputFormat::tgz), QString("as TAR.GZ"));
}

TEST(ConversionRunner, AnythingThrownFailsOnlyItsJob)
{
    Fixture f;
    f.runner.setConvertFunction([&](const QStringList &job, OutputFormat format, const OutputSettings &,
                                    const Progress &, const CancelToken &) -> QStringList {
        const QString name = job.first().section('/', -1);
        // Neither an int nor a std::string derives from std::exception, so a handler for that type
        // would miss both. They have no message for the user, hence the general text.
        if (name == "int.png")
            throw 42;
        if (name == "string.png")
            throw std::string("not an exception type");
        return {output(job.first(), format)};
    });
    f.runner.convert({"/in/int.png", "/in/string.png", "/in/fine.png"}, OutputFormat::jpg, std::nullopt, {});
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(f.sink.failed, QStringList({"int.png: The conversion failed unexpectedly.",
                                          "string.png: The conversion failed unexpectedly."}));
    EXPECT_EQ(f.sink.saved.size(), 1);
}

TEST(ConversionRunner, JobsThatSavedPartlyCountTheirFiles)
{
    Fixture f;
    f.runner.setConvertFunction([&](const QStringList &job, OutputFormat, const OutputSettings &, const Progress &,
                                    const CancelToken &) -> QStringList {
        // This error carries the saved files along with the message. One job therefore appears in
        // both lists of the sink.
        throw PartlySaved({job.first() + "-out"}, "Two items weren’t extracted.");
    });
    f.runner.convert({"/in/a.zip"}, OutputFormat::extract, std::nullopt, {});
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(f.sink.saved, QStringList({"/in/a.zip-out"}));
    EXPECT_EQ(f.sink.failed, QStringList({"a.zip: Two items weren’t extracted."}));
}

// A job cancelled after it saved some of its files (the pages of a PDF made
// before the cancel) reports them as saved: in the "Cancelled" toast when the
// user cancelled, beside its failure when nobody did.
TEST(ConversionRunner, JobsCancelledAfterSavingCountWhatTheySaved)
{
    {
        Fixture f;
        std::atomic<bool> started{false};
        Gate never;
        f.runner.setConvertFunction([&](const QStringList &job, OutputFormat, const OutputSettings &, const Progress &,
                                        const CancelToken &cancel) -> QStringList {
            started = true;
            try {
                // The job swaps the plain cancellation for one that carries its files, since an
                // exception leaves no return value to report them with.
                never.pass(cancel);
            } catch (const Cancelled &) {
                throw SavedBeforeCancel({job.first() + " Page 1.png", job.first() + " Page 2.png"});
            }
            return {};
        });
        f.runner.convert({"/in/a.pdf", "/in/b.pdf"}, OutputFormat::png, std::nullopt, {});
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        ASSERT_TRUE(f.sink.cancel);
        f.sink.cancel();
        ASSERT_TRUE(f.finished());
        // Both pages come from the first PDF. The second was still waiting when the cancel came,
        // so it adds neither files nor a failure.
        EXPECT_EQ(f.sink.saved, QStringList({"/in/a.pdf Page 1.png", "/in/a.pdf Page 2.png"}));
        EXPECT_EQ(f.sink.failed, QStringList());
        EXPECT_EQ(f.sink.shown(), QStringList({"show xmark | Cancelled | 2 saved | - | 1800"}));
        EXPECT_TRUE(f.results.at(0).cancelled);
        EXPECT_EQ(f.results.at(0).saved, f.sink.saved);
    }
    {
        Fixture f;
        f.runner.setConvertFunction([&](const QStringList &job, OutputFormat, const OutputSettings &, const Progress &,
                                        const CancelToken &) -> QStringList {
            // Here nobody pressed Cancel, so the request goes on with the second PDF. The page
            // made before the exception is kept, ahead of the later job's file.
            if (job.first() == u"/in/a.pdf")
                throw SavedBeforeCancel({"/in/a Page 1.png"});
            return {"/in/b.png"};
        });
        f.runner.convert({"/in/a.pdf", "/in/b.pdf"}, OutputFormat::png, std::nullopt, {});
        ASSERT_TRUE(f.finished());
        EXPECT_EQ(f.sink.saved, QStringList({"/in/a Page 1.png", "/in/b.png"}));
        EXPECT_EQ(f.sink.failed, QStringList({"a.pdf: Cancelled"}));
        EXPECT_FALSE(f.results.at(0).cancelled);
    }
}

TEST(ConversionRunner, AJobOfSeveralFilesFailsUnderTheFileAtFault)
{
    // A combine of three files fails for the second: the line names it, not
    // the first. An error about no file of the job (a destination, a folder)
    // stays under the first.
    struct Case
    {
        std::function<void()> fail;
        const char *line;
    };
    // The match is by full path: "/elsewhere/c.pdf" has the same name as a file of the job but is
    // not one of them, so its line starts with a.pdf. An error that names no file does the same.
    const Case cases[] = {
        {[] { throw ConversionError::unreadable("/in/b.pdf"); }, "b.pdf: “b.pdf” couldn’t be read."},
        {[] { throw ConversionError::unreadable("/elsewhere/c.pdf"); }, "a.pdf: “c.pdf” couldn’t be read."},
        {[] { throw Failure("The disk is full."); }, "a.pdf: The disk is full."},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.runner.run("Combining into PDF", {{"/in/a.pdf", "/in/b.pdf", "/in/c.pdf"}}, std::nullopt, {},
                     [&](const QStringList &, const Progress &, const CancelToken &) -> QStringList {
                         c.fail();
                         return {};
                     });
        ASSERT_TRUE(f.finished());
        EXPECT_EQ(f.sink.failed, QStringList{QString::fromUtf8(c.line)});
    }
}

TEST(ConversionRunner, FailureLinesAreOneShortLine)
{
    Fixture f;
    f.runner.setConvertFunction([&](const QStringList &, OutputFormat, const OutputSettings &, const Progress &,
                                    const CancelToken &) -> QStringList {
        // A line break and 921,600 more characters, to check the escaping and the limit on length
        // together.
        throw Failure("first line\nsecond line " + QString(900 * 1024, 'x'));
    });
    f.runner.convert({"/in/two\nlines.png"}, OutputFormat::jpg, std::nullopt, {});
    ASSERT_TRUE(f.finished());
    ASSERT_EQ(f.sink.failed.size(), 1);
    const QString line = f.sink.failed.first();
    // Line breaks become a visible backslash and n, both in the file name and in the message, so
    // that each failure takes one line.
    EXPECT_TRUE(line.startsWith(QString::fromUtf8("two\\nlines.png: first line\\nsecond line xxx")))
        << line.left(80).toStdString();
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_LE(line.size(), FailureMessage::maximumLength);
}

namespace {

// How many jobs run at a time, at most.
struct Concurrency
{
    // The number of jobs inside right now. Each enter() needs one leave(), also on the way out
    // through an exception, or the count stays too high.
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter()
    {
        const int n = ++now;
        int seen = most.load();
        // Raises the maximum unless another thread has already stored a higher one. A failed
        // exchange reloads "seen", so the loop compares again with the new value and ends once
        // that is at least n.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

// Hidden partial files in the folder.
int partials(const test::TempDir &dir)
{
    return int(dir.entries().filter(QRegularExpression("^\\.toviconvert-")).size());
}

} // namespace

TEST(ConversionRunner, JobsAtOnceClaimNamesAndReportInJobOrder)
{
    // Every job publishes "same.txt" holding its index. The first job publishes only once
    // the two after it hold their partials (ready to claim), so without turns they would
    // take the first names.
    test::TempDir dir;
    Fixture f;
    Concurrency running;
    // The runner takes what the budget has free: two others beside the first on most machines.
    const int others = std::min(2, ThreadBudget::size() - 1);
    QList<QStringList> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.append(QStringList{QString::number(i)});
    f.runner.run(
        "Job", jobs, std::nullopt, {},
        [&](const QStringList &job, const Progress &, const CancelToken &cancel) {
            running.enter();
            const int index = job.first().toInt();
            // The limit of five seconds keeps a runner that starts too few jobs from hanging the
            // test. The count of jobs at once then fails below.
            if (index == 0) {
                QElapsedTimer waited;
                waited.start();
                while (partials(dir) < others && waited.elapsed() < 5000)
                    QThread::msleep(1);
            }
            // Fails without claiming a name. Its turn must still pass on, or job 5 would wait for
            // it forever.
            if (index == 4) {
                running.leave();
                throw Failure("The file is broken.");
            }
            // All jobs want the same name, so the number added to it shows the order in which they
            // claimed.
            const QString saved = OutputFile::writeNew(dir.file("same.txt"), "txt", QByteArray::number(index), cancel);
            running.leave();
            return QStringList{saved};
        },
        3);
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(running.most.load(), 1 + others);
    // The names the jobs get one by one (the failed job claims none).
    const QStringList names{"same.txt", "same 2.txt", "same 3.txt", "same 4.txt", "same 5.txt"};
    // Job 4 is missing, so job 5 moves up to the fifth name, "same 5.txt".
    const QStringList contents{"0", "1", "2", "3", "5"};
    QStringList expected;
    for (int i = 0; i < names.size(); ++i) {
        expected.append(dir.file(names[i]));
        QFile file(dir.file(names[i]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << names[i].toStdString();
        EXPECT_EQ(file.readAll(), contents[i].toUtf8()) << names[i].toStdString();
    }
    EXPECT_EQ(f.sink.saved, expected);
    EXPECT_EQ(f.results.at(0).failures, QStringList({"4: The file is broken."}));
    // Takes the card and the progress lines, as the failure toast of this request doesn't contain
    // the word. The failed job is counted too, hence six updates for five files.
    QStringList counts = f.sink.events.filter(" saved");
    counts.removeFirst(); // the card
    QStringList inOrder;
    for (int i = 1; i <= 6; ++i)
        inOrder.append(QString("%1 of 6 saved").arg(i));
    ASSERT_EQ(counts.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(counts[i].endsWith(inOrder[i])) << counts[i].toStdString();
    // Each partial was either renamed to its final name or removed.
    EXPECT_EQ(partials(dir), 0);
}

TEST(ConversionRunner, CancelStopsEveryJobRunningAtOnce)
{
    // Job 0 saves; job 1 waits for the cancel; job 2 has its file written and waits for its
    // turn to claim a name; jobs 3 and 4 (started once job 0 ended) wait for the cancel. After
    // it, job 0's file is all there is.
    if (ThreadBudget::size() < 4)
        GTEST_SKIP() << "needs four processors";
    test::TempDir dir;
    Fixture f;
    Gate never;
    std::atomic<int> waiting{0};
    f.runner.run(
        "Job", {{"0"}, {"1"}, {"2"}, {"3"}, {"4"}}, std::nullopt, {},
        [&](const QStringList &job, const Progress &, const CancelToken &cancel) {
            const int index = job.first().toInt();
            // Ends at once and frees its place. With four jobs at a time, the fifth can start only
            // after that.
            if (index == 0)
                return QStringList{OutputFile::writeNew(dir.file("a.txt"), "txt", "0", cancel)};
            // Counted before the write begins, so the counter alone doesn't prove that the file is
            // there. The wait below looks for the partial as well.
            if (index == 2) {
                ++waiting;
                return QStringList{OutputFile::writeNew(dir.file("b.txt"), "txt", "2", cancel)};
            }
            ++waiting;
            never.pass(cancel);
            return QStringList{};
        },
        4);
    // Four waiting are jobs 1 to 4, the one partial is job 2's, and the saved file is job 0's,
    // already reported. Cancelling before all three hold would test a different moment.
    ASSERT_TRUE(waitFor([&] { return waiting == 4 && partials(dir) == 1 && f.sink.saved.size() == 1; }));
    f.sink.cancel();
    ASSERT_TRUE(f.finished());
    EXPECT_EQ(f.sink.shown(), QStringList({"show xmark | Cancelled | 1 saved | - | 1800"}));
    EXPECT_EQ(f.sink.saved, QStringList({dir.file("a.txt")}));
    // Job 2's data was fully written but had no name yet. The cancel must remove it and not
    // publish it.
    EXPECT_EQ(dir.entries(), QStringList({"a.txt"}));
    EXPECT_TRUE(f.sink.failed.isEmpty());
}

TEST(ConversionRunner, JobsRunAtOnceOnlyWhereEachKeepsToOneThread)
{
    test::TempDir dir;
    // The content is a single letter, so the kinds can come from the extensions alone.
    const auto file = [&](const QString &name) { return dir.write(name, "x"); };
    const int all = ThreadBudget::size();
    struct Case
    {
        QStringList names;
        OutputFormat format;
        int atOnce;
    };
    // Images to WebP, PNG or JPG and audio to M4A may use the whole budget, which is not cut down
    // to the number of files: two files still give all. HEIC or PDF as the target, a video in the
    // list or a mix of images and audio brings it down to one. So does a single file, or a ZIP,
    // where all files make one job.
    const Case cases[] = {
        {{"a.png", "b.jpg", "c.heic"}, OutputFormat::webp, all},
        {{"a.png", "b.jpg"}, OutputFormat::png, all},
        {{"a.png", "b.jpg"}, OutputFormat::jpg, all},
        {{"a.png", "b.jpg"}, OutputFormat::heic, 1},
        {{"a.png", "b.jpg"}, OutputFormat::pdf, 1},
        {{"a.wav", "b.flac"}, OutputFormat::m4a, all},
        {{"a.wav", "b.mp4"}, OutputFormat::m4a, 1},
        {{"a.png", "b.wav"}, OutputFormat::png, 1},
        {{"a.png"}, OutputFormat::webp, 1},
        {{"a.png", "b.png"}, OutputFormat::zip, 1},
        {{"a.md", "b.md"}, OutputFormat::pdf, 1},
    };
    for (const Case &c : cases) {
        QStringList paths;
        for (const QString &name : c.names)
            paths.append(file(name));
        EXPECT_EQ(ConversionRunner::jobsAtOnce(paths, c.format), c.atOnce)
            << c.names.join(",").toStdString() << " to " << Formats::rawValue(c.format).toStdString();
    }
}
