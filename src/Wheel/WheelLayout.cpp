#include "Wheel/WheelLayout.h"

#include "Wheel/RoundedAnnularSector.h"
#include "Wheel/WheelGeometry.h"

#include <QHash>
#include <QMutex>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace tovi::WheelLayout {

namespace {

using namespace WheelMetrics;

const QPointF kCenter(halfPanel, halfPanel);

double step(int count)
{
    return 2 * std::numbers::pi / std::max(count, 1);
}

// Whether a disc of `radius` around `point` lies inside the outline.
bool discInside(const QPainterPath &outline, QPointF point, double radius)
{
    if (!outline.contains(point))
        return false;
    constexpr int samples = 24;
    for (int i = 0; i < samples; ++i) {
        const double a = 2 * std::numbers::pi * i / samples;
        if (!outline.contains(point + QPointF(radius * std::cos(a), radius * std::sin(a))))
            return false;
    }
    return true;
}

// A badge's place relative to its wedge: radius and angle from the centre line.
struct Polar
{
    double radius;
    double offset;
};

// The wheel's petals and the largest label boxes, with the badge's clearance.
class Wedges
{
public:
    explicit Wedges(int count)
        : m_count(count)
        , m_avoid(std::size_t(std::max(count, 0)))
    {
        for (int i = 0; i < count; ++i) {
            m_outlines.push_back(RoundedAnnularSector::petal(i, count).path(QRectF(0, 0, panelSize, panelSize)));
            for (const QRectF &ink : labelInk(i, count))
                m_avoid[std::size_t(i)].push_back(
                    ink.adjusted(-badgeClearance, -badgeClearance, badgeClearance, badgeClearance));
        }
    }

    QPointF point(int index, Polar place) const
    {
        return polarPoint(kCenter, place.radius, index * step(m_count) + place.offset);
    }

    // Inside the petal with clearance and off the largest label box.
    bool fits(int index, Polar place) const
    {
        const QPointF at = point(index, place);
        const QRectF disc(at.x() - badgeDiameter / 2, at.y() - badgeDiameter / 2, badgeDiameter, badgeDiameter);
        for (const QRectF &ink : m_avoid[std::size_t(index)]) {
            if (disc.intersects(ink))
                return false;
        }
        return discInside(m_outlines[std::size_t(index)], at, badgeDiameter / 2 + badgeClearance);
    }

    bool fitsEvery(Polar place) const
    {
        for (int i = 0; i < m_count; ++i) {
            if (!fits(i, place))
                return false;
        }
        return true;
    }

private:
    int m_count;
    std::vector<QPainterPath> m_outlines;
    std::vector<std::vector<QRectF>> m_avoid;
};

// Places over the ring and across the wedge, nearest the preferred one first
// (radius 119, 0.3 of a step clockwise): half points and quarter degrees.
std::vector<Polar> candidates(int count)
{
    const double s = step(count);
    const QPointF preferred = polarPoint(kCenter, badgeRadius, badgeStepOffset * s);
    const double reach = badgeDiameter / 2 + badgeClearance;
    const double half = std::min(s / 2, std::numbers::pi);
    std::vector<std::pair<double, Polar>> ranked;
    for (double radius = innerRadius + reach; radius <= outerRadius - reach; radius += 0.5) {
        for (double offset = -half; offset <= half; offset += std::numbers::pi / 720) {
            const QPointF at = polarPoint(kCenter, radius, offset);
            ranked.push_back({std::hypot(at.x() - preferred.x(), at.y() - preferred.y()), {radius, offset}});
        }
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Polar> places;
    places.reserve(ranked.size());
    for (const auto &r : ranked)
        places.push_back(r.second);
    return places;
}

// The place, relative to its wedge, nearest the preferred one that fits every wedge
// of the wheel, so that the badges read as one row around the ring.
std::optional<Polar> commonPlace(const Wedges &wedges, const std::vector<Polar> &places)
{
    for (const Polar &place : places) {
        if (wedges.fitsEvery(place))
            return place;
    }
    return std::nullopt;
}

QPointF searchBadge(int index, int count)
{
    const Wedges wedges(count);
    const std::vector<Polar> places = candidates(count);
    if (const std::optional<Polar> common = commonPlace(wedges, places))
        return wedges.point(index, *common);
    // Else each wedge's own nearest place.
    for (const Polar &place : places) {
        if (wedges.fits(index, place))
            return wedges.point(index, place);
    }
    return wedges.point(index, {badgeRadius, badgeStepOffset * step(count)});
}

} // namespace

double labelWidth(int count)
{
    if (count <= 1)
        return labelMaxWidth;
    return std::max(0.0, std::min(labelMaxWidth, 2 * labelRadius * std::sin(std::numbers::pi / count) - 8));
}

double labelHeight(LabelKind kind)
{
    switch (kind) {
    case LabelKind::symbolAndTitle:
        return 17 + 4 + 13; // symbol, spacing, a 9.5-point title line
    case LabelKind::title:
        return 17; // a 13-point title line
    case LabelKind::pageTurn:
        return 30 + 6 + 5; // ring, spacing, dots
    }
    return 0;
}

QRectF labelBox(int index, int count, LabelKind kind)
{
    const QPointF center = polarPoint(kCenter, labelRadius, index * step(count));
    const double w = labelWidth(count), h = labelHeight(kind);
    return {center.x() - w / 2, center.y() - h / 2, w, h};
}

QPointF badgeCenter(int index, int count)
{
    // Placements depend only on these two; the search is done once per pair.
    static QMutex mutex;
    static QHash<quint64, QPointF> cache;
    const quint64 key = (quint64(quint32(count)) << 32) | quint64(quint32(index));
    const QMutexLocker lock(&mutex);
    if (auto found = cache.constFind(key); found != cache.cend())
        return *found;
    return *cache.insert(key, searchBadge(index, count));
}

QRectF badgeRect(int index, int count)
{
    const QPointF at = badgeCenter(index, count);
    return {at.x() - badgeDiameter / 2, at.y() - badgeDiameter / 2, badgeDiameter, badgeDiameter};
}

std::vector<QRectF> labelInk(int index, int count)
{
    const QPointF c = polarPoint(kCenter, labelRadius, index * step(count));
    const double w = labelWidth(count);
    // As the painter lays them out: a 17-point symbol, 4 apart, a 13-point title kept
    // 3 inside the box; a 17-point title; a 30-point ring, 6 apart, 5-point dots.
    const double stacked = labelHeight(LabelKind::symbolAndTitle), turn = labelHeight(LabelKind::pageTurn);
    return {
        QRectF(c.x() - 8.5, c.y() - stacked / 2, 17, 17),
        QRectF(c.x() - (w - 6) / 2, c.y() - stacked / 2 + 21, w - 6, 13),
        QRectF(c.x() - w / 2, c.y() - 8.5, w, 17),
        QRectF(c.x() - 15, c.y() - turn / 2, 30, 30),
        QRectF(c.x() - std::min(w, 44.0) / 2, c.y() + turn / 2 - 5, std::min(w, 44.0), 5),
    };
}

} // namespace tovi::WheelLayout
