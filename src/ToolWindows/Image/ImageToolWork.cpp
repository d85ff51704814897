/*
 * Carries a save's outcome, failure and progress to the callbacks of its window. Progress passes
 * through a state block that the relay and its reporters share, so a worker may go on reporting
 * after the relay is gone; the block then drops the calls.
 */
#include "ToolWindows/Image/ImageToolWork.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

namespace tovi {

namespace {

void onGuiThread(std::function<void()> call)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

} // namespace

void reportFailure(const EditorActions &actions, const std::exception_ptr &error, const QString &path)
{
    if (!actions.failed)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        actions.failed(e);
    } catch (const std::exception &) {
        actions.failed(SaveError::failed(QFileInfo(path).fileName()));
    }
}

void handOver(const EditorActions &actions, const QString &written)
{
    actions.saved({written});
}

void handOver(const EditorActions &actions, const SaveOutcome &outcome)
{
    if (actions.finished)
        actions.finished(outcome);
}

struct CoalescedProgress::Shared
{
    std::function<void(double)> deliver;
    std::atomic<double> latest{0};
    std::atomic<bool> pending{false};
    // GUI thread only.
    bool alive = true;
};

CoalescedProgress::CoalescedProgress(std::function<void(double)> deliver)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->deliver = std::move(deliver);
}

CoalescedProgress::~CoalescedProgress()
{
    // A call still queued finds this false and skips deliver, whose captures may be gone by then.
    m_shared->alive = false;
}

std::function<void(double)> CoalescedProgress::reporter() const
{
    return [shared = m_shared](double fraction) {
        shared->latest.store(fraction);
        if (shared->pending.exchange(true))
            return;
        onGuiThread([shared] {
            // Cleared before latest is read: a report of 0.6 landing between the two posts another
            // call, whereas clearing afterwards could leave 0.6 undelivered.
            shared->pending.store(false);
            if (shared->alive)
                shared->deliver(shared->latest.load());
        });
    };
}

} // namespace tovi
