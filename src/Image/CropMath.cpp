/*
 * Turns crop requests into rectangles within a picture's bounds, and gives the crop ratios their
 * titles and values. Rectangles are first reduced to ordered edges, then sized and placed in
 * doubles, and each public function returns through snapped(), which does the final rounding and
 * clipping. Nothing is kept between calls, so a drag is worked out from its starting rectangle and
 * total delta.
 */
#include "Image/CropMath.h"

#include "Foundation/Localized.h"

#include <algorithm>
#include <cmath>

namespace tovi {

QString cropRatioTitle(CropRatio ratio)
{
    switch (ratio) {
    case CropRatio::free:
        return tr("Free");
    case CropRatio::square:
        return QStringLiteral("1:1");
    case CropRatio::landscape:
        return QStringLiteral("16:9");
    case CropRatio::tall:
        return QStringLiteral("9:16");
    case CropRatio::standard:
        return QStringLiteral("4:3");
    case CropRatio::portrait:
        return QStringLiteral("3:4");
    }
    return {};
}

// None for free is what mapped() and adjusted() take as no ratio; largest() needs a plain number.
std::optional<double> cropRatioValue(CropRatio ratio)
{
    switch (ratio) {
    case CropRatio::free:
        return std::nullopt;
    case CropRatio::square:
        return 1.0;
    case CropRatio::landscape:
        return 16.0 / 9.0;
    case CropRatio::tall:
        return 9.0 / 16.0;
    case CropRatio::standard:
        return 4.0 / 3.0;
    case CropRatio::portrait:
        return 3.0 / 4.0;
    }
    return std::nullopt;
}

namespace {

struct Edges
{
    double minX, minY, maxX, maxY;
};

// A rectangle's edges in standardized form.
Edges edges(const QRectF &r)
{
    // A negative size is turned over, so x 50 with width -20 gives the edges 30 and 50.
    const QRectF n = r.normalized();
    return {n.left(), n.top(), n.left() + n.width(), n.top() + n.height()};
}

double finiteOr(double value, double fallback)
{
    // NaN fails every comparison, so std::min and std::max alone would not reliably replace it.
    return std::isfinite(value) ? value : fallback;
}

std::optional<double> usable(std::optional<double> ratio)
{
    if (ratio && std::isfinite(*ratio) && *ratio > 0)
        return ratio;
    return std::nullopt;
}

// Clamped to the minimum edge first, then to the far edge minus the size.
double pulledInside(double origin, double size, double minEdge, double maxEdge)
{
    // The far edge wins when the size does not fit: size 120 in 0 to 100 gives -20, and snapped()
    // then cuts off the part before 0.
    return std::min(maxEdge - size, std::max(origin, minEdge));
}

} // namespace

QRectF CropMath::snapped(const QRectF &rect, const QRectF &bounds)
{
    const Edges b = edges(bounds);
    const Edges r = edges(rect);
    // The near edge stops one pixel short of the far bound, leaving room for the 1 pixel minimum:
    // in 0 to 100, edges 99.6 and 99.8 become 99 and 100.
    const double x0 = std::min(b.maxX - 1, std::max(b.minX, finiteOr(std::round(r.minX), b.minX)));
    const double y0 = std::min(b.maxY - 1, std::max(b.minY, finiteOr(std::round(r.minY), b.minY)));
    const double x1 = std::max(x0 + 1, std::min(b.maxX, finiteOr(std::round(r.maxX), b.maxX)));
    const double y1 = std::max(y0 + 1, std::min(b.maxY, finiteOr(std::round(r.maxY), b.maxY)));
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

QRectF CropMath::mapped(const QRectF &unit, const QRectF &bounds, std::optional<double> ratio)
{
    const Edges b = edges(bounds);
    const Edges u = edges(unit);
    const double bw = b.maxX - b.minX;
    const double bh = b.maxY - b.minY;
    const double x = b.minX + u.minX * bw;
    const double y = b.minY + u.minY * bh;
    const double w = bw * (u.maxX - u.minX);
    const double h = bh * (u.maxY - u.minY);
    ratio = usable(ratio);
    if (!ratio || !std::isfinite(w))
        return snapped(QRectF(x, y, w, h), bounds);
    const double r = *ratio;
    // The width is kept and the height follows from it. In 1000 × 500, the middle half (500 × 250)
    // at ratio 1 becomes 500 × 500 around the same centre, at x 250, y 0.
    double width = w;
    double height = w / r;
    if (height > bh) {
        height = bh;
        width = bh * r;
    }
    if (width > bw) {
        width = bw;
        height = bw / r;
    }
    // Size and origin are rounded before placing, so that snapped() does not round two fractional
    // edges apart and change the size.
    width = std::round(width);
    height = std::round(height);
    const double midX = x + w * 0.5;
    const double midY = y + h * 0.5;
    const double ox = std::round(midX - width * 0.5);
    const double oy = std::round(midY - height * 0.5);
    return snapped(
        QRectF(pulledInside(ox, width, b.minX, b.maxX), pulledInside(oy, height, b.minY, b.maxY), width, height),
        bounds);
}

QRectF CropMath::largest(double ratio, QPointF centre, const QRectF &bounds)
{
    const Edges b = edges(bounds);
    const double bw = b.maxX - b.minX;
    const double bh = b.maxY - b.minY;
    if (!usable(ratio))
        return snapped(bounds, bounds);
    double width = bw;
    double height = bh;
    // Compared after rounding, so a near fit keeps the full width: 1000 × 333 at ratio 3 gives
    // 333.3, rounded to 333, and nothing is cut from the sides.
    const double h0 = std::round(bw / ratio);
    if (h0 > bh)
        width = std::min(bw, std::round(ratio * bh));
    else
        height = std::min(bh, h0);
    const double cx = finiteOr(centre.x(), b.minX + bw * 0.5);
    const double cy = finiteOr(centre.y(), b.minY + bh * 0.5);
    const double ox = std::round(cx - width * 0.5);
    const double oy = std::round(cy - height * 0.5);
    return snapped(
        QRectF(pulledInside(ox, width, b.minX, b.maxX), pulledInside(oy, height, b.minY, b.maxY), width, height),
        bounds);
}

QRectF CropMath::adjusted(const QRectF &rect, std::optional<CropHandle> handle, QPointF delta,
                          std::optional<double> ratio, const QRectF &bounds, double m)
{
    const Edges b = edges(bounds);
    const Edges s = edges(rect);
    const double dx = finiteOr(delta.x(), 0);
    const double dy = finiteOr(delta.y(), 0);
    m = std::max(0.0, finiteOr(m, 0));
    const double width = s.maxX - s.minX;
    const double height = s.maxY - s.minY;

    // Moving the body ignores the ratio and the minimum; the frame stops at the bounds with its
    // size kept.
    if (!handle) {
        const double x = std::round(pulledInside(s.minX + dx, width, b.minX, b.maxX));
        const double y = std::round(pulledInside(s.minY + dy, height, b.minY, b.maxY));
        return snapped(QRectF(x, y, width, height), bounds);
    }

    const CropHandle h = *handle;
    Edges c = s;
    // The minimum is applied after the bounds and wins over them. An edge pushed outside this way
    // is brought back by snapped(), so a frame with too little room can end up below the minimum.
    if (movesLeft(h))
        c.minX = std::min(c.maxX - m, std::max(c.minX + dx, b.minX));
    if (movesRight(h))
        c.maxX = std::max(c.minX + m, std::min(b.maxX, c.maxX + dx));
    if (movesTop(h))
        c.minY = std::min(c.maxY - m, std::max(c.minY + dy, b.minY));
    if (movesBottom(h))
        c.maxY = std::max(c.minY + m, std::min(b.maxY, c.maxY + dy));

    ratio = usable(ratio);
    if (!ratio)
        return snapped(QRectF(c.minX, c.minY, c.maxX - c.minX, c.maxY - c.minY), bounds);

    const double r = *ratio;
    const bool horizontal = movesLeft(h) || movesRight(h);
    const bool vertical = movesTop(h) || movesBottom(h);
    const double cw = c.maxX - c.minX;
    const double ch = c.maxY - c.minY;
    double proposed;
    if (horizontal && !vertical) {
        proposed = cw;
    } else if (vertical && !horizontal) {
        proposed = ch * r;
    } else {
        // A corner follows the axis that changed more in proportion, the width on a tie: 200 × 100
        // dragged to 220 × 130 changes by 0.1 and 0.3, so the height decides. An empty side counts
        // as unchanged, which avoids dividing by zero.
        const double widthChange = width > 0 ? std::abs(cw - width) / width : 0;
        const double heightChange = height > 0 ? std::abs(ch - height) / height : 0;
        proposed = widthChange >= heightChange ? cw : ch * r;
    }
    const double midX = s.minX + width * 0.5;
    const double midY = s.minY + height * 0.5;
    // Room is measured from the edge that stays put. On an axis the handle does not move, the
    // frame grows evenly about its middle, so the nearer bound counts twice: 20 to 60 in 0 to 100
    // allows 80.
    const double maxW = movesLeft(h)    ? s.maxX - b.minX
                        : movesRight(h) ? b.maxX - s.minX
                                        : 2 * std::min(b.maxX - midX, midX - b.minX);
    const double maxH = movesTop(h)      ? s.maxY - b.minY
                        : movesBottom(h) ? b.maxY - s.minY
                                         : 2 * std::min(b.maxY - midY, midY - b.minY);
    double w = std::min(maxH * r, std::min(maxW, proposed));
    w = std::max(w, m);
    // Keeps the height at the minimum too: with m 20 and ratio 2 the width must be 40. Both
    // minimums come after the room limit, so in a tight spot snapped() may clip the result and the
    // ratio is lost.
    w = std::max(w, m * r);
    const double newHeight = w / r;
    // Placed from the starting rectangle, not the dragged edges, so the opposite edge or the
    // middle holds still while the ratio resizes the frame.
    const double x = movesLeft(h) ? s.maxX - w : movesRight(h) ? s.minX : midX - w * 0.5;
    const double y = movesTop(h) ? s.maxY - newHeight : movesBottom(h) ? s.minY : midY - newHeight * 0.5;
    return snapped(QRectF(x, y, w, newHeight), bounds);
}

} // namespace tovi
