#pragma once

#include <thread>
#include <utility>

namespace tovi::MediaTools {

// Frees what a stopped job still holds on a helper thread, so that a cancel
// returns at once: an encoder, a frame-threaded decoder or a worker pool
// finishes the frame in hand before it closes. `held` is destroyed in the
// order given (a pool's threads are joined before what they use goes), and
// nothing of it may touch the caller's objects or files any more.
template <typename... Held> void retire(Held &&...held)
{
    std::thread([... held = std::forward<Held>(held)]() mutable {
        // A fold over the comma operator resets each in order.
        ((void)held.reset(), ...);
    }).detach();
}

} // namespace tovi::MediaTools
