#pragma once

#include "Foundation/Work.h"

#include <QObject>

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovi::GuiWork {

// What a finished work hands the GUI thread. `toReceiver` runs while the
// receiver is still there; `report` runs after it, and also once the receiver
// is gone when the work was let finish (a save's toast outlives its window).
struct Delivery
{
    Delivery() = default;
    template <typename F>
    requires(!std::same_as<std::decay_t<F>, Delivery> && std::is_invocable_r_v<void, F &>) Delivery(F toReceiver)
        : toReceiver(std::move(toReceiver))
    {}
    Delivery(std::function<void()> toReceiver, std::function<void()> report)
        : toReceiver(std::move(toReceiver))
        , report(std::move(report))
    {}

    std::function<void()> toReceiver;
    std::function<void()> report;

    explicit operator bool() const { return toReceiver || report; }
};

// Runs on a worker with the work's token; returns what to do on the GUI thread
// (nothing: the work reports nothing).
using Job = std::function<Delivery(const CancelToken &)>;

namespace detail {
struct Entry;
}

// One started work. Copies refer to the same work; a default handle refers to
// none. GUI thread only.
class Handle
{
public:
    Handle() = default;
    // Stops the work: it ends at its next check and delivers nothing.
    void cancel();
    // Started, and neither delivered, dropped nor cancelled yet.
    bool isRunning() const;
    // Stopped: by cancel(), its receiver's going or a quit.
    bool isCancelled() const;

private:
    friend Handle start(QObject *, WhenClosed, Job);
    explicit Handle(std::shared_ptr<detail::Entry> entry)
        : m_entry(std::move(entry))
    {}
    std::shared_ptr<detail::Entry> m_entry;
};

// Work that the GUI starts off its thread: a tool's save or preview, a
// picture load, option loading, the tour's practice work. `job` runs on the
// application's pool of workers (as many as the thread budget's processors)
// with a token that stops when the handle cancels it, when `receiver` goes and
// `whenClosed` says closing cancels, and when the application quits. What it
// returns runs on the GUI thread unless the work was stopped meanwhile:
// `toReceiver` only while `receiver` is there, `report` also after it went if
// the work was let finish. Call on the GUI thread; `receiver` lives there.
Handle start(QObject *receiver, WhenClosed whenClosed, Job job);

// What a typed work gave: its value, or the exception it threw.
template <typename T> struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

// `work` returns a T; `done` gets the outcome while `receiver` is there, then
// `report` gets it (also once the receiver is gone, for a work let finish).
template <typename T, typename Work>
Handle run(QObject *receiver, WhenClosed whenClosed, Work work, std::function<void(Outcome<T> &)> done,
           std::function<void(Outcome<T> &)> report = {})
{
    return start(receiver, whenClosed,
                 [work = std::move(work), done = std::move(done),
                  report = std::move(report)](const CancelToken &cancel) mutable -> Delivery {
                     auto outcome = std::make_shared<Outcome<T>>();
                     try {
                         if constexpr (std::is_invocable_v<Work &, const CancelToken &>)
                             outcome->value.emplace(work(cancel));
                         else
                             outcome->value.emplace(work());
                     } catch (...) {
                         outcome->error = std::current_exception();
                     }
                     Delivery delivery;
                     if (done)
                         delivery.toReceiver = [outcome, done] { done(*outcome); };
                     if (report)
                         delivery.report = [outcome, report] { report(*outcome); };
                     return delivery;
                 });
}

// Every work started and not yet ended on its worker (its delivery may still
// wait on the GUI thread).
int runningCount();

// Stops every work, as a quit does; later deliveries of those works are dropped.
void cancelAll();

// Waits until every work has ended on its worker; false when `timeout` passed
// first. Any thread but a worker's.
bool waitForIdle(std::chrono::milliseconds timeout);

// The application is quitting: every work is stopped, nothing is delivered any
// more, and works started from now on are stopped at once.
void quit();

} // namespace tovi::GuiWork
