/*
 * Draws a six-wedge glyph and wraps it in icons that repaint it for each requested size. An icon
 * holds a GlyphEngine with one fixed colour; when Qt asks for a pixmap, the engine prepares a
 * transparent one and calls the free paint() function, which scales the design to fit. A change of
 * panel colour or update state therefore needs a new icon.
 */
#include "App/MenuBarIcon.h"

#include "Foundation/Localized.h"
#include "Wheel/RoundedAnnularSector.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <numbers>

namespace tovi::MenuBarIcon {

namespace {

// Paints the glyph at whatever size Qt asks for.
class GlyphEngine final : public QIconEngine
{
public:
    explicit GlyphEngine(QColor color)
        : m_color(color)
    {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        // Multiplying keeps a colour's own transparency: an alpha of 0.5 becomes 0.2.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4);
        MenuBarIcon::paint(*painter, QRectF(rect), color);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // `size` is in device pixels.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        // The painter works in logical units: a 36-pixel pixmap at scale 2 is painted as an 18 by
        // 18 rectangle.
        paint(&painter, QRect(QPoint(), (QSizeF(size) / scale).toSize()), mode, state);
        return pixmap;
    }
    QIconEngine *clone() const override { return new GlyphEngine(m_color); }
    QString key() const override { return QStringLiteral("tovi.glyph"); }

private:
    QColor m_color;
};

} // namespace

void paint(QPainter &painter, const QRectF &rect, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Square, centred, scaled from the 18-point design.
    const double extent = std::min(rect.width(), rect.height());
    painter.translate(rect.center());
    // The shorter side decides: a 22 by 16 rectangle gives 16 / 18, about 0.89. The outline's pen
    // width shrinks by the same factor.
    painter.scale(extent / side, extent / side);
    const QRectF design(-side / 2, -side / 2, side, side);
    constexpr double pi = std::numbers::pi;
    for (int i = 0; i < 6; ++i) {
        // Each wedge spans pi/3 and starts where the previous one ends; i = 1 runs from pi/6 to
        // pi/2.
        const RoundedAnnularSector sector{-pi / 6 + i * pi / 3, pi / 6 + i * pi / 3, 4.1, 8.5, 1.4, 1.4};
        QPainterPath path = sector.path(design);
        if (i == 1) {
            painter.setPen(QPen(color, 1.1));
            painter.setBrush(Qt::NoBrush);
        } else {
            path.setFillRule(Qt::WindingFill);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
        }
        painter.drawPath(path);
    }
    painter.restore();
}

QIcon image(bool darkPanel)
{
    // QIcon takes ownership of the engine.
    return QIcon(new GlyphEngine(darkPanel ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1d, 0x1d, 0x1f)));
}

QColor updateColor()
{
    return QColor(0x0a, 0x84, 0xff);
}

QIcon updateAvailableImage()
{
    return QIcon(new GlyphEngine(updateColor()));
}

QString accessibleName(bool updateAvailable)
{
    return updateAvailable ? tr("Tovi Convert, update available") : QStringLiteral("Tovi Convert");
}

} // namespace tovi::MenuBarIcon
