#pragma once

#include "Platform/ScreenPlacement.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace tovi {

// Coordinates. Everything in the wheel and the toasts works in Qt's logical,
// y-down coordinates (widget and screen). Angles are measured from 12 o'clock and
// grow clockwise as seen on screen, so the point at radius r and angle t around a
// centre c is (c.x + r*sin t, c.y - r*cos t). Formulas written for a y-up screen are
// converted here, and only here:
//   - a y-up "dy" (point above centre is positive) is c.y - p.y;
//   - clamping a rectangle into a screen keeps the top edge when the screen is too
//     short (the y-up rule "min(max(y, minY), maxY - h)" keeps the top edge too).
namespace WheelMetrics {
inline constexpr double panelSize = 416;
inline constexpr double halfPanel = 208;
inline constexpr double innerRadius = 50;
inline constexpr double outerRadius = 132;
inline constexpr double rimWidth = 9;
inline constexpr double discDiameter = 2 * (outerRadius + rimWidth); // 282
inline constexpr double hubDiameter = 88;
inline constexpr double pillOffset = outerRadius + rimWidth + 20; // 161 above the centre
inline constexpr double petalGap = 7;
inline constexpr double petalCornerRadius = 16;
inline constexpr double labelRadius = (innerRadius + outerRadius) / 2 + 3; // 94
inline constexpr double labelMaxWidth = 74;
inline constexpr double badgeRadius = outerRadius - 13; // 119
inline constexpr double badgeStepOffset = 0.3;
} // namespace WheelMetrics

// Point at radius r and clockwise angle t (radians from 12 o'clock) around c.
QPointF polarPoint(QPointF center, double radius, double angle);

// Which wedge lies under a point.
struct WheelGeometry
{
    int wedgeCount = 0;
    double innerRadius = WheelMetrics::innerRadius;
    double outerRadius = WheelMetrics::outerRadius;

    // The wedge under `point` around `center` (both y-down), or none on the hub, outside
    // the ring or with no wedges. Wedge i covers [i*step - step/2, i*step + step/2).
    std::optional<int> wedge(QPointF point, QPointF center) const;

    double step() const;
    // Centre line of wedge i (radians, clockwise from 12 o'clock).
    double centerAngle(int index) const;

    bool operator==(const WheelGeometry &) const = default;
};

namespace ScreenPlacement {
// Top-left of the wheel panel centred on `point`, clamped into the whole frame of the
// screen holding the point; unclamped when no screen holds it.
QPointF wheelPanelOrigin(QPointF point, const std::vector<QRectF> &screenFrames);
} // namespace ScreenPlacement

} // namespace tovi
