/*
 * Checks work that runs on a worker thread and hands its result back to the GUI thread. A job
 * returns a Delivery of two calls, one for the receiver and one that reports, and both wait in the
 * event queue until the test processes events. The pool and its list of running works are shared
 * by the whole process, so each test waits for idle before it ends. Quitting cannot be undone,
 * which is why that test has to stay last.
 */
#include "Foundation/GuiWork.h"
#include "Foundation/ThreadBudget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace tovi;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` holds or 10 s pass.
template <typename Done> bool spinUntil(Done done)
{
    QElapsedTimer clock;
    clock.start();
    // processEvents returns when nothing is pending, so this loop polls. The condition is asked
    // once more at the end because the last round may have met it.
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Ends the works a test left behind and drops their deliveries.
void settle()
{
    // Waiting comes first, so that deliveries are already queued when the events are processed. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(GuiWork::waitForIdle(10s));
    QCoreApplication::processEvents();
}

// Waits until `flag` is set by a worker.
void waitUntilSet(const std::atomic<bool> &flag)
{
    // Sleeps instead of running the event loop, so no delivery can slip through while a test waits
    // for its worker. The wait is bounded, at 10000 rounds of at least 1 ms.
    for (int i = 0; i < 10000 && !flag; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(flag);
}

// A work that says it began, runs until its token stops, then says whether it
// saw the stop. (A work stopped before it begins never runs.)
GuiWork::Job untilStopped(std::shared_ptr<std::atomic<bool>> sawStop, std::atomic<int> *delivered,
                          std::shared_ptr<std::atomic<bool>> began = std::make_shared<std::atomic<bool>>())
{
    // The flags are shared pointers held by the job, but delivered is a plain pointer to a local
    // of the test, so the test must outlast the work. Both calls add to the same counter: a count
    // of 0 proves that neither ran.
    return [sawStop, delivered, began](const CancelToken &cancel) -> GuiWork::Delivery {
        *began = true;
        while (!cancel.stop_requested())
            std::this_thread::sleep_for(1ms);
        *sawStop = true;
        return {[delivered] { ++*delivered; }, [delivered] { ++*delivered; }};
    };
}

} // namespace

TEST(GuiWork, DeliversOnTheGuiThreadToAReceiverThatIsThere)
{
    QObject receiver;
    // Atomic because a worker writes it. The plain variables below are touched only on the GUI
    // thread.
    std::atomic<bool> offGuiThread{false};
    const auto gui = std::this_thread::get_id();
    int value = 0;
    bool reported = false;
    const GuiWork::Handle handle = GuiWork::run<int>(
        &receiver, WhenClosed::cancels,
        [&offGuiThread, gui] {
            offGuiThread = std::this_thread::get_id() != gui;
            return 42;
        },
        [&value, gui](GuiWork::Outcome<int> &outcome) {
            EXPECT_EQ(std::this_thread::get_id(), gui);
            // The report sets its flag only if value is already 42, which proves that the
            // receiver's call runs before the report.
            value = outcome.value.value_or(0);
        },
        [&reported, &value](GuiWork::Outcome<int> &) { reported = value == 42; });
    EXPECT_TRUE(handle.isRunning());
    ASSERT_TRUE(spinUntil([&] { return reported; }));
    EXPECT_TRUE(offGuiThread);
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(handle.isRunning());
    settle();
}

TEST(GuiWork, HandsAThrownErrorToTheReceiver)
{
    QObject receiver;
    bool failed = false;
    // A thrown exception must not escape the worker: it arrives as an outcome with no value and an
    // error. The report is left out here, as it is optional.
    GuiWork::run<int>(
        &receiver, WhenClosed::cancels, []() -> int { throw std::runtime_error("no"); },
        [&failed](GuiWork::Outcome<int> &outcome) { failed = !outcome.value && outcome.error; });
    ASSERT_TRUE(spinUntil([&] { return failed; }));
    settle();
}

TEST(GuiWork, ClosingTheReceiverCancelsOrLetsFinishAsDeclared)
{
    struct Case
    {
        WhenClosed rule;
        bool stops;    // the work's token stops when the receiver goes
        int delivered; // calls made after the receiver went (report only)
    };
    for (const Case &c : {Case{WhenClosed::cancels, true, 0}, Case{WhenClosed::finishes, false, 1}}) {
        SCOPED_TRACE(int(c.rule));
        auto receiver = std::make_unique<QObject>();
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto sawStop = std::make_shared<std::atomic<bool>>(false);
        auto began = std::make_shared<std::atomic<bool>>(false);
        std::atomic<int> toReceiver{0};
        std::atomic<int> reported{0};
        GuiWork::start(receiver.get(), c.rule, [=, &toReceiver, &reported](const CancelToken &cancel) {
            *began = true;
            while (!*release && !cancel.stop_requested())
                std::this_thread::sleep_for(1ms);
            *sawStop = cancel.stop_requested();
            return GuiWork::Delivery{[&toReceiver] { ++toReceiver; }, [&reported] { ++reported; }};
        });
        // The receiver must not go before the job has begun: a work stopped earlier never runs,
        // and sawStop would stay false even under the cancelling rule.
        waitUntilSet(*began);
        receiver.reset();
        if (!c.stops) {
            // Gives a wrong stop time to show. The job sets sawStop only after leaving its loop,
            // so false here means that it is still waiting for release.
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(*sawStop);
            *release = true;
        }
        ASSERT_TRUE(GuiWork::waitForIdle(10s));
        EXPECT_EQ(*sawStop, c.stops);
        // The second pass picks up events that the first one may have posted.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The receiver's call is dropped under both rules, since its object is gone. Only the
        // report survives, and only for a work that is allowed to finish.
        EXPECT_EQ(toReceiver, 0);
        EXPECT_EQ(reported, c.delivered);
    }
}

TEST(GuiWork, ACancelledWorkStopsAndDeliversNothing)
{
    QObject receiver;
    auto sawStop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> delivered{0};
    auto began = std::make_shared<std::atomic<bool>>(false);
    // The receiver stays alive and the rule is to finish, so the stop can come only from the
    // handle.
    GuiWork::Handle handle = GuiWork::start(&receiver, WhenClosed::finishes, untilStopped(sawStop, &delivered, began));
    EXPECT_TRUE(handle.isRunning());
    waitUntilSet(*began);
    handle.cancel();
    // The handle reports the end at once, even if the worker has not yet noticed the stop.
    EXPECT_FALSE(handle.isRunning());
    settle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(*sawStop);
    EXPECT_EQ(delivered, 0);
}

TEST(GuiWork, AResultAlreadyPostedIsDroppedWhenCancelledBeforeItArrives)
{
    QObject receiver;
    int delivered = 0;
    // This job never looks at its token and completes normally, so only the delivery is left to
    // cancel.
    GuiWork::Handle handle = GuiWork::run<int>(
        &receiver, WhenClosed::finishes, [] { return 1; }, [&delivered](GuiWork::Outcome<int> &) { ++delivered; },
        [&delivered](GuiWork::Outcome<int> &) { ++delivered; });
    ASSERT_TRUE(GuiWork::waitForIdle(10s));
    handle.cancel(); // the delivery waits in the event queue
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 0);
}

