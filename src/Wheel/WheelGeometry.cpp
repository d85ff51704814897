/*
 * Maps between the wheel's angles and y-down points and places the panel: wedge() inverts the
 * layout that step(), centerAngle() and polarPoint() describe, while wheelPanelOrigin() needs only
 * the panel's size.
 */
#include "Wheel/WheelGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovi {

QPointF polarPoint(QPointF center, double radius, double angle)
{
    return {center.x() + radius * std::sin(angle), center.y() - radius * std::cos(angle)};
}

double WheelGeometry::step() const
{
    return wedgeCount > 0 ? 2 * std::numbers::pi / wedgeCount : 0;
}

double WheelGeometry::centerAngle(int index) const
{
    return index * step();
}

std::optional<int> WheelGeometry::wedge(QPointF point, QPointF center) const
{
    if (wedgeCount <= 0)
        return std::nullopt;
    const double dx = point.x() - center.x();
    const double dyUp = center.y() - point.y();
    const double distance = std::sqrt(dx * dx + dyUp * dyUp);
    // NaN fails both comparisons, so test for "inside the ring" rather than "outside".
    if (!(distance >= innerRadius && distance <= outerRadius))
        return std::nullopt;
    double theta = std::atan2(dx, dyUp);
    if (theta < 0)
        theta += 2 * std::numbers::pi;
    // Shifting by half a step centres wedge 0 on 12 o'clock: with six wedges, 350 degrees gives
    // (350 + 30) / 60 = 6.3, so index 6 wraps to 0.
    const double s = step();
    const int index = int(std::floor((theta + s / 2) / s));
    return ((index % wedgeCount) + wedgeCount) % wedgeCount;
}

namespace ScreenPlacement {

QPointF wheelPanelOrigin(QPointF point, const std::vector<QRectF> &screenFrames)
{
    const QPointF origin = point - QPointF(WheelMetrics::halfPanel, WheelMetrics::halfPanel);
    const auto frame = areaContaining(point, screenFrames);
    if (!frame)
        return origin;
    // A point at (100, 100) on a screen starting at (0, 0) gives (-108, -108), which is moved to
    // (0, 0).
    return clampedInto(origin, {WheelMetrics::panelSize, WheelMetrics::panelSize}, *frame);
}

} // namespace ScreenPlacement
} // namespace tovi
