#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace tovi {

// Monotonic instants that keep counting through sleep (CLOCK_BOOTTIME).
using Instant = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;

// Cancellable delayed tasks on the GUI thread, measured on the monotonic clock.
// The interface and wheel controllers take one so tests can drive time by hand.
class TaskScheduler
{
public:
    using TaskId = std::uint64_t;

    virtual ~TaskScheduler() = default;
    virtual Instant now() const = 0;
    // Runs `task` once after `delay` unless cancelled first. Never runs it synchronously.
    virtual TaskId after(Duration delay, std::function<void()> task) = 0;
    // Cancelling an unknown or finished task does nothing.
    virtual void cancel(TaskId id) = 0;

    // The scheduler of the running application (QTimer, CLOCK_BOOTTIME).
    static TaskScheduler &system();
};

// A handle that cancels its task when replaced or destroyed ("a newer request cancels
// and replaces the older task of the same kind").
class ScheduledTask
{
public:
    ScheduledTask() = default;
    ScheduledTask(const ScheduledTask &) = delete;
    ScheduledTask &operator=(const ScheduledTask &) = delete;
    ~ScheduledTask() { cancel(); }

    void start(TaskScheduler &scheduler, Duration delay, std::function<void()> task);
    void cancel();
    bool isPending() const { return m_scheduler != nullptr; }

private:
    TaskScheduler *m_scheduler = nullptr;
    TaskScheduler::TaskId m_id = 0;
};

// A scheduler on the event loop's own timers (one timer id per task, no object
// made for each).
class SystemScheduler final : public QObject, public TaskScheduler
{
public:
    Instant now() const override;
    TaskId after(Duration delay, std::function<void()> task) override;
    void cancel(TaskId id) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Pending
    {
        TaskId id;
        std::function<void()> task;
    };
    std::map<int, Pending> m_byTimer; // by timer id
    std::map<TaskId, int> m_timerOf;
    TaskId m_next = 1;
};

// A scheduler whose time moves only when told (tests, benchmarks).
class ManualScheduler final : public TaskScheduler
{
public:
    Instant now() const override { return m_now; }
    TaskId after(Duration delay, std::function<void()> task) override;
    void cancel(TaskId id) override;

    // Moves time forward by `step`, running every task that falls due, in due order,
    // with now() set to each task's due time while it runs.
    void advance(Duration step);
    std::size_t pendingCount() const { return m_tasks.size(); }

private:
    struct Entry
    {
        Instant due;
        std::function<void()> task;
    };
    Instant m_now{std::chrono::seconds(1000)};
    std::map<TaskId, Entry> m_tasks;
    TaskId m_next = 1;
};

} // namespace tovi