TEST(GuiWork, EveryWorkIsKnownAndCancelAllReachesIt)
{
    QObject receiver;
    constexpr int works = 5;
    std::atomic<int> delivered{0};
    std::vector<std::shared_ptr<std::atomic<bool>>> stops;
    std::vector<std::shared_ptr<std::atomic<bool>>> begun;
    // Odd works finish and even ones cancel with their receiver, to show that cancelAll ignores
    // the rule. Each has its own pair of flags, as a shared one could not tell which work saw the
    // stop.
    for (int i = 0; i < works; ++i) {
        stops.push_back(std::make_shared<std::atomic<bool>>(false));
        begun.push_back(std::make_shared<std::atomic<bool>>(false));
        GuiWork::start(&receiver, i % 2 ? WhenClosed::finishes : WhenClosed::cancels,
                       untilStopped(stops.back(), &delivered, begun.back()));
    }
    // Works still queued for a worker count too, so the number is 5 even on a smaller pool. None
    // can end before it is cancelled, hence the timeout below.
    EXPECT_EQ(GuiWork::runningCount(), works);
    EXPECT_FALSE(GuiWork::waitForIdle(30ms));
    GuiWork::cancelAll();
    ASSERT_TRUE(GuiWork::waitForIdle(10s));
    EXPECT_EQ(GuiWork::runningCount(), 0);
    QCoreApplication::processEvents();
    // A work stopped before a worker took it never began.
    for (int i = 0; i < works; ++i)
        EXPECT_EQ(*stops[size_t(i)], *begun[size_t(i)]);
    EXPECT_EQ(delivered, 0);
}

TEST(GuiWork, RunsOnAPoolNoLargerThanTheBudget)
{
    QObject receiver;
    std::atomic<int> atOnce{0};
    std::atomic<int> most{0};
    // Three times the largest pool allowed, so works have to queue: a budget of 1 gives a limit of
    // 2 and 6 works.
    const int works = std::max(2, ThreadBudget::size()) * 3;
    std::atomic<int> done{0};
    for (int i = 0; i < works; ++i) {
        GuiWork::start(&receiver, WhenClosed::cancels, [&](const CancelToken &) -> GuiWork::Delivery {
            const int now = ++atOnce;
            int seen = most.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this value is stored or another worker has stored one at least as high.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(5ms);
            --atOnce;
            ++done;
            return {};
        });
    }
    ASSERT_TRUE(GuiWork::waitForIdle(10s));
    EXPECT_EQ(done, works);
    // An upper bound only: how many works really overlap depends on the scheduler.
    EXPECT_LE(most, std::max(2, ThreadBudget::size()));
}

// Last: a quit is for good.
TEST(GuiWork, AfterAQuitNothingIsDeliveredAndNewWorksStopAtOnce)
{
    QObject receiver;
    auto sawStop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> delivered{0};
    auto began = std::make_shared<std::atomic<bool>>(false);
    GuiWork::start(&receiver, WhenClosed::finishes, untilStopped(sawStop, &delivered, began));
    waitUntilSet(*began);
    // The first work is known to be running, so this shows that quitting also stops work under the
    // finishing rule.
    GuiWork::quit();
    ASSERT_TRUE(GuiWork::waitForIdle(10s));
    EXPECT_TRUE(*sawStop);
    bool ran = false;
    // Starting after a quit is still allowed, but the job is never called and the pool goes idle
    // again.
    GuiWork::start(&receiver, WhenClosed::finishes, [&ran](const CancelToken &) -> GuiWork::Delivery {
        ran = true;
        return {};
    });
    ASSERT_TRUE(GuiWork::waitForIdle(10s));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(delivered, 0);
}
