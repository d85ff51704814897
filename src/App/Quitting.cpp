/*
 * Stops running work under one deadline shared by all the waits, and removes unfinished outputs
 * last, after any remaining child processes have been killed.
 */
#include "App/Quitting.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/GuiWork.h"
#include "Foundation/OutputFile.h"
#include "Foundation/ProcessRunner.h"
#include "Foundation/Retire.h"

#include <algorithm>

namespace tovi::Quitting {

bool endWork(ConversionRunner &runner, std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    const auto left = [deadline] {
        // If cancelling took 1500 of 2000 ms, the next wait gets 500; past the deadline it gets
        // zero, not a negative time.
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    GuiWork::quit();
    runner.setSink(nullptr);
    bool ended = runner.cancelAllAndWait(left());
    // The wait comes before && so that it runs even when the runner did not end.
    ended = GuiWork::waitForIdle(left()) && ended;
    // What stopped jobs still hold (an encoder, a partial's removal) is freed on helpers.
    waitForRetired(left());
    if (!ended)
        ProcessRunner::killAll();
    OutputFile::removeUnfinished();
    return ended;
}

} // namespace tovi::Quitting
