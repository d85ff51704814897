#include "Platform/ScreenPlacement.h"

#include <algorithm>

namespace tovi::ScreenPlacement {

QPointF clampedInto(QPointF topLeft, QSizeF size, const QRectF &area)
{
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

QPointF toastOrigin(QPointF point, QSizeF size, const std::vector<QRectF> &screenFrames,
                    const std::vector<QRectF> &availableAreas)
{
    const QPointF origin = point + QPointF(14, 14);
    for (std::size_t i = 0; i < screenFrames.size(); ++i) {
        if (areaContaining(point, {screenFrames[i]})) {
            const QRectF area = i < availableAreas.size() ? availableAreas[i] : screenFrames[i];
            return clampedInto(origin, size, area);
        }
    }
    return origin;
}

} // namespace tovi::ScreenPlacement
