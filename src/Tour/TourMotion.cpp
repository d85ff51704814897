#include "Tour/TourMotion.h"

#include "ToviKit/AnimatedValue.h"

#include <cmath>

namespace tovi::TourMotion {

namespace {
constexpr PulseFrame pulseSmall{0.8, 1.0};
constexpr PulseFrame pulseLarge{1.35, 0.45};
} // namespace

double swing(double seconds, double period)
{
    if (!(seconds > 0) || !(period > 0))
        return 0;
    const double phase = std::fmod(seconds, 2 * period);
    AnimatedValue curve;
    curve.easeTo(1, AnimatedValue::Curve::easeInOut, period, 0);
    return phase <= period ? curve.value(phase * 1000) : curve.value((2 * period - phase) * 1000);
}

double hintOffset(double seconds, bool waiting, bool reduceMotion)
{
    if (!waiting || reduceMotion)
        return 0;
    return -bobLift * swing(seconds, bobSeconds);
}

PulseFrame pulse(double seconds, bool reduceMotion)
{
    if (reduceMotion)
        return pulseLarge;
    const double t = swing(seconds, pulseSeconds);
    return {pulseSmall.scale + (pulseLarge.scale - pulseSmall.scale) * t,
            pulseSmall.opacity + (pulseLarge.opacity - pulseSmall.opacity) * t};
}

} // namespace tovi::TourMotion
