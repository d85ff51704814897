/*
 * Computes where floating panels go from plain rectangles, without asking the system for anything.
 * The two toast functions find the screen whose whole frame holds the point, take that screen's
 * available area and clamp the panel into it. The frame and area lists are matched by index, so
 * both must be in the same order.
 */
#include "Platform/ScreenPlacement.h"

#include <algorithm>

namespace tovi::ScreenPlacement {

QPointF clampedInto(QPointF topLeft, QSizeF size, const QRectF &area)
{
    // The outer call wins when the panel doesn't fit. In an area from 0 to 100, a width of 120
    // gives x = -20, right edges aligned; for y the nesting is reversed, so the top wins.
    const double x = std::min(std::max(topLeft.x(), area.left()), area.right() - size.width());
    const double y = std::max(std::min(topLeft.y(), area.bottom() - size.height()), area.top());
    return {x, y};
}

std::optional<QRectF> areaContaining(QPointF point, const std::vector<QRectF> &areas)
{
    for (const QRectF &area : areas) {
        // Half-open, as a point on the shared edge of two screens belongs to one of them.
        if (point.x() >= area.left() && point.x() < area.right() && point.y() >= area.top()
            && point.y() < area.bottom())
            return area;
    }
    return std::nullopt;
}

namespace {

constexpr double kToastGap = 14;

std::optional<QRectF> availableAreaAt(QPointF point, const std::vector<QRectF> &screenFrames,
                                      const std::vector<QRectF> &availableAreas)
{
    for (std::size_t i = 0; i < screenFrames.size(); ++i) {
        // Tested against the whole frame, so a point over a panel or dock still finds its screen.
        // A screen without a matching available area uses its frame.
        if (areaContaining(point, {screenFrames[i]}))
            return i < availableAreas.size() ? availableAreas[i] : screenFrames[i];
    }
    return std::nullopt;
}

} // namespace

QPointF toastOrigin(QPointF point, QSizeF size, const std::vector<QRectF> &screenFrames,
                    const std::vector<QRectF> &availableAreas)
{
    const QPointF origin = point + QPointF(kToastGap, kToastGap);
    if (const std::optional<QRectF> area = availableAreaAt(point, screenFrames, availableAreas))
        return clampedInto(origin, size, *area);
    return origin;
}

QPointF toastOriginBeside(QPointF point, QSizeF size, const QRectF &window, const std::vector<QRectF> &screenFrames,
                          const std::vector<QRectF> &availableAreas)
{
    const std::optional<QRectF> area = availableAreaAt(point, screenFrames, availableAreas);
    if (!area)
        return toastOrigin(point, size, screenFrames, availableAreas);
    const double across = point.x() - size.width() / 2;
    const double along = point.y() - size.height() / 2;
    // Order of preference: below, above, right, left.
    const QPointF sides[] = {
        {across, window.bottom() + kToastGap},
        {across, window.top() - kToastGap - size.height()},
        {window.right() + kToastGap, along},
        {window.left() - kToastGap - size.width(), along},
    };
    for (const QPointF side : sides) {
        const QPointF origin = clampedInto(side, size, *area);
        const QRectF panel(origin, size);
        // Clamping can push the panel back over the window. With the window's bottom at 780, the
        // area's at 800 and a height of 50, the panel moves from 794 to 750 and overlaps, so the
        // next side is tried.
        if (area->contains(panel) && !panel.intersects(window))
            return origin;
    }
    return toastOrigin(point, size, screenFrames, availableAreas);
}

} // namespace tovi::ScreenPlacement
