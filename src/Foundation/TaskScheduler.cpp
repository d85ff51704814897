/*
 * Runs delayed tasks behind one interface, either on Qt timers or on a clock moved by hand. Both
 * schedulers remove a task's entry before running it, so the task may schedule or cancel others
 * meanwhile. ScheduledTask keeps at most one pending task and forgets it in the same order.
 */
#include "Foundation/TaskScheduler.h"

#include <QTimerEvent>

#include <algorithm>
#include <ctime>

namespace tovi {

TaskScheduler &TaskScheduler::system()
{
    static SystemScheduler *scheduler = new SystemScheduler;
    return *scheduler;
}

void ScheduledTask::start(TaskScheduler &scheduler, Duration delay, std::function<void()> task)
{
    cancel();
    m_scheduler = &scheduler;
    // The handle is cleared before the task runs, so the task can call start() on it again without
    // the new request being wiped afterwards. The captured pointer stays valid because the
    // destructor cancels.
    m_id = scheduler.after(delay, [this, task = std::move(task)] {
        m_scheduler = nullptr;
        m_id = 0;
        task();
    });
}

void ScheduledTask::cancel()
{
    if (m_scheduler)
        m_scheduler->cancel(m_id);
    m_scheduler = nullptr;
    m_id = 0;
}

Instant SystemScheduler::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TaskScheduler::TaskId SystemScheduler::after(Duration delay, std::function<void()> task)
{
    const TaskId id = m_next++;
    // Rounds up, as 1.2 ms cut to 1 would ask for too short a wait; the cap of 86,400,000 ms fits
    // an int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    // Short waits keep their millisecond; longer ones may be joined with other wake-ups.
    const int timer =
        startTimer(int(std::clamp<long long>(ms, 0, 24 * 3600 * 1000)), ms < 100 ? Qt::PreciseTimer : Qt::CoarseTimer);
    if (timer == 0)
        return id;
    m_byTimer.emplace(timer, Pending{id, std::move(task)});
    m_timerOf.emplace(id, timer);
    return id;
}

void SystemScheduler::cancel(TaskId id)
{
    const auto it = m_timerOf.find(id);
    if (it == m_timerOf.end())
        return;
    killTimer(it->second);
    m_byTimer.erase(it->second);
    m_timerOf.erase(it);
}

void SystemScheduler::timerEvent(QTimerEvent *event)
{
    const auto it = m_byTimer.find(event->timerId());
    if (it == m_byTimer.end())
        return;
    // Qt timers repeat until killed.
    killTimer(it->first);
    const std::function<void()> task = std::move(it->second.task);
    m_timerOf.erase(it->second.id);
    m_byTimer.erase(it);
    task();
}

TaskScheduler::TaskId ManualScheduler::after(Duration delay, std::function<void()> task)
{
    const TaskId id = m_next++;
    m_tasks.emplace(id, Entry{m_now + std::max(delay, Duration::zero()), std::move(task)});
    return id;
}

void ManualScheduler::cancel(TaskId id)
{
    m_tasks.erase(id);
}

void ManualScheduler::advance(Duration step)
{
    const Instant end = m_now + step;
    // Searches afresh each round because a task may add or remove others. When advancing by 10 ms,
    // a task due at 4 that schedules one 5 ms later has it run too, at 9. On equal due times the
    // lower id, scheduled first, wins.
    for (;;) {
        auto next = m_tasks.end();
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
            if (it->second.due <= end && (next == m_tasks.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_tasks.end())
            break;
        m_now = std::max(m_now, next->second.due);
        auto task = std::move(next->second.task);
        m_tasks.erase(next);
        task();
    }
    m_now = end;
}

} // namespace tovi
