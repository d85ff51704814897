#include "ToviKit/ToviMaterial.h"

#include <QPainter>

#include <algorithm>

namespace tovi::ToviMaterial {

QColor tint(bool dark, bool translucent)
{
    if (translucent)
        return dark ? QColor(30, 30, 34, 214) : QColor(246, 246, 248, 212);
    return dark ? QColor(40, 40, 44) : QColor(241, 241, 244);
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
