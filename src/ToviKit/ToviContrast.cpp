/*
 * Computes how readable one colour is on another, flattens translucent colours and darkens a
 * colour until white text stands out on it.
 */
#include "ToviKit/ToviContrast.h"

#include <algorithm>
#include <cmath>

namespace tovi::ToviContrast {

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double luminance(const QColor &color)
{
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double ratio(const QColor &a, const QColor &b)
{
    // Sorting by luminance makes the argument order irrelevant: black and white give 1.05 / 0.05 =
    // 21 either way.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor &top, const QColor &bottom, double opacity)
{
    const QColor t = top.toRgb(), b = bottom.toRgb();
    // The two opacities multiply: alpha 0.5 at opacity 0.5 gives 0.25, a quarter of top and three
    // quarters of bottom.
    const double a = std::clamp(t.alphaF() * opacity, 0.0, 1.0);
    auto mix = [a](double x, double y) { return float(x * a + y * (1 - a)); };
    return QColor::fromRgbF(mix(t.redF(), b.redF()), mix(t.greenF(), b.greenF()), mix(t.blueF(), b.blueF()));
}

QColor deepenedForWhite(const QColor &color, double target)
{
    QColor c = color.toHsl();
    const double alpha = c.alphaF();
    // A hundred steps of 0.01 cover the whole lightness range, so the loop ends even for a target
    // that can't be reached.
    for (int step = 0; step < 100 && ratio(Qt::white, c) < target; ++step)
        c.setHslF(c.hslHueF(), c.hslSaturationF(), std::max(0.0f, c.lightnessF() - 0.01f), float(alpha));
    return c.toRgb();
}

} // namespace tovi::ToviContrast
