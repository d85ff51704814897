#pragma once

#include <QPainterPath>
#include <QRectF>

namespace tovi {

// A slice of a ring with rounded corners, leaving a strip of constant width `gap`
// towards each neighbour. Angles in radians from 12 o'clock, clockwise on screen.
struct RoundedAnnularSector
{
    double startAngle = 0;
    double endAngle = 0;
    double innerRadius = 0;
    double outerRadius = 0;
    double gap = 0;
    double cornerRadius = 0;

    // The closed outline centred on the middle of `rect` (y-down).
    QPainterPath path(const QRectF &rect) const;

    // Petal i of `count` with the wheel's radii, gap and corner radius.
    static RoundedAnnularSector petal(int index, int count);
};

} // namespace tovi
