/*
 * Runs each piece of work on its own detached thread and keeps a shared count, so waitForIdle()
 * can block until none is left or the timeout passes.
 */
#include "ToolWindows/Media/MediaWork.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovi::MediaWork {

namespace {

struct Running
{
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;
};

// Never destroyed: a work may still end while the process exits.
Running &running()
{
    static Running *const state = new Running;
    return *state;
}

} // namespace

void detail::start(std::function<void()> body)
{
    Running &state = running();
    {
        const std::lock_guard lock(state.mutex);
        // Counted before the thread exists, so a wait that follows directly cannot see zero too
        // early.
        ++state.count;
    }
    const auto ended = [&state] {
        const std::lock_guard lock(state.mutex);
        if (--state.count == 0)
            state.idle.notify_all();
    };
    try {
        std::thread([body = std::move(body), ended] {
            body();
            ended();
        }).detach();
    } catch (...) {
        // No thread started, so the count is taken back here.
        ended();
        throw;
    }
}

bool waitForIdle(std::chrono::milliseconds timeout)
{
    Running &state = running();
    std::unique_lock lock(state.mutex);
    return state.idle.wait_for(lock, timeout, [&state] { return state.count == 0; });
}

} // namespace tovi::MediaWork
