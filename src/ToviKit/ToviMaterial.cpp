/*
 * Supplies the colours of the glass panels, makes a frosted image from what lies behind a window,
 * and paints that image and the opening movement. The image from frost() is meant for
 * paintBackdrop(), which cancels whatever transform the painter holds, including the one
 * applyOpening() sets. No state is kept between calls.
 */
#include "ToviKit/ToviMaterial.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

namespace {

// One box blur of `radius` along rows (or columns) of an RGB32 image, edges clamped.
void boxBlur(QImage &image, int radius, bool rows)
{
    const int w = image.width(), h = image.height();
    const int lines = rows ? h : w, length = rows ? w : h;
    const int window = 2 * radius + 1;
    // A copy of the line being blurred: the sum still subtracts pixels whose place in the image
    // has already been overwritten.
    std::vector<std::uint32_t> line(static_cast<std::size_t>(length));
    auto pixel = [&](int l, int i) -> std::uint32_t & {
        return rows ? reinterpret_cast<std::uint32_t *>(image.scanLine(l))[i]
                    : reinterpret_cast<std::uint32_t *>(image.scanLine(i))[l];
    };
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = pixel(l, i);
        auto at = [&](int i) { return line[std::size_t(std::clamp(i, 0, length - 1))]; };
        int r = 0, g = 0, b = 0;
        // The window around pixel 0. With radius 4 it has 9 samples, and the edge pixel counts
        // five times because indices -4 to 0 all clamp to it.
        for (int i = -radius; i <= radius; ++i) {
            const std::uint32_t c = at(i);
            r += int((c >> 16) & 0xff), g += int((c >> 8) & 0xff), b += int(c & 0xff);
        }
        for (int i = 0; i < length; ++i) {
            pixel(l, i) = 0xff000000u | std::uint32_t(r / window) << 16 | std::uint32_t(g / window) << 8
                          | std::uint32_t(b / window);
            // Slides the window by one: for radius 4 at i = 10, pixel 15 enters and pixel 6
            // leaves.
            const std::uint32_t in = at(i + radius + 1), out = at(i - radius);
            r += int((in >> 16) & 0xff) - int((out >> 16) & 0xff);
            g += int((in >> 8) & 0xff) - int((out >> 8) & 0xff);
            b += int(in & 0xff) - int(out & 0xff);
        }
    }
}

} // namespace

QImage frost(const QImage &backdrop)
{
    if (backdrop.isNull())
        return {};
    // Blurred at a quarter of a point per pixel: three box blurs of 4 make a
    // Gaussian of about 18 points, and the scale back up is smooth on its own.
    const qreal ratio = backdrop.devicePixelRatio();
    // Image sizes are in device pixels, so the reduction grows with the ratio: 4 at ratio 1, 8 at
    // ratio 2. An 800 × 600 backdrop at ratio 2 becomes 100 × 75.
    const int factor = std::max(1, int(std::lround(4 * ratio)));
    const QSize small(std::max(1, backdrop.width() / factor), std::max(1, backdrop.height() / factor));
    QImage image =
        backdrop.convertToFormat(QImage::Format_RGB32).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, 4, true);
        boxBlur(image, 4, false);
    }
    // A little more colour, as glass gathers it.
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<std::uint32_t *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int r = int((line[x] >> 16) & 0xff), g = int((line[x] >> 8) & 0xff), b = int(line[x] & 0xff);
            // The weights add up to 256, so the shift divides them out and a neutral grey keeps
            // its value.
            const int grey = (r * 54 + g * 183 + b * 19) >> 8;
            // Moves each channel 1.3 times as far from the grey. For 200, 100, 100 the grey is
            // 121, giving 223, 94, 94. The clamp keeps a result from spilling into the
            // neighbouring channel.
            auto boost = [grey](int c) { return std::uint32_t(std::clamp(grey + (c - grey) * 13 / 10, 0, 255)); };
            line[x] = 0xff000000u | boost(r) << 16 | boost(g) << 8 | boost(b);
        }
    }
    QImage frosted = image.scaled(backdrop.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    frosted.setDevicePixelRatio(ratio);
    return frosted;
}

void paintBackdrop(QPainter &painter, const QPainterPath &shape, const QImage &frosted)
{
    if (frosted.isNull())
        return;
    // The brush is given in device pixels of the window: undo the painter's transform.
    QImage texture = frosted;
    // With ratio 1, one texture pixel is one brush unit. Only this copy changes, not the caller's
    // image.
    texture.setDevicePixelRatio(1);
    QBrush brush(texture);
    brush.setTransform(painter.deviceTransform().inverted());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Texture and device pixels coincide, so smoothing has nothing to interpolate.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPath(shape);
    painter.restore();
}

// Leaves its opacity and transform on the painter, so the caller saves and restores around it. The
// opacity replaces the painter's current one.
void applyOpening(QPainter &painter, double presence, bool reduceMotion, QPointF anchor, double minScale, double lift)
{
    presence = std::clamp(presence, 0.0, 1.0);
    painter.setOpacity(presence);
    if (reduceMotion)
        return;
    // With minScale 0.9, lift 10 and presence 0.5, the drawing is at scale 0.95 and 5 points above
    // its place; at presence 1 both effects are gone.
    const double scale = minScale + (1 - minScale) * presence;
    painter.translate(anchor.x(), anchor.y() - lift * (1 - presence));
    painter.scale(scale, scale);
    // The last transform set acts first on the drawing: the anchor moves to the origin, is scaled
    // there, and goes back.
    painter.translate(-anchor);
}

} // namespace tovi::ToviMaterial
