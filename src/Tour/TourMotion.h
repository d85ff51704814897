#pragma once

#include "ToviKit/ToviTheme.h"

namespace tovi::TourMotion {

// The tour's motions as frames at a time since they began. The practice page's
// repeating motions swing there on an ease-in-out and back on the same curve,
// forever; the one-shot motions (a change of step, of the banner, a bounce)
// settle and stay. With Reduce Motion they all hold still.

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

// A change of step: the new page comes in from `pageShift` points to the right
// while it fades in, and the old page fades out where it is, both on the step
// spring (ToviMotion::step). With Reduce Motion the page is swapped at once.
inline constexpr double pageShift = 24;
struct PageFrame
{
    double offset = 0;   // the new page's distance to the right of its place, in points
    double incoming = 1; // the new page's opacity
    double outgoing = 0; // the old page's opacity
    bool operator==(const PageFrame &) const = default;
};
PageFrame pageChange(double seconds, bool reduceMotion);
// Seconds until a change of step has settled (0 with Reduce Motion).
double pageChangeSeconds(bool reduceMotion);

// The status banner turning from waiting to under way or done: how far the new
// look (fill, mark) has come, 0 → 1 on a spring of response 0.3 s and damping
// 0.8, clamped to [0, 1]; 1 at once with Reduce Motion.
inline constexpr Spring bannerSpring{0.3, 0.8};
double bannerBlend(double seconds, bool reduceMotion);
double bannerSeconds(bool reduceMotion);

// A mark's bounce (the check on completing a step, the finish page's seal):
// its scale rises to `bounceScale` on an ease-out, dips to `bounceDip` and
// settles at 1 after `bounceSeconds`. Always 1 with Reduce Motion.
inline constexpr double bounceScale = 1.1;
inline constexpr double bounceDip = 0.94;
inline constexpr double bounceRise = 0.12;
inline constexpr double bounceFall = 0.27;
inline constexpr double bounceSeconds = 0.45;
double bounce(double seconds, bool reduceMotion);

} // namespace tovi::TourMotion
