#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace tovi {

// A frame size in pixels; compared exactly.
struct FrameSize
{
    double width = 0;
    double height = 0;
    bool operator==(const FrameSize &) const = default;
};

// A 2-D affine transform: (x, y) → (a·x + c·y + tx, b·x + d·y + ty), the layout
// of a movie track's matrix. Compared exactly.
struct AffineTransform
{
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    bool operator==(const AffineTransform &) const = default;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }

    double mapX(double x, double y) const { return a * x + c * y + tx; }
    double mapY(double x, double y) const { return b * x + d * y + ty; }

    // This transform followed by `next`.
    AffineTransform then(const AffineTransform &next) const
    {
        return {a * next.a + b * next.c,
                a * next.b + b * next.d,
                c * next.a + d * next.c,
                c * next.b + d * next.d,
                tx * next.a + ty * next.c + next.tx,
                tx * next.b + ty * next.d + next.ty};
    }
};

// An axis-aligned rectangle.
struct FrameRect
{
    double x = 0, y = 0, width = 0, height = 0;

    // The bounding box of the rectangle (0, 0, size) after `t`.
    static FrameRect mapped(const FrameSize &size, const AffineTransform &t)
    {
        const double xs[4] = {t.mapX(0, 0), t.mapX(size.width, 0), t.mapX(0, size.height),
                              t.mapX(size.width, size.height)};
        const double ys[4] = {t.mapY(0, 0), t.mapY(size.width, 0), t.mapY(0, size.height),
                              t.mapY(size.width, size.height)};
        const auto [minX, maxX] = std::minmax_element(std::begin(xs), std::end(xs));
        const auto [minY, maxY] = std::minmax_element(std::begin(ys), std::end(ys));
        return {*minX, *minY, *maxX - *minX, *maxY - *minY};
    }
};

} // namespace tovi
