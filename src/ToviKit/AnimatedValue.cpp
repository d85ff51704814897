/*
 * Computes an animated number on demand from a start value, a target and a start time. It runs no
 * timer: callers pass in the clock in milliseconds. Both springTo and easeTo restart from the
 * value at that moment, so a change of target midway causes no jump.
 */
#include "ToviKit/AnimatedValue.h"

#include <algorithm>
#include <cmath>

namespace tovi {

namespace {
double eased(AnimatedValue::Curve curve, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
    case AnimatedValue::Curve::easeOut:
        return 1 - (1 - t) * (1 - t) * (1 - t);
    case AnimatedValue::Curve::easeInOut:
        return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
    case AnimatedValue::Curve::linear:
    case AnimatedValue::Curve::spring:
        break;
    }
    return t;
}
} // namespace

double AnimatedValue::value(double nowMs) const
{
    const double elapsed = nowMs - startMs - delayMs;
    if (elapsed <= 0)
        return from;
    // With a duration of 0 one of the two early returns applies, so the division below can't be by
    // zero.
    if (elapsed >= durationMs)
        return to;
    const double p = curve == Curve::spring ? spring.value(elapsed / 1000) : eased(curve, elapsed / durationMs);
    return from + (to - from) * p;
}

void AnimatedValue::set(double v)
{
    from = to = v;
    durationMs = 0;
    delayMs = 0;
}

void AnimatedValue::springTo(double target, const Spring &s, double nowMs, double delay)
{
    if (target == to && isSettled(nowMs))
        return;
    // Sampled first, since value reads the fields overwritten below.
    from = value(nowMs);
    to = target;
    startMs = nowMs;
    delayMs = delay;
    curve = Curve::spring;
    spring = s;
    durationMs = s.settlingTime() * 1000;
}

void AnimatedValue::easeTo(double target, Curve c, double seconds, double nowMs)
{
    if (target == to && isSettled(nowMs))
        return;
    from = value(nowMs);
    to = target;
    startMs = nowMs;
    delayMs = 0;
    curve = c;
    durationMs = seconds * 1000;
}

} // namespace tovi
