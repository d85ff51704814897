#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace tovi {

// The tray's wheel glyph: six ring wedges, the upper-right one drawn as an outline,
// redrawn from its paths at every size. The normal glyph is drawn in the panel's
// text colour (light on a dark desktop, dark on a light one); the update glyph is
// blue in both.
namespace MenuBarIcon {

inline constexpr double side = 18;

// Draws the glyph into `rect` (scaled from its 18 × 18 design).
void paint(QPainter &painter, const QRectF &rect, const QColor &color);

// The normal glyph for a dark or a light panel.
QIcon image(bool darkPanel);
// The glyph while an update waits.
QIcon updateAvailableImage();
QColor updateColor();
// "Tovi Convert", or the localized "Tovi Convert, update available".
QString accessibleName(bool updateAvailable);

} // namespace MenuBarIcon
} // namespace tovi
