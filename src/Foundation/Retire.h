#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tovi {

namespace detail {

struct Retiring
{
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

// Never destroyed: a helper may still run while the process exits.
inline Retiring &retiring()
{
    static Retiring *const state = new Retiring;
    return *state;
}

} // namespace detail

// Frees what a stopped job still holds on a helper thread, so that a cancel
// returns at once: an encoder, a frame-threaded decoder or a worker pool
// finishes the frame in hand before it closes; partial files take their
// removal (freeing their blocks) along. `held` is destroyed in the
// order given (a pool's threads are joined before what they use goes), and
// nothing of it may touch the caller's objects or files any more.
template <typename... Held> void retire(Held &&...held)
{
    detail::Retiring &state = detail::retiring();
    {
        const std::lock_guard lock(state.mutex);
        ++state.count;
    }
    const auto ended = [&state] {
        const std::lock_guard lock(state.mutex);
        if (--state.count == 0)
            state.done.notify_all();
    };
    try {
        std::thread([ended, ... held = std::forward<Held>(held)]() mutable {
            // A fold over the comma operator resets each in order.
            ((void)held.reset(), ...);
            ended();
        }).detach();
    } catch (const std::system_error &) {
        ended();
        throw;
    }
}

// Waits until every retired job is freed; false when `timeout` passed first.
inline bool waitForRetired(std::chrono::milliseconds timeout)
{
    detail::Retiring &state = detail::retiring();
    std::unique_lock lock(state.mutex);
    return state.done.wait_for(lock, timeout, [&state] { return state.count == 0; });
}

} // namespace tovi
