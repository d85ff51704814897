#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QString>

class QPainter;

namespace tovi {

// Blurred shadows of shapes, rendered once per shape, blur, colour and device pixel
// ratio and kept. Shapes are named by a key the caller makes unique per outline.
class SoftShadow
{
public:
    // Draws the shadow of `shape` (logical coordinates of the painter) with a Gaussian
    // blur of about `radius` points, moved by `offset`.
    void paint(QPainter &painter, const QString &key, const QPainterPath &shape, double radius, QPointF offset,
               const QColor &color);

    // The blurred, tinted image and where its top-left corner goes (logical units).
    struct Rendered
    {
        QImage image;
        QPointF origin;
    };
    const Rendered &rendered(const QString &key, const QPainterPath &shape, double radius, const QColor &color,
                             qreal ratio);

    void clear() { m_cache.clear(); }

    // A logical point moved onto the device pixel grid of the painter (while the
    // painter only translates), so cached images are copied, not resampled.
    static QPointF snapped(const QPainter &painter, QPointF logical);
    qsizetype size() const { return m_cache.size(); }

    // Three box blurs of the alpha channel of a premultiplied image (≈ Gaussian, sigma).
    static void blurAlpha(QImage &image, double sigma);

private:
    QHash<QString, Rendered> m_cache;
};

} // namespace tovi
