#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>

class QPainter;
class QPainterPath;

namespace tovi {

// The glass material of floating panels (the wheel's disc, toasts) and how they open.
namespace ToviMaterial {

// The tint of the material: translucent when a compositor runs, opaque otherwise.
QColor tint(bool dark, bool translucent);
// Text drawn on the material.
QColor primaryLabel(bool dark);

// Frosted glass of our own, where the compositor blurs nothing: `backdrop` is what
// lies beneath the window (its top-left at the window's), returned heavily blurred
// and a little more saturated, at the same size and pixel ratio.
QImage frost(const QImage &backdrop);
// Fills `shape` with the frosted backdrop, held to the window's pixels whatever the
// painter's transform (the opening's scale moves the glass, not what it shows).
void paintBackdrop(QPainter &painter, const QPainterPath &shape, const QImage &frosted);

// Fades the painter to `presence` (0…1) and, unless motion is reduced, scales the
// drawing about `anchor` from `minScale` up to 1 while it drops in from `lift` points above.
void applyOpening(QPainter &painter, double presence, bool reduceMotion, QPointF anchor, double minScale,
                  double lift = 0);

} // namespace ToviMaterial
} // namespace tovi
