/*
 * Runs jobs on a private thread pool and carries their results back to the application object's
 * thread. start() creates a shared entry, registers it and queues the job; the worker runs it,
 * posts the delivery and leaves the registry, and deliver() checks for a stop once more before it
 * calls anything. Stops arrive through the entry's stop source from the handle, the receiver's
 * destruction, cancelAll() or quit(). The registry's mutex guards the set of running works, and
 * its condition variable wakes those waiting for the set to empty.
 */
#include "Foundation/GuiWork.h"

#include "Foundation/ThreadBudget.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tovi::GuiWork {

// Shared by the handles, the worker and the queued delivery. The registry holds a bare pointer,
// which ended() removes while the worker still keeps the entry alive.
struct detail::Entry
{
    std::stop_source stop;
    QPointer<QObject> receiver;
    // A cleared QPointer looks like one never set; this tells a receiver that has gone from a work
    // started without one.
    bool hadReceiver = false;
    WhenClosed whenClosed = WhenClosed::cancels;
    // Delivered, dropped, or ended with nothing to deliver.
    std::atomic<bool> over{false};
};

namespace {

using detail::Entry;

// Never destroyed: a work may still end while the process exits.
struct Registry
{
    std::mutex mutex;
    std::condition_variable idle;
    std::set<Entry *> running;
    std::atomic<bool> quitting{false};
};

Registry &registry()
{
    static Registry *const state = new Registry;
    return *state;
}

QThreadPool &pool()
{
    static QThreadPool *const workers = [] {
        auto *made = new QThreadPool;
        // Works lease helpers of the budget for what they fan out; a second
        // worker keeps a quick preview from waiting behind a long save.
        made->setMaxThreadCount(std::max(2, ThreadBudget::size()));
        return made;
    }();
    return *workers;
}

void waitForAll()
{
    Registry &state = registry();
    std::unique_lock lock(state.mutex);
    state.idle.wait(lock, [&state] { return state.running.empty(); });
}

// Libraries opened on first use (poppler, Tesseract) register their teardown
// after ours: works still in them end while the application object goes,
// before any library does.
void endBeforeLibrariesGo()
{
    // The stop must come first: the wait has no timeout and lasts until the running jobs notice
    // their tokens.
    cancelAll();
    waitForAll();
}

void ended(Entry *entry)
{
    Registry &state = registry();
    const std::lock_guard lock(state.mutex);
    state.running.erase(entry);
    if (state.running.empty())
        state.idle.notify_all();
}

void deliver(const std::shared_ptr<Entry> &entry, const Delivery &delivery)
{
    // A cancel may arrive while the call waits in the event queue, hence the second look. `over`
    // is set before the callbacks, so isRunning() is already false inside them.
    if (entry->over.exchange(true) || entry->stop.stop_requested() || registry().quitting)
        return;
    // Taken once, before toReceiver runs, so `report` still follows if that callback destroys the
    // receiver.
    const bool there = !entry->hadReceiver || entry->receiver;
    if (there && delivery.toReceiver)
        delivery.toReceiver();
    if (delivery.report && (there || entry->whenClosed == WhenClosed::finishes))
        delivery.report();
}

} // namespace

void Handle::cancel()
{
    if (m_entry)
        m_entry->stop.request_stop();
}

// Stays true after the worker is done while a delivery is still queued, because deliver() is what
// sets `over` then.
bool Handle::isRunning() const
{
    return m_entry && !m_entry->over && !m_entry->stop.stop_requested();
}

bool Handle::isCancelled() const
{
    return m_entry && m_entry->stop.stop_requested();
}

Handle start(QObject *receiver, WhenClosed whenClosed, Job job)
{
    [[maybe_unused]] static const bool endsAtQuit = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine(endBeforeLibrariesGo);
        return true;
    }();
    auto entry = std::make_shared<Entry>();
    entry->receiver = receiver;
    entry->hadReceiver = receiver != nullptr;
    entry->whenClosed = whenClosed;
    // The copied stop source shares its state with the entry's, so the connection can stop the
    // work without keeping the entry alive.
    if (receiver && whenClosed == WhenClosed::cancels)
        QObject::connect(receiver, &QObject::destroyed, [stop = entry->stop]() mutable { stop.request_stop(); });

    Registry &state = registry();
    {
        const std::lock_guard lock(state.mutex);
        // quit() sets the flag before cancelAll() takes this lock, so a new work either sees the
        // flag here or is already in the set when cancelAll() walks it.
        if (state.quitting)
            entry->stop.request_stop();
        state.running.insert(entry.get());
    }
    try {
        pool().start([entry, job = std::move(job)]() mutable {
            const CancelToken token = entry->stop.get_token();
            Delivery delivery;
            if (!token.stop_requested()) {
                try {
                    delivery = job(token);
                } catch (...) {
                    // What a job lets out reports nothing; the typed works catch their own.
                }
            }
            // Destroys the job's captures on the worker before ended() runs, so waitForIdle() does
            // not return while they are still in use.
            job = nullptr;
            QCoreApplication *app = QCoreApplication::instance();
            if (delivery && app && !token.stop_requested() && !registry().quitting) {
                // Posted to the application object, not the receiver: Qt drops queued calls whose
                // context object is destroyed, and `report` may have to outlive the receiver.
                QMetaObject::invokeMethod(
                    app, [entry, delivery = std::move(delivery)] { deliver(entry, delivery); }, Qt::QueuedConnection);
            } else {
                entry->over = true;
            }
            ended(entry.get());
        });
    } catch (...) {
        // Takes back the registration when the pool could not be given the work; otherwise the set
        // would never empty and waitForAll() would hang.
        ended(entry.get());
        throw;
    }
    return Handle(entry);
}

int runningCount()
{
    Registry &state = registry();
    const std::lock_guard lock(state.mutex);
    return int(state.running.size());
}

void cancelAll()
{
    Registry &state = registry();
    const std::lock_guard lock(state.mutex);
    for (Entry *entry : state.running)
        entry->stop.request_stop();
}

bool waitForIdle(std::chrono::milliseconds timeout)
{
    Registry &state = registry();
    std::unique_lock lock(state.mutex);
    return state.idle.wait_for(lock, timeout, [&state] { return state.running.empty(); });
}

void quit()
{
    registry().quitting = true;
    cancelAll();
}

} // namespace tovi::GuiWork
