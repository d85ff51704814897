#pragma once

#include "Foundation/GuiWork.h"
#include "Foundation/SaveError.h"
#include "Foundation/Work.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace tovi {

// Hands a failed save's error to actions.failed: our errors as they are,
// anything else as "couldn't save" of `path`'s name.
void reportFailure(const EditorActions &actions, const std::exception_ptr &error, const QString &path);

// A save's result to its window: the files written to actions.saved, an
// outcome of several to actions.finished.
void handOver(const EditorActions &actions, const QString &written);
void handOver(const EditorActions &actions, const SaveOutcome &outcome);

// What a save job hands the GUI thread. `save` runs on the job's thread; on
// the GUI thread `settle` runs first with its result (null when it threw: the
// model leaves its working state and says so) while the model is there, then
// the result goes to `actions` (handOver) or the failure to actions.failed
// (reportFailure with `path`), also after the window went when the tool lets
// its saves finish. A cancellation hands over nothing. Take `actions` on the
// GUI thread: the job holds its own copy.
template <typename Save, typename Settle>
GuiWork::Delivery saving(Save save, Settle settle, EditorActions actions, const QString &path)
{
    try {
        auto result = save();
        auto shared = std::make_shared<decltype(result)>(std::move(result));
        return {[settle = std::move(settle), shared] { settle(shared.get()); },
                [actions = std::move(actions), shared] { handOver(actions, *shared); }};
    } catch (const Cancelled &) {
        return {};
    } catch (...) {
        return {[settle = std::move(settle)] { settle(static_cast<decltype(save()) *>(nullptr)); },
                [actions = std::move(actions), path, error = std::current_exception()] {
                    reportFailure(actions, error, path);
                }};
    }
}

// A fraction reported from a worker thread, posted to the GUI thread at most
// once at a time (the latest value wins).
class CoalescedProgress
{
public:
    explicit CoalescedProgress(std::function<void(double)> onGuiThread);
    ~CoalescedProgress();
    std::function<void(double)> reporter() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tovi
