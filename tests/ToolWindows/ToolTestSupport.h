#pragma once

// What the tool window tests share: a sink that records toasts, waiting on a
// condition while events run, and the queue's result of a request.

#include "Foundation/ToastSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include <functional>

namespace tovi::test {

class RecordingSink final : public ToastSink
{
public:
    struct Shown
    {
        Toast toast;
        std::chrono::milliseconds duration;
        std::optional<QPoint> near;
    };
    QList<Toast> presented;
    QList<Shown> shown;
    std::function<void()> cancel;

    void present(const Toast &toast, const QPoint &, std::function<void()> onCancel) override
    {
        presented.append(toast);
        cancel = std::move(onCancel);
    }
    // Every update of the progress card, in order.
    QList<ToastProgress> progress;
    // Called on each update, after it is recorded.
    std::function<void()> onProgress;
    void updateProgress(const ToastProgress &update, const std::optional<QString> &) override
    {
        progress.append(update);
        if (onProgress)
            onProgress();
    }
    void show(const Toast &toast, std::chrono::milliseconds duration, std::optional<QPoint> near) override
    {
        shown.append({toast, duration, near});
    }
};

inline bool waitFor(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace tovi::test
