/*
 * Draws blurred shadows of painter paths and keeps the rendered images. For paint, rendered fills
 * the shape in white, has blurAlpha soften it, tints the result and stores it with its origin. The
 * offset is applied only when drawing, so moving a shadow needs no new blur.
 */
#include "ToviKit/SoftShadow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovi {

namespace {
// One box blur pass over rows (or columns) of 8-bit alpha values.
void boxPass(std::vector<quint8> &alpha, int width, int height, int radius, bool horizontal)
{
    if (radius <= 0)
        return;
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int stride = horizontal ? 1 : width;
    // A copy of the line, because results are written in place while the sliding sum still needs
    // the old values behind it.
    std::vector<quint8> line(std::size_t(length), 0);
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        quint8 *base = alpha.data() + (horizontal ? std::size_t(l) * width : std::size_t(l));
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = base[std::size_t(i) * stride];
        int sum = 0;
        // Starts with the window centred on index 0. Positions outside the line count as 0, so
        // alpha fades out at the image's edges.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? line[std::size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            // Adding half the window rounds to nearest: a sum of 1000 over 7 gives 143, not 142.
            base[std::size_t(i) * stride] = quint8((sum + window / 2) / window);
            const int out = i - radius, in = i + radius + 1;
            // One value enters and one leaves per step, so the cost doesn't grow with the radius.
            sum += (in < length ? line[std::size_t(in)] : 0) - (out >= 0 ? line[std::size_t(out)] : 0);
        }
    }
}
} // namespace

// Needs 32-bit pixels, as rows are read and written as QRgb. Only alpha is used; the old colours
// are lost.
void SoftShadow::blurAlpha(QImage &image, double sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    const int width = image.width(), height = image.height();
    std::vector<quint8> alpha(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[std::size_t(y) * width + x] = quint8(qAlpha(row[x]));
    }
    // Box widths for three passes approximating a Gaussian of this sigma.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    // Box widths must be odd to stay centred on a pixel.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // The number of passes that use the smaller box. For sigma 4 the ideal width is 8.06, lower is
    // 7, upper is 9 and m rounds from 1.5 to 2, so the passes are 7, 7 and 9 wide.
    const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4));
    for (int pass = 0; pass < 3; ++pass) {
        const int box = pass < m ? lower : upper;
        const int radius = std::max(0, (box - 1) / 2);
        boxPass(alpha, width, height, radius, true);
        boxPass(alpha, width, height, radius, false);
    }
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = alpha[std::size_t(y) * width + x];
            row[x] = qRgba(a, a, a, a); // premultiplied white
        }
    }
}

const SoftShadow::Rendered &SoftShadow::rendered(const QString &key, const QPainterPath &shape, double radius,
                                                 const QColor &color, qreal ratio)
{
    // The path itself isn't part of the cache key, so callers must give each different shape its
    // own key or they get the earlier image.
    const QString cacheKey = key + QLatin1Char('|') + QString::number(radius) + QLatin1Char('|')
                             + QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(ratio);
    auto found = m_cache.constFind(cacheKey);
    if (found != m_cache.cend())
        return *found;

    // SwiftUI-style shadow radii are about two standard deviations. A wide blur has no
    // detail a second device pixel could show: it is made at ratio 1 and scaled.
    const double sigma = radius / 2;
    if (radius >= 8)
        ratio = std::min<qreal>(ratio, 1.0);
    // Room for the blur to fade out: radius 8 gives sigma 4 and a margin of 14, while the boxes of
    // 7, 7 and 9 reach 3 + 3 + 4 = 10 pixels at ratio 1.
    const double margin = std::ceil(sigma * 3 + 2);
    const QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    QImage image(QSize(int(std::ceil(bounds.width() * ratio)), int(std::ceil(bounds.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        p.translate(-bounds.topLeft());
        p.fillPath(shape, Qt::white);
    }
    // Sigma is in logical units and the blur works in image pixels, hence the ratio.
    blurAlpha(image, sigma * ratio);
    {
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(ratio);
    return *m_cache.insert(cacheKey, Rendered{image, bounds.topLeft()});
}

QPointF SoftShadow::snapped(const QPainter &painter, QPointF logical)
{
    const QTransform &t = painter.deviceTransform();
    // Under rotation, shear or perspective there is no pixel grid to align with, so the point is
    // left alone.
    if (t.type() > QTransform::TxScale)
        return logical;
    // At a scale of 1.5, a coordinate of 5 maps to 7.5, rounds to 8 and comes back as about 5.33.
    const QPointF device = t.map(logical);
    const QPointF rounded(std::round(device.x()), std::round(device.y()));
    bool invertible = false;
    const QTransform inverse = t.inverted(&invertible);
    return invertible ? inverse.map(rounded) : logical;
}

void SoftShadow::paint(QPainter &painter, const QString &key, const QPainterPath &shape, double radius, QPointF offset,
                       const QColor &color)
{
    // Leaves before rendering, so an invisible shadow costs neither a blur nor a cache entry.
    if (color.alpha() == 0)
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const Rendered &shadow = rendered(key, shape, radius, color, ratio);
    painter.drawImage(snapped(painter, shadow.origin + offset), shadow.image);
}

} // namespace tovi
