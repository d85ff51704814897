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

QPointF searchBadge(int index, int count)
{
    const double s = step(count);
    const double centreLine = index * s;
    const QPointF preferred = polarPoint(kCenter, badgeRadius, centreLine + badgeStepOffset * s);
    const QPainterPath outline = RoundedAnnularSector::petal(index, count).path(QRectF(0, 0, panelSize, panelSize));
    const QRectF avoid = labelBox(index, count, LabelKind::pageTurn)
                             .adjusted(-badgeClearance, -badgeClearance, badgeClearance, badgeClearance);
    const double reach = badgeDiameter / 2 + badgeClearance;

    // Candidates in half-point steps over the ring and quarter degrees across the
    // wedge, tried nearest first.
    struct Candidate
    {
        double distance;
        QPointF at;
    };
    std::vector<Candidate> candidates;
    const double half = std::min(s / 2, std::numbers::pi);
    for (double radius = innerRadius + reach; radius <= outerRadius - reach; radius += 0.5) {
        for (double offset = -half; offset <= half; offset += std::numbers::pi / 720) {
            const QPointF at = polarPoint(kCenter, radius, centreLine + offset);
            candidates.push_back({std::hypot(at.x() - preferred.x(), at.y() - preferred.y()), at});
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.distance < b.distance; });
    for (const Candidate &c : candidates) {
        const QRectF disc(c.at.x() - badgeDiameter / 2, c.at.y() - badgeDiameter / 2, badgeDiameter, badgeDiameter);
        if (!disc.intersects(avoid) && discInside(outline, c.at, reach))
            return c.at;
    }
    return preferred;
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

} // namespace tovi::WheelLayout
