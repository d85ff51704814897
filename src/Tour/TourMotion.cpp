/*
 * Turns the seconds since a motion began into the frame to draw at that moment. The functions keep
 * no state, so a caller stores just a start time and may ask about the same moment twice.
 * Repeating motions go through swing(), one-shot motions through a spring or through eased
 * segments that meet end to end.
 */
#include "Tour/TourMotion.h"

#include "ToviKit/AnimatedValue.h"

#include <algorithm>
#include <cmath>

namespace tovi::TourMotion {

namespace {
constexpr PulseFrame pulseSmall{0.8, 1.0};
constexpr PulseFrame pulseLarge{1.35, 0.45};

// `from` → `to` over [start, end] seconds on the curve; held outside.
double segment(double seconds, double start, double end, double from, double to, AnimatedValue::Curve curve)
{
    AnimatedValue value;
    value.from = from;
    value.to = from;
    // easeTo() takes its length in seconds but its start in milliseconds, the unit value() reads
    // as well, so the start is scaled and the length is not.
    value.easeTo(to, curve, end - start, start * 1000);
    return value.value(seconds * 1000);
}
} // namespace

double swing(double seconds, double period)
{
    // The negated tests also catch NaN, which would slip through a plain "seconds <= 0".
    if (!(seconds > 0) || !(period > 0))
        return 0;
    const double phase = std::fmod(seconds, 2 * period);
    AnimatedValue curve;
    curve.easeTo(1, AnimatedValue::Curve::easeInOut, period, 0);
    // The way back reads the same curve mirrored: with a period of 0.7, second 1.0 is past the
    // turn and reads the curve at 1.4 - 1.0 = 0.4.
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

PageFrame pageChange(double seconds, bool reduceMotion)
{
    if (reduceMotion || std::isnan(seconds) || seconds >= pageChangeSeconds(false))
        return {};
    // The spring may overshoot: the page then passes its place by a hair and
    // comes back; opacities stay within [0, 1].
    const double p = ToviMotion::step.value(seconds);
    // At p = 1.02 the offset is 24 * -0.02 = -0.48 points, while the opacities stay at 1 and 0.
    return {pageShift * (1 - p), std::clamp(p, 0.0, 1.0), std::clamp(1 - p, 0.0, 1.0)};
}

double pageChangeSeconds(bool reduceMotion)
{
    return reduceMotion ? 0 : ToviMotion::step.settlingTime();
}

double bannerBlend(double seconds, bool reduceMotion)
{
    if (reduceMotion || std::isnan(seconds) || seconds >= bannerSeconds(false))
        return 1;
    return std::clamp(bannerSpring.value(seconds), 0.0, 1.0);
}

double bannerSeconds(bool reduceMotion)
{
    return reduceMotion ? 0 : bannerSpring.settlingTime();
}

double bounce(double seconds, bool reduceMotion)
{
    if (reduceMotion || !(seconds > 0) || seconds >= bounceSeconds)
        return 1;
    using Curve = AnimatedValue::Curve;
    if (seconds < bounceRise)
        return segment(seconds, 0, bounceRise, 1, bounceScale, Curve::easeOut);
    if (seconds < bounceFall)
        return segment(seconds, bounceRise, bounceFall, bounceScale, bounceDip, Curve::easeInOut);
    return segment(seconds, bounceFall, bounceSeconds, bounceDip, 1, Curve::easeOut);
}

} // namespace tovi::TourMotion
