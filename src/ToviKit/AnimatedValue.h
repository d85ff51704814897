#pragma once

#include "ToviKit/ToviTheme.h"

namespace tovi {

// One animated number: a spring or an eased curve from where it is now to a target.
struct AnimatedValue
{
    enum class Curve { spring, easeOut, easeInOut, linear };

    double from = 0;
    double to = 0;
    double startMs = 0;
    double delayMs = 0;
    double durationMs = 0;
    Curve curve = Curve::spring;
    Spring spring;

    double value(double nowMs) const;
    bool isSettled(double nowMs) const { return nowMs >= startMs + delayMs + durationMs; }
    void set(double v);
    void springTo(double target, const Spring &s, double nowMs, double delay = 0);
    void easeTo(double target, Curve c, double seconds, double nowMs);
};

} // namespace tovi
