/*
 * Computes where tool windows and the colour panel go, and turns slider values into readout text.
 * The functions keep no state, and those that place something leave the final fitting to
 * ScreenPlacement::clampedInto.
 */
#include "ToolWindows/Framework/EditorPlacement.h"

#include "Foundation/Localized.h"
#include "Platform/ScreenPlacement.h"

#include <cmath>
#include <limits>

namespace tovi {

namespace EditorPlacement {

QRectF frame(QSizeF size, QPointF point, const std::optional<QRectF> &visible)
{
    QPointF topLeft(point.x() - size.width() / 2, point.y() - size.height() / 2);
    if (visible)
        topLeft = ScreenPlacement::clampedInto(topLeft, size, *visible);
    return {topLeft, size};
}

QPointF anchor(QPointF point, const QRectF &frame)
{
    // An empty frame has no size to divide by, so the centre is returned. Otherwise a 400 × 300
    // frame at (0, 0) with the point (100, 75) gives (0.25, 0.25).
    if (frame.width() <= 0 || frame.height() <= 0)
        return {0.5, 0.5};
    return {(point.x() - frame.left()) / frame.width(), (point.y() - frame.top()) / frame.height()};
}

QPointF colorPanelOrigin(QSizeF panel, const QRectF &window, const QRectF &visible)
{
    double x = window.right() + colorPanelGap;
    // For a window from 400 to 800, a panel 300 wide and a visible right edge of 1000, 812 + 300
    // passes the edge, so x becomes 400 - 12 - 300 = 88. Room on the left is not tested; the clamp
    // below handles that.
    if (x + panel.width() > visible.right())
        x = window.left() - colorPanelGap - panel.width();
    return ScreenPlacement::clampedInto({x, window.top()}, panel, visible);
}

} // namespace EditorPlacement

namespace EditorReadout {

qint64 rounded(double value)
{
    // NaN compares false with both limits, so without this test it would reach llround, which has
    // no defined result for it.
    if (std::isnan(value))
        return 0;
    // 2^63 as a double; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return std::llround(value);
}

QString text(double value, const QString &unit)
{
    return tr("%1 %2", rounded(value), unit);
}

} // namespace EditorReadout

} // namespace tovi
