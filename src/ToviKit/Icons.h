#pragma once

// The application's symbols: the names the interface uses (SF-Symbol style,
// "checkmark.circle.fill") mapped to SVGs of the tabler icon set compiled into
// the resources, and rendered tinted at any device pixel ratio.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <utility>

class QPainter;

namespace tovi::Icons {

// (symbol name, "outline/<tabler name>" or "filled/<tabler name>"), the one table.
const QList<std::pair<QString, QString>> &table();

bool contains(const QString &symbol);
// ":/icons/…svg" of the symbol; empty when the table has no such symbol.
QString resourcePath(const QString &symbol);

// The symbol drawn in `color`, `size` logical pixels square, at the device
// pixel ratio (the image carries that ratio). strokeWidth is in the icon's
// 24-unit grid (2 is the set's own weight; outline icons only). A null image
// for an unknown symbol.
QImage image(const QString &symbol, double size, const QColor &color, qreal devicePixelRatio = 1.0,
             double strokeWidth = 2.0);
QPixmap pixmap(const QString &symbol, double size, const QColor &color, qreal devicePixelRatio = 1.0,
               double strokeWidth = 2.0);
// An icon with pixmaps at 1× and 2× (disabled state in the same colour at 40 %).
QIcon icon(const QString &symbol, double size, const QColor &color);

// Draws the symbol centred in `rect` (square, the smaller side) at the
// painter's device pixel ratio. Does nothing for an unknown symbol.
void paint(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color, double strokeWidth = 2.0);

} // namespace tovi::Icons
