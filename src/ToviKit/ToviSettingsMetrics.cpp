/*
 * Supplies the settings forms' adaptive colours and fonts. Each colour accessor builds its pair on
 * first use and then returns a reference to that same object, so callers may keep the reference
 * and resolve it against a palette at each paint.
 */
#include "ToviKit/ToviSettingsMetrics.h"

namespace tovi::ToviSettingsMetrics {

namespace {
// The level is a QColor channel, from 0 to 255, and the result is opaque.
QColor grey(int level)
{
    return QColor(level, level, level);
}
// Alpha runs from 0 to 1. The result is translucent, so what the eye sees depends on the surface
// painted beneath it.
QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}
} // namespace

const ToviAdaptiveColor &textPrimary()
{
    static const ToviAdaptiveColor c{grey(238), black(0.85)};
    return c;
}
const ToviAdaptiveColor &textSecondary()
{
    static const ToviAdaptiveColor c{grey(200), black(0.6)};
    return c;
}
const ToviAdaptiveColor &textTertiary()
{
    static const ToviAdaptiveColor c{grey(166), black(0.56)};
    return c;
}
const ToviAdaptiveColor &textDisabled()
{
    // Both values are opaque greys, unlike the other greyed texts, whose second value is
    // translucent black.
    static const ToviAdaptiveColor c{grey(158), grey(108)};
    return c;
}
const ToviAdaptiveColor &textError()
{
    static const ToviAdaptiveColor c{QColor(255, 128, 120), QColor(196, 30, 22)};
    return c;
}
const ToviAdaptiveColor &neutralButtonFill()
{
    static const ToviAdaptiveColor c{white(0.14), black(0.1)};
    return c;
}
const ToviAdaptiveColor &pickerPillFill()
{
    static const ToviAdaptiveColor c{white(0.05), black(0.1)};
    return c;
}
const ToviAdaptiveColor &switchOffTrack()
{
    static const ToviAdaptiveColor c{white(0.22), black(0.22)};
    return c;
}
const ToviAdaptiveColor &rowColor()
{
    static const ToviAdaptiveColor c{white(0.08), white(0.75)};
    return c;
}
const ToviAdaptiveColor &rowBorder()
{
    static const ToviAdaptiveColor c{QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.12f), black(0.15)};
    return c;
}

QFont sectionTitleFont()
{
    return ToviTheme::systemFont(13, QFont::Medium);
}
QFont footerFont()
{
    return ToviTheme::systemFont(12);
}

} // namespace tovi::ToviSettingsMetrics
