#pragma once

#include "Foundation/SaveError.h"
#include "Foundation/Work.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace tovi {

// Work of an image tool's model off the GUI thread. Each job runs on a thread
// of its own and returns what to do with its result; that runs on the GUI
// thread, unless the owner is gone by then. Destroying the owner stops every
// job it started (they end within a tile or an encode step) without waiting.
class ImageToolWork
{
public:
    using Delivery = std::function<void()>;
    using Job = std::function<Delivery(std::stop_token)>;

    ImageToolWork();
    ~ImageToolWork();
    ImageToolWork(const ImageToolWork &) = delete;
    ImageToolWork &operator=(const ImageToolWork &) = delete;

    // Starts a job; returns its stop source.
    std::stop_source start(Job job);
    // Asks every job started so far to stop.
    void stopAll();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Hands a failed save's error to actions.failed: our errors as they are,
// anything else as "couldn't save" of `path`'s name.
void reportFailure(const EditorActions &actions, const std::exception_ptr &error, const QString &path);

// A save's result to its window: the files written to actions.saved, an
// outcome of several to actions.finished.
void handOver(const EditorActions &actions, const QString &written);
void handOver(const EditorActions &actions, const SaveOutcome &outcome);

// What a save job hands the GUI thread. `save` runs on the job's thread; on
// the GUI thread `settle` runs first with its result (null when it threw: the
// model leaves its working state and says so), then the result goes to
// `actions` (handOver) or the failure to actions.failed (reportFailure with
// `path`). A cancellation hands over nothing. `actions` is read on the GUI
// thread only, while the owner lives.
template <typename Save, typename Settle>
ImageToolWork::Delivery saving(Save save, Settle settle, const EditorActions &actions, const QString &path)
{
    const EditorActions *to = &actions;
    try {
        auto result = save();
        return [settle = std::move(settle), to, result = std::move(result)] {
            settle(&result);
            handOver(*to, result);
        };
    } catch (const Cancelled &) {
        return {};
    } catch (...) {
        return [settle = std::move(settle), to, path, error = std::current_exception()] {
            settle(static_cast<decltype(save()) *>(nullptr));
            reportFailure(*to, error, path);
        };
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
