#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

// Number rules shared by the media planners: no non-finite or out-of-range
// value ever reaches an integer conversion.
namespace tovi::MediaMath {

// Rounds halves away from zero; non-finite values stay as they are.
inline double roundHalfAway(double value)
{
    return std::round(value);
}

// Truncates toward zero into a qint64; NaN gives 0, values beyond the range the
// nearest limit.
inline qint64 truncatedInt64(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double top = 9223372036854774784.0; // largest double below 2^63
    if (value >= top)
        return std::numeric_limits<qint64>::max();
    if (value <= -top)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(value));
}

// The same into an int.
inline int truncatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(std::trunc(value));
}

// a + b, held at the limits instead of overflowing.
inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// A finite value, or `fallback`.
inline double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

} // namespace tovi::MediaMath
