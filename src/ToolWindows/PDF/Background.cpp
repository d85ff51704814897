#include "ToolWindows/PDF/Background.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovi::PDFWindows {

namespace {

struct Thread
{
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
};

struct Threads
{
    std::mutex lock;
    std::vector<Thread> running;
    ~Threads() { joinAll(); }
    void joinAll()
    {
        const std::lock_guard guard(lock);
        for (Thread &t : running)
            t.thread.join();
        running.clear();
    }
};

Threads &threads()
{
    static Threads all;
    return all;
}

// Libraries loaded on demand (poppler, Tesseract) register their teardown after
// ours, so it runs before a static destructor could join: threads still in them
// are joined when the application object goes, while they are whole.
void joinBeforeLibrariesGo()
{
    threads().joinAll();
}

} // namespace

void startThread(std::function<void()> body)
{
    [[maybe_unused]] static const bool joinsAtQuit = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine(joinBeforeLibrariesGo);
        return true;
    }();
    Threads &all = threads();
    const std::lock_guard guard(all.lock);
    // Threads that ended are joined as new ones come.
    std::erase_if(all.running, [](Thread &t) {
        if (!t.ended->load())
            return false;
        t.thread.join();
        return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    all.running.push_back({std::thread([body = std::move(body), ended] {
                               body();
                               ended->store(true);
                           }),
                           ended});
}

bool reportFailure(const std::exception_ptr &failure, const EditorActions &actions)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled &) {
        return false;
    } catch (const Error &error) {
        if (actions.failed)
            actions.failed(error);
    } catch (const std::exception &) {
        if (actions.failed)
            actions.failed(ConversionError::failed(tr("Something went wrong.")));
    }
    return true;
}

void deliver(const Outcome<SaveOutcome> &outcome, const EditorActions &actions)
{
    if (outcome.error)
        reportFailure(outcome.error, actions);
    else if (actions.finished)
        actions.finished(outcome.value);
}

QString primaryTitle(const PrimaryTitles &titles, bool working, bool severalFiles, int changedFiles)
{
    if (working)
        return tr(titles.working);
    if (!severalFiles)
        return tr(titles.single);
    if (changedFiles == 1)
        return tr(titles.oneFile);
    if (changedFiles >= 2)
        return tr(titles.files, changedFiles);
    return tr(titles.noFile);
}

} // namespace tovi::PDFWindows
