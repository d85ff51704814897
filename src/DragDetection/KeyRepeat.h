#pragma once

#include "Foundation/TaskScheduler.h"

#include <optional>

namespace tovi {

// Turns the sampled up/down state of one key into steps with auto-repeat.
struct KeyRepeat
{
    Duration initialDelay = std::chrono::milliseconds(350);
    Duration interval = std::chrono::milliseconds(120);
    std::optional<Instant> pressedAt;
    std::optional<Instant> lastFiredAt;

    // True when a step is due at this sample.
    bool update(bool isDown, Instant now);
};

enum class WheelStepDirection { clockwise, counterClockwise };

} // namespace tovi
