#include "Wheel/WheelColors.h"
#include "ToviKit/ToviContrast.h"
#include "Wheel/RoundedAnnularSector.h"
#include "Wheel/WheelGeometry.h"
#include "Wheel/WheelLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>

using namespace tovi;
namespace C = ToviContrast;

namespace {

// What lies behind the panel: anything, from black to white, when it is translucent.
QList<QColor> backdrops(bool translucent)
{
    if (translucent)
        return {Qt::black, Qt::white, QColor(0x34, 0x99, 0xff), QColor(128, 128, 128)};
    return {Qt::black};
}

// White at `alpha` (the petals' gloss) at the top of a label box on the upper petal.
double glossAt(double top, double alpha)
{
    return alpha * std::clamp(1 - top / WheelMetrics::halfPanel, 0.0, 1.0);
}

} // namespace

TEST(WheelColors, TextAndSymbolsKeepTheirContrast)
{
    const QColor accents[] = {QColor(0x34, 0x99, 0xff), QColor(0x0a, 0x84, 0xff), QColor(0x30, 0xd1, 0x58),
                              QColor(0xff, 0x9f, 0x0a), QColor(0xbf, 0x5a, 0xf2)};
    // The highest a label reaches: the upper petal's box on a wheel of seven.
    const double labelTop = WheelLayout::labelBox(0, 7, WheelLayout::LabelKind::pageTurn).top();
    for (bool dark : {false, true}) {
        for (bool translucent : {false, true}) {
            for (const QColor &accent : accents) {
                SCOPED_TRACE(testing::Message() << "dark " << dark << " translucent " << translucent << " accent "
                                                << accent.name().toStdString());
                const WheelColors c = WheelColors::of(dark, translucent, accent);
                for (const QColor &behind : backdrops(translucent)) {
                    const QColor disc = C::over(c.disc, behind);
                    const QColor petal = C::over(QColor::fromRgbF(1, 1, 1, float(glossAt(labelTop, c.glossTop))),
                                                 C::over(c.petalFill, disc));
                    const QColor plainBottom = C::over(c.petalFill, disc);
                    for (const QColor &under : {petal, plainBottom}) {
                        EXPECT_GE(C::ratio(C::over(c.label, under), under), C::text);
                        EXPECT_GE(C::ratio(c.badgeText, c.badgeFill), C::text);
                        EXPECT_GE(C::ratio(c.badgeFill, under), C::graphics);
                    }
                    const QColor pill = C::over(c.pillIdle, behind);
                    EXPECT_GE(C::ratio(c.pillIdleText, pill), C::text);
                    // The idle hub carries nothing and is drawn faint: it is asked no contrast.
                }
                // Highlighted petal: opaque, glossed at the top of the highest label.
                for (const QColor &lit : {c.litTop, c.litBottom}) {
                    const QColor glossed =
                        C::over(QColor::fromRgbF(1, 1, 1, float(glossAt(labelTop, c.litGlossTop))), lit);
                    EXPECT_GE(C::ratio(c.litLabel, glossed), C::text);
                    EXPECT_GE(C::ratio(c.litBadgeText, c.litBadgeFill), C::text);
                }
                EXPECT_EQ(c.litTop.alpha(), 255);
                EXPECT_GE(C::ratio(Qt::white, c.hubActive), C::graphics);
                EXPECT_GE(C::ratio(c.pillActiveText, c.pillActive), C::text);
            }
        }
    }
}

TEST(WheelLayout, BadgesSitInsideTheirPetalAndOffEveryLabel)
{
    const double reach = WheelLayout::badgeDiameter / 2 + WheelLayout::badgeClearance;
    for (int count = 1; count <= 8; ++count) {
        for (int index = 0; index < count; ++index) {
            const QPainterPath petal = RoundedAnnularSector::petal(index, count).path(QRectF(0, 0, 416, 416));
            {
                SCOPED_TRACE(testing::Message() << count << " wedges, wedge " << index);
                const QRectF badge = WheelLayout::badgeRect(index, count);
                const QPointF at = badge.center();
                // Off the labels' ink in this petal and in every other one.
                for (int other = 0; other < count; ++other) {
                    for (const QRectF &ink : WheelLayout::labelInk(other, count))
                        EXPECT_FALSE(badge.intersects(ink.adjusted(-1, -1, 1, 1))) << "label of wedge " << other;
                }
                // Inside the outline with its clearance all round.
                for (int i = 0; i < 36; ++i) {
                    const double a = i * std::numbers::pi / 18;
                    EXPECT_TRUE(petal.contains(at + QPointF(reach * std::cos(a), reach * std::sin(a))));
                }
            }
        }
    }
}

TEST(WheelLayout, BadgeKeepsItsPlaceWhereNothingIsInTheWay)
{
    // A full ring has room at the preferred place: radius 119, 0.3 of a turn clockwise.
    const QPointF at = WheelLayout::badgeCenter(0, 1);
    const QPointF preferred = polarPoint({208, 208}, 119, 0.3 * 2 * std::numbers::pi);
    EXPECT_NEAR(at.x(), preferred.x(), 0.5);
    EXPECT_NEAR(at.y(), preferred.y(), 0.5);
}

// Where one place fits every wedge, every badge takes it: they read as one row
// around the ring instead of wandering between the hub and the rim.
TEST(WheelLayout, BadgesTakeOnePlaceRelativeToTheirWedge)
{
    for (int count = 2; count <= 6; ++count) {
        SCOPED_TRACE(testing::Message() << count << " wedges");
        const auto relative = [count](int index) {
            const QPointF at = WheelLayout::badgeCenter(index, count) - QPointF(208, 208);
            const double turn = std::atan2(at.x(), -at.y()) - index * 2 * std::numbers::pi / count;
            return std::pair{std::hypot(at.x(), at.y()), std::remainder(turn, 2 * std::numbers::pi)};
        };
        const auto [radius, offset] = relative(0);
        EXPECT_GT(radius, 110) << "towards the rim, not beside the hub";
        EXPECT_GT(offset, 0) << "clockwise of the centre line";
        for (int index = 1; index < count; ++index) {
            const auto [r, a] = relative(index);
            EXPECT_NEAR(r, radius, 0.5) << index;
            EXPECT_NEAR(a, offset, 0.01) << index;
        }
    }
}
