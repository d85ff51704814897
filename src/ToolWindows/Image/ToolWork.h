#pragma once

#include "Foundation/Work.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>
#include <memory>
#include <stop_token>
#include <thread>

namespace tovi::ToolWork {

// Runs `work` on a thread of its own and hands what it returns (or the
// exception it threw) to `done` on the GUI thread, unless `owner` is gone by
// then. The thread never touches the owner: a closed window drops the late
// result. Call on the GUI thread.
template <typename Result, typename Owner, typename Work, typename Done> void start(Owner *owner, Work work, Done done)
{
    QPointer<Owner> guard(owner);
    std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<std::pair<Result, std::exception_ptr>>();
        try {
            outcome->first = work();
        } catch (...) {
            outcome->second = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, outcome, done = std::move(done)]() mutable {
                if (guard)
                    done(*guard, std::move(outcome->first), outcome->second);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Calls `f` on the GUI thread unless `owner` is gone; any thread.
template <typename Owner, typename F> void post(const QPointer<Owner> &owner, F f)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [owner, f = std::move(f)]() mutable {
            if (owner)
                f(*owner);
        },
        Qt::QueuedConnection);
}

} // namespace tovi::ToolWork
