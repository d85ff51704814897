/*
 * Traces a ring slice as one closed loop: the outer arc clockwise, the end side inwards, the inner
 * arc back, then the start side, with quadratic curves at the four corners. Each side is moved
 * parallel to its boundary by half the gap, which takes a different angle at each radius.
 */
#include "Wheel/RoundedAnnularSector.h"

#include "Wheel/WheelGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovi {

namespace {
double asn(double x)
{
    // Half a gap wider than the radius would otherwise give NaN; clamped, it gives 90 degrees.
    return std::asin(std::min(x, 1.0));
}

constexpr double degrees(double radians)
{
    return radians * 180 / std::numbers::pi;
}

// Arc of radius r about c from clockwise angle a to b (both from 12 o'clock).
void arc(QPainterPath &path, QPointF c, double r, double a, double b)
{
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Qt measures from 3 o'clock, counter-clockwise on screen.
    path.arcTo(box, 90 - degrees(a), -degrees(b - a));
}
} // namespace

QPainterPath RoundedAnnularSector::path(const QRectF &rect) const
{
    const QPointF c = rect.center();
    const double inner = innerRadius, outer = outerRadius;
    const double s = startAngle, e = endAngle, h = gap / 2;
    auto P = [c](double rho, double theta) { return polarPoint(c, rho, theta); };

    const double r = std::min(cornerRadius, (outer - inner) / 2);
    // At radius rho a point lies h from the boundary when turned by asin(h / rho): with h = 3,
    // about 1.7 degrees at radius 100 and 3.4 at 50.
    const double aIn = asn(h / inner), aOut = asn(h / outer);
    const double aOutR = asn(h / (outer - r)), aInR = asn(h / (inner + r));
    const double sIn = s + aIn, sOut = s + aOut, eIn = e - aIn, eOut = e - aOut;
    // Limited to half the span, so a narrow slice's arc shrinks to nothing instead of running
    // backwards.
    const double cOut = std::min((eOut - sOut) / 2, r / outer);
    const double cIn = std::min((eIn - sIn) / 2, r / inner);

    QPainterPath path;
    path.moveTo(P(outer - r, s + aOutR));
    path.quadTo(P(outer, sOut), P(outer, sOut + cOut));
    arc(path, c, outer, sOut + cOut, eOut - cOut);
    path.quadTo(P(outer, eOut), P(outer - r, e - aOutR));
    path.lineTo(P(inner + r, e - aInR));
    path.quadTo(P(inner, eIn), P(inner, eIn - cIn));
    arc(path, c, inner, eIn - cIn, sIn + cIn);
    path.quadTo(P(inner, sIn), P(inner + r, s + aInR));
    path.closeSubpath();
    return path;
}

RoundedAnnularSector RoundedAnnularSector::petal(int index, int count)
{
    // With count 8, petal 0 spans -22.5 to 22.5 degrees, centred on 12 o'clock.
    const double step = count > 0 ? 2 * std::numbers::pi / count : 2 * std::numbers::pi;
    return {index * step - step / 2,   index * step + step / 2, WheelMetrics::innerRadius,
            WheelMetrics::outerRadius, WheelMetrics::petalGap,  WheelMetrics::petalCornerRadius};
}

} // namespace tovi
