#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tovi {

// Where tool windows and the colour panel go, in screen coordinates (y-down).
namespace EditorPlacement {

// Space between a tool window and the colour panel beside it.
inline constexpr double colorPanelGap = 12;

// The frame of a window of `size` centred on `point` and, when a visible area
// is given, kept inside it (a window larger than the area lies flush with its
// right and top edges).
QRectF frame(QSizeF size, QPointF point, const std::optional<QRectF> &visible);

// The point as fractions of the frame's width and height, from its top-left
// corner: where the content grows from and shrinks into. Outside 0…1 when the
// frame was pushed away from the point.
QPointF anchor(QPointF point, const QRectF &frame);

// Top-left of a colour panel of `panel` size beside `window`: 12 to the right
// when it fits inside `visible` (touching its edge still fits), else 12 to the
// left; tops aligned; then kept inside `visible`.
QPointF colorPanelOrigin(QSizeF panel, const QRectF &window, const QRectF &visible);

} // namespace EditorPlacement

// The readout of an editor slider: "42 %".
namespace EditorReadout {
// The value rounded to the nearest integer, halves away from zero; NaN reads
// 0, values beyond the 64-bit range (infinities too) saturate.
qint64 rounded(double value);
// "%1 %2" with the rounded value and the unit.
QString text(double value, const QString &unit);
} // namespace EditorReadout

} // namespace tovi
