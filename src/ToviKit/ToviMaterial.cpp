#include "ToviKit/ToviMaterial.h"

#include <QPainter>

#include <algorithm>

namespace tovi::ToviMaterial {

QColor tint(bool dark, bool translucent)
{
    // Dense enough that nothing behind the glass competes with a label on it.
    if (translucent)
        return dark ? QColor(32, 32, 36, 232) : QColor(232, 233, 238, 232);
    return dark ? QColor(40, 40, 44) : QColor(229, 230, 235);
}

QColor primaryLabel(bool dark)
{
    return dark ? QColor(255, 255, 255) : QColor(20, 20, 24);
}

void applyOpening(QPainter &painter, double presence, bool reduceMotion, QPointF anchor, double minScale, double lift)
{
    presence = std::clamp(presence, 0.0, 1.0);
    painter.setOpacity(presence);
    if (reduceMotion)
        return;
    const double scale = minScale + (1 - minScale) * presence;
    painter.translate(anchor.x(), anchor.y() - lift * (1 - presence));
    painter.scale(scale, scale);
    painter.translate(-anchor);
}

} // namespace tovi::ToviMaterial
