#pragma once

#include "Foundation/GuiWork.h"
#include "Foundation/Work.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace tovi::MediaWork {

// A piece of blocking media work off the GUI thread: a preview load or an
// export. The handle stops it; the work ends within a packet or a frame, and a
// stopped work's result is never delivered.
class Handle
{
public:
    Handle() = default;
    explicit Handle(GuiWork::Handle work)
        : m_work(std::move(work))
        , m_running(true)
    {}
    void stop()
    {
        if (m_running)
            m_work.cancel();
        m_running = false;
    }
    bool isRunning() const { return m_running && !m_work.isCancelled(); }
    void finished() { m_running = false; }

private:
    GuiWork::Handle m_work;
    bool m_running = false;
};

// Runs `work` as a GUI work and hands its result (or the error it threw) to
// `done` on the GUI thread, unless `context` is gone or the work was stopped (a
// stop is never reported). `whenClosed` is what `context`'s going does to it.
template <typename T>
Handle run(QObject *context, WhenClosed whenClosed, std::function<T(const CancelToken &)> work,
           std::function<void(T)> done, std::function<void(std::exception_ptr)> failed = {})
{
    return Handle(GuiWork::run<T>(context, whenClosed, std::move(work),
                                  [done = std::move(done), failed = std::move(failed)](GuiWork::Outcome<T> &outcome) {
                                      if (outcome.value)
                                          done(std::move(*outcome.value));
                                      else if (failed)
                                          failed(outcome.error);
                                  }));
}

} // namespace tovi::MediaWork
