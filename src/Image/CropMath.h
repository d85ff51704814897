#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>

namespace tovi {

// The eight handles of a crop frame; none means the frame's body.
enum class CropHandle { topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left };

inline constexpr std::array<CropHandle, 8> allCropHandles = {
    CropHandle::topLeft,     CropHandle::top,    CropHandle::topRight,   CropHandle::right,
    CropHandle::bottomRight, CropHandle::bottom, CropHandle::bottomLeft, CropHandle::left};

constexpr bool movesLeft(CropHandle h)
{
    return h == CropHandle::topLeft || h == CropHandle::left || h == CropHandle::bottomLeft;
}
constexpr bool movesRight(CropHandle h)
{
    return h == CropHandle::topRight || h == CropHandle::right || h == CropHandle::bottomRight;
}
constexpr bool movesTop(CropHandle h)
{
    return h == CropHandle::topLeft || h == CropHandle::top || h == CropHandle::topRight;
}
constexpr bool movesBottom(CropHandle h)
{
    return h == CropHandle::bottomLeft || h == CropHandle::bottom || h == CropHandle::bottomRight;
}

// The aspect ratios the crop tool offers.
enum class CropRatio { free, square, landscape, tall, standard, portrait };

inline constexpr std::array<CropRatio, 6> allCropRatios = {CropRatio::free, CropRatio::square,   CropRatio::landscape,
                                                           CropRatio::tall, CropRatio::standard, CropRatio::portrait};

// "Free" (localized), "1:1", "16:9", "9:16", "4:3", "3:4".
QString cropRatioTitle(CropRatio ratio);
// Width ÷ height; none for free.
std::optional<double> cropRatioValue(CropRatio ratio);

// Crop rectangles in picture pixels (origin top-left, y down). Every result
// lies on whole pixels inside the bounds and is at least 1 × 1. Rounding is
// half away from zero. Non-finite numbers are treated as the bounds' edges,
// and a ratio that is not a positive finite number as no ratio.
namespace CropMath {

QRectF snapped(const QRectF &rect, const QRectF &bounds);

// A rectangle in fractions of a picture carried into `bounds`; with a ratio,
// the rectangle of that ratio fitted around the same place.
QRectF mapped(const QRectF &unit, const QRectF &bounds, std::optional<double> ratio);

// The largest rectangle of `ratio` inside the bounds, centred on `centre` as
// far as the bounds allow.
QRectF largest(double ratio, QPointF centre, const QRectF &bounds);

// The crop after dragging `handle` (none: the body) by `delta` pixels from
// `rect`, the crop when the drag began.
QRectF adjusted(const QRectF &rect, std::optional<CropHandle> handle, QPointF delta, std::optional<double> ratio,
                const QRectF &bounds, double minimumSize);

} // namespace CropMath
} // namespace tovi
