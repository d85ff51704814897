#pragma once

#include <QColor>
#include <QPointF>

class QPainter;

namespace tovi {

// The glass material of floating panels (the wheel's disc, toasts) and how they open.
namespace ToviMaterial {

// The tint of the material: translucent when a compositor runs, opaque otherwise.
QColor tint(bool dark, bool translucent);
// Text drawn on the material.
QColor primaryLabel(bool dark);

// Fades the painter to `presence` (0…1) and, unless motion is reduced, scales the
// drawing about `anchor` from `minScale` up to 1 while it drops in from `lift` points above.
void applyOpening(QPainter &painter, double presence, bool reduceMotion, QPointF anchor, double minScale,
                  double lift = 0);

} // namespace ToviMaterial
} // namespace tovi
