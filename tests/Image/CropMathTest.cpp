// Crop rectangles: snapping, carrying to another picture, the largest
// rectangle of a ratio, and dragging the body and the eight handles.

#include "Image/CropMath.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovi;

namespace {

const QRectF image1000x800(0, 0, 1000, 800);

} // namespace

// GoogleTest finds PrintTo through the namespace of its argument's type, so it has to stand in the
// one Qt was built with. Failures then show the rectangle's numbers.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QRectF &r, std::ostream *out)
{
    *out << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
QT_END_NAMESPACE

TEST(CropMath, SnapsToWholePixelsInsideTheBounds)
{
    struct Case
    {
        QRectF rect;
        QRectF expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the first row x rounds from 10.5 to 11, y is raised to 0, the width is cut to 1000 - 11 =
    // 989 and the height is raised to one pixel. A rectangle wholly outside ends on the last
    // pixel, 999, 799. Values that are not finite give the whole bounds.
    const Case cases[] = {
        {{10.5, -3, 2000, 0.2}, {11, 0, 989, 1}},  {{500, 500, 0, 0}, {500, 500, 1, 1}},
        {{1200, 900, 50, 50}, {999, 799, 1, 1}},   {{-10.5, 2.5, 100, 100}, {0, 3, 90, 100}},
        {{nan, nan, nan, nan}, {0, 0, 1000, 800}}, {{0, 0, inf, inf}, {0, 0, 1000, 800}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CropMath::snapped(c.rect, image1000x800), c.expected) << c.rect.x();
}

TEST(CropMath, CarriesARelativeRectangleToAnotherPicture)
{
    struct Case
    {
        QRectF unit;
        QRectF bounds;
        std::optional<double> ratio;
        QRectF expected;
    };
    // The unit rectangle is scaled first, then the ratio is fitted inside it around the same
    // centre. In the second row 1500 × 1000 becomes 1500 wide and 1500 × 9 / 16 = 843.75 high,
    // rounded to 844; centred on y = 900, its top is 478.
    const Case cases[] = {
        {{0.1, 0.2, 0.5, 0.5}, {0, 0, 3000, 2000}, std::nullopt, {300, 400, 1500, 1000}},
        {{0.1, 0.2, 0.5, 0.5}, {0, 0, 3000, 2000}, 16.0 / 9.0, {300, 478, 1500, 844}},
        {{0, 0, 1, 1}, {0, 0, 1000, 3000}, 1.0, {0, 1000, 1000, 1000}},
        {{0.25, 0.25, 0.5, 0.5}, {0, 0, 2000, 1000}, std::nullopt, {500, 250, 1000, 500}},
        // A ratio that is no number counts as none.
        {{0.25, 0.25, 0.5, 0.5}, {0, 0, 2000, 1000}, std::numeric_limits<double>::quiet_NaN(), {500, 250, 1000, 500}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CropMath::mapped(c.unit, c.bounds, c.ratio), c.expected) << c.unit.x() << " " << c.bounds.width();
}

TEST(CropMath, FitsTheLargestRectangleOfARatio)
{
    // The second argument is the wanted centre. The full width of 1000 gives a height of 562.5,
    // rounded to 563, and a top of 400 - 281.25, rounded to 119.
    EXPECT_EQ(CropMath::largest(16.0 / 9.0, {500, 400}, image1000x800), QRectF(0, 119, 1000, 563));
    // The size wins over the centre: 450 wide around x = 100 would start at -125, so the rectangle
    // moves to 0 instead of shrinking.
    EXPECT_EQ(CropMath::largest(9.0 / 16.0, {100, 400}, image1000x800), QRectF(0, 0, 450, 800));
    EXPECT_EQ(CropMath::largest(1.0, {2000, 1500}, QRectF(0, 0, 4000, 3000)), QRectF(500, 0, 3000, 3000));
}

TEST(CropMath, DraggingMovesOrResizesFromTheStartOfTheDrag)
{
    struct Case
    {
        const char *what;
        QRectF start;
        // No handle means that the body is dragged, which moves the rectangle and keeps its size.
        std::optional<CropHandle> handle;
        QPointF delta;
        std::optional<double> ratio;
        QRectF expected;
    };
    const QRectF r(100, 100, 200, 100);
    // With a ratio, a side handle resizes the other direction around its middle: 250 wide at 2.0
    // is 125 high, and around y = 150 the top is 87.5, rounded to 88. A corner handle keeps the
    // opposite corner: from (300, 200) there is room for a width of 300, hence a height of 150 and
    // a top of 50.
    const Case cases[] = {
        {"move stops at the edges", r, std::nullopt, {950, -500}, std::nullopt, {800, 0, 200, 100}},
        {"corner past the opposite one", r, CropHandle::bottomRight, {-500, -500}, std::nullopt, {100, 100, 16, 16}},
        {"free right changes the width", r, CropHandle::right, {50, 30}, std::nullopt, {100, 100, 250, 100}},
        {"ratio right keeps the middle", r, CropHandle::right, {50, 0}, 2.0, {100, 88, 250, 125}},
        {"ratio corner, height drives", r, CropHandle::topLeft, {-500, -500}, 2.0, {0, 50, 300, 150}},
        {"ratio top centres across", r, CropHandle::top, {0, -40}, 2.0, {60, 60, 280, 140}},
        {"square right stays square", {100, 100, 200, 200}, CropHandle::right, {100, 0}, 1.0, {100, 50, 300, 300}},
        {"left edge stops at the bounds", r, CropHandle::left, {-300, 0}, std::nullopt, {0, 100, 300, 100}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CropMath::adjusted(c.start, c.handle, c.delta, c.ratio, image1000x800, 16), c.expected) << c.what;
}

TEST(CropMath, HandlesOfOneSideAnchorAlikeAndTinyPicturesStayWhole)
{
    const QRectF r(100, 100, 200, 100);
    for (std::optional<double> ratio : {std::optional<double>(), std::optional<double>(1.5)}) {
        // The side opposite to the one being moved must stay exactly where it was. The checks are
        // separate because a corner handle moves two sides, and a side handle with a ratio may
        // change both sides of the other direction.
        for (CropHandle h : allCropHandles) {
            const QRectF out = CropMath::adjusted(r, h, {-30, -30}, ratio, image1000x800, 16);
            if (movesLeft(h)) {
                EXPECT_EQ(out.right(), r.right()) << int(h);
            }
            if (movesRight(h)) {
                EXPECT_EQ(out.left(), r.left()) << int(h);
            }
            if (movesTop(h)) {
                EXPECT_EQ(out.bottom(), r.bottom()) << int(h);
            }
            if (movesBottom(h)) {
                EXPECT_EQ(out.top(), r.top()) << int(h);
            }
            EXPECT_TRUE(image1000x800.contains(out));
            // A 10 × 10 picture under a 16-pixel minimum stays whole.
            const QRectF tiny(0, 0, 10, 10);
            // The bounds win over both the minimum size and the ratio: 16 pixels do not fit into
            // 10, so no drag changes the rectangle.
            for (QPointF delta : {QPointF(-5, -5), QPointF(5, 5), QPointF(40, -40)})
                EXPECT_EQ(CropMath::adjusted(tiny, h, delta, ratio, tiny, 16), tiny) << int(h);
        }
    }
}

TEST(CropRatio, TitlesAndValues)
{
    const std::pair<const char *, std::optional<double>> expected[] = {
        {"Free", std::nullopt}, {"1:1", 1.0}, {"16:9", 16.0 / 9}, {"9:16", 0.5625}, {"4:3", 4.0 / 3}, {"3:4", 0.75}};
    // Rows are matched by position, so the table above must follow the order of allCropRatios and
    // have a row for each of its entries.
    for (size_t i = 0; i < allCropRatios.size(); ++i) {
        EXPECT_EQ(cropRatioTitle(allCropRatios[i]), QString::fromUtf8(expected[i].first));
        EXPECT_EQ(cropRatioValue(allCropRatios[i]), expected[i].second);
    }
}
