#pragma once

#include <chrono>

namespace tovi {

class ConversionRunner;

// The end of the tray application's run (the tray's Quit, SIGTERM, SIGINT,
// SIGHUP): nothing it began is left half done.
namespace Quitting {

// How long a quit waits for running work to stop: the process is gone well
// within 3 s.
inline constexpr std::chrono::milliseconds grace{2000};

// Stops every job of `runner` and every GUI work (nothing reports any more),
// waits up to `wait` for them to end, ends the child processes still running
// and removes every unfinished output and workspace. Returns whether every
// work ended; when one did not, the process must end without unwinding
// (_exit), since that work may still be inside a library. GUI thread, after
// the event loop has ended.
bool endWork(ConversionRunner &runner, std::chrono::milliseconds wait = grace);

} // namespace Quitting
} // namespace tovi
