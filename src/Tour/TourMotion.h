#pragma once

namespace tovi::TourMotion {

// The practice page's repeating motions as frames at a time since they began:
// each swings there on an ease-in-out and back on the same curve, forever.
// With Reduce Motion they hold still.

// Seconds of one way of the drag hint's bob, and how far it rises (points).
inline constexpr double bobSeconds = 0.7;
inline constexpr double bobLift = 4;
// Seconds of one way of the waiting dot's pulse.
inline constexpr double pulseSeconds = 0.9;

// 0 at the start, 1 after `period` seconds, 0 again after twice that, eased
// both ways; 0 before the start.
double swing(double seconds, double period);

// The hint's vertical offset in points (negative is up): it bobs only while the
// step waits and motion is not reduced.
double hintOffset(double seconds, bool waiting, bool reduceMotion);

struct PulseFrame
{
    double scale = 1;
    double opacity = 1;
    bool operator==(const PulseFrame &) const = default;
};
// The waiting dot: from 0.8 × at full opacity to 1.35 × at 45 %; held at the
// enlarged, faded look when motion is reduced.
PulseFrame pulse(double seconds, bool reduceMotion);

} // namespace tovi::TourMotion
