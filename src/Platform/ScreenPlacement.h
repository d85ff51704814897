#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace tovi {

// Where floating panels go on the screens (logical pixels, y-down).
namespace ScreenPlacement {
// Top-left corner of a `size` rectangle moved inside `area` (y-down). Too narrow an
// area keeps the right edge, too short an area keeps the top edge.
QPointF clampedInto(QPointF topLeft, QSizeF size, const QRectF &area);

// The first area containing the point (screen frames in QGuiApplication::screens() order).
std::optional<QRectF> areaContaining(QPointF point, const std::vector<QRectF> &areas);

// Top-left of a toast panel of `size` whose corner lies 14 right of and 14 below the
// point, clamped into the available geometry of the screen whose frame holds the point.
QPointF toastOrigin(QPointF point, QSizeF size, const std::vector<QRectF> &screenFrames,
                    const std::vector<QRectF> &availableAreas);

// Top-left of a toast panel of `size` that speaks of the window whose frame is
// `window` (the point lies in it): outside that frame, 14 below it, else 14
// above, right or left of it, centred on the point along that side and inside
// the available geometry of the point's screen. Where no side has room, as
// toastOrigin().
QPointF toastOriginBeside(QPointF point, QSizeF size, const QRectF &window, const std::vector<QRectF> &screenFrames,
                          const std::vector<QRectF> &availableAreas);
} // namespace ScreenPlacement

} // namespace tovi
