// The end of the tray application's run: every job of the queue and every GUI
// work is stopped and waited for, what they had begun is removed, and what
// finished before stays. A work that does not stop in time is not waited for,
// and its partial file goes all the same.

#include "App/Quitting.h"
#include "Convert/ConversionRunner.h"
#include "Foundation/GuiWork.h"
#include "Foundation/OutputFile.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tovi;
using namespace tovi::test;
using namespace std::chrono_literals;

namespace {

template <typename F> bool waitFor(F &&done)
{
    QDeadlineTimer deadline(20'000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Writes a partial beside `destination` and keeps it until `stop` (or, when
// `ignoresStop`, for `stuck` whatever is asked), then gives up.
QStringList unfinished(const QString &destination, std::atomic<int> &begun, const CancelToken &stop,
                       std::chrono::milliseconds stuck = 0ms)
{
    OutputFile::Partial partial(destination, QStringLiteral("txt"));
    partial.write(QByteArray(1 << 20, 'x'));
    ++begun;
    while (!stop.stop_requested())
        std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(stuck);
    throw Cancelled();
}

} // namespace

TEST(Quitting, StopsEveryWorkAndLeavesOnlyWhatFinished)
{
    TempDir dir;
    ConversionRunner runner;
    std::atomic<int> begun{0};
    bool firstReported = false;
    runner.run(QStringLiteral("Jobs"), {{dir.file("one")}, {dir.file("two")}}, std::nullopt, {},
               [&](const QStringList &job, const Progress &, const CancelToken &cancel) -> QStringList {
                   if (job.first().endsWith(u"one"))
                       return {OutputFile::writeNew(dir.file("one.txt"), QStringLiteral("txt"), "done", cancel)};
                   return unfinished(dir.file("two.txt"), begun, cancel);
               });

    // A tool's save that its window lets finish, and a preview.
    QObject window;
    for (const char *name : {"three.txt", "four.txt"}) {
        const QString destination = dir.file(QString::fromLatin1(name));
        GuiWork::start(&window, name[1] == 'h' ? WhenClosed::finishes : WhenClosed::cancels,
                       [&begun, destination](const CancelToken &cancel) -> GuiWork::Delivery {
                           unfinished(destination, begun, cancel);
                           return {};
                       });
    }
    ASSERT_TRUE(waitFor([&] {
        firstReported = dir.entries().contains(QStringLiteral("one.txt"));
        return begun == 3 && firstReported;
    })) << dir.entries().join(u", ").toStdString();
    EXPECT_EQ(dir.entries().size(), 4) << "one file and three partials";

    EXPECT_TRUE(Quitting::endWork(runner, 5s));
    EXPECT_EQ(GuiWork::runningCount(), 0);
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("one.txt")});

    // A job that does not hear the stop in time: not waited for, its partial
    // removed all the same.
    std::atomic<int> stuckBegun{0};
    runner.run(QStringLiteral("Stuck"), {{dir.file("five")}}, std::nullopt, {},
               [&](const QStringList &, const Progress &, const CancelToken &cancel) -> QStringList {
                   return unfinished(dir.file("five.txt"), stuckBegun, cancel, 1500ms);
               });
    ASSERT_TRUE(waitFor([&] { return stuckBegun == 1; }));
    EXPECT_FALSE(Quitting::endWork(runner, 200ms));
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("one.txt")});
    // The job ends later on its own (the runner joins it when it goes).
}
