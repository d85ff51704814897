#pragma once

#include "Foundation/Work.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace tovi::MediaWork {

namespace detail {
// Starts `body` on a new detached thread, counted for waitForIdle().
void start(std::function<void()> body);
} // namespace detail

// A piece of blocking media work on a thread of its own: a preview load or an
// export. The handle stops it; the work ends within a packet or a frame, and a
// stopped work's result is never delivered.
class Handle
{
public:
    Handle() = default;
    explicit Handle(std::stop_source stop)
        : m_stop(std::move(stop))
        , m_running(true)
    {}
    void stop()
    {
        if (m_running)
            m_stop.request_stop();
        m_running = false;
    }
    bool isRunning() const { return m_running && !m_stop.stop_requested(); }
    void finished() { m_running = false; }

private:
    std::stop_source m_stop{std::nostopstate};
    bool m_running = false;
};

// Runs `work` off the GUI thread and hands its result (or the error it threw)
// to `done` on `context`'s thread, unless `context` is gone or the work was
// stopped (a stop is never reported).
template <typename T>
Handle run(QObject *context, std::function<T(const CancelToken &)> work, std::function<void(T)> done,
           std::function<void(std::exception_ptr)> failed = {})
{
    std::stop_source stop;
    QPointer<QObject> target(context);
    detail::start([stop, target, work = std::move(work), done = std::move(done), failed = std::move(failed)] {
        const CancelToken token = stop.get_token();
        std::shared_ptr<T> result;
        std::exception_ptr error;
        try {
            result = std::make_shared<T>(work(token));
        } catch (...) {
            error = std::current_exception();
        }
        if (token.stop_requested() || !target)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [stop, result, error, done, failed] {
                if (stop.stop_requested())
                    return;
                if (result)
                    done(std::move(*result));
                else if (failed)
                    failed(error);
            },
            Qt::QueuedConnection);
    });
    return Handle(stop);
}

// Waits until every work started here has ended (tests); false on time-out.
bool waitForIdle(std::chrono::milliseconds timeout);

} // namespace tovi::MediaWork
