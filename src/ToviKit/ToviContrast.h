#pragma once

#include <QColor>

namespace tovi {

// WCAG 2 contrast arithmetic on sRGB colours.
namespace ToviContrast {

// Text under 18 pt (14 pt bold) needs 4.5:1; large text, icons and the outlines
// that carry meaning need 3:1.
inline constexpr double text = 4.5;
inline constexpr double largeText = 3.0;
inline constexpr double graphics = 3.0;

// Relative luminance of the opaque colour (alpha ignored).
double luminance(const QColor &color);
// (lighter + 0.05) / (darker + 0.05), from 1 to 21.
double ratio(const QColor &a, const QColor &b);
// `top` drawn with its alpha (times `opacity`) over an opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom, double opacity = 1.0);
// The colour darkened in steps of lightness, hue kept, until white text on it
// reaches `target`; unchanged when it already does.
QColor deepenedForWhite(const QColor &color, double target);

} // namespace ToviContrast
} // namespace tovi
