/*
 * Checks the parts the wheel is built from, one at a time and without a controller: how items are
 * split into pages, which wedge a point hits, where panels and toasts go, how wedges are drawn,
 * and how keys and modifiers are read. Most of these are plain functions of their input, so the
 * tests are largely tables of cases. The timed parts take the current instant as an argument,
 * which lets a test feed made-up times in rising order and needs no clock. The model is the one
 * piece here that announces its changes through signals.
 */
#include "DragDetection/ModifierChord.h"
#include "Wheel/RoundedAnnularSector.h"
#include "Wheel/WheelGeometry.h"
#include "Wheel/WheelKeyboard.h"
#include "Wheel/WheelModel.h"
#include "Wheel/WheelNavigation.h"
#include "Wheel/WheelSlot.h"
#include "WheelTestItems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tovi;
using namespace std::chrono_literals;
using tovi::test::formatItems;

namespace {

// The hit-testing table is written for a 416-point view whose y axis points up;
// this is the one place it is turned into Qt's y-down coordinates.
QPointF fromYUp(double x, double y)
{
    // For example, y-up 308 becomes 416 - 308 = 108, which is 100 points above the centre at 208.
    return {x, WheelMetrics::panelSize - y};
}

// The expected layout of one page, in the order the wedges run clockwise: items, then empties,
// then at most one page turn, which comes last.
struct SlotShape
{
    int items;     // item slots first
    int empties;   // then empty slots
    char pageTurn; // 'm' more, 'b' back, 0 none
    int target;    // page the page-turn leads to
    int pageCount;
};

// A failed ASSERT leaves this helper but not the test that called it, so the remaining cases still
// run. The size is checked first because the lines below index into the list.
void expectShape(const QList<WheelSlot> &slots, const SlotShape &shape, int firstItem, const QList<WheelItem> &items)
{
    ASSERT_EQ(slots.size(), shape.items + shape.empties + (shape.pageTurn ? 1 : 0));
    for (int i = 0; i < shape.items; ++i) {
        ASSERT_TRUE(slots[i].isItem());
        // firstItem is the index of the page's first item in the full list, so this also catches a
        // page that starts at the wrong item.
        EXPECT_EQ(*slots[i].item(), items[firstItem + i]);
    }
    for (int i = shape.items; i < shape.items + shape.empties; ++i) {
        EXPECT_TRUE(slots[i].isEmpty());
    }
    if (shape.pageTurn == 'm') {
        EXPECT_EQ(slots.last(), WheelSlot::more(shape.target, shape.pageCount));
    }
    if (shape.pageTurn == 'b') {
        EXPECT_EQ(slots.last(), WheelSlot::back(shape.target, shape.pageCount));
    }
}

} // namespace

TEST(WheelPaging, PagesOfSevenWedges)
{
    // Up to seven items share one page without a page turn. From eight on, each page holds six
    // items and a page turn, so page p starts at item 6p: thirteen items make three pages, and
    // page 2 starts at item 12. A last page is padded to seven wedges, while a single page is not.
    // Page numbers out of range are clamped, as with -1 and 99. Back leads to page 0 from any last
    // page.
    struct Case
    {
        int n, page;
        SlotShape shape;
        int firstItem;
    } cases[] = {
        {0, 0, {0, 0, 0, 0, 0}, 0},     {1, 0, {1, 0, 0, 0, 0}, 0},     {7, 0, {7, 0, 0, 0, 0}, 0},
        {7, 5, {7, 0, 0, 0, 0}, 0},     {8, 0, {6, 0, 'm', 1, 2}, 0},   {8, 1, {2, 4, 'b', 0, 2}, 6},
        {12, 1, {6, 0, 'b', 0, 2}, 6},  {13, 1, {6, 0, 'm', 2, 3}, 6},  {13, 2, {1, 5, 'b', 0, 3}, 12},
        {14, 2, {2, 4, 'b', 0, 3}, 12}, {13, -1, {6, 0, 'm', 1, 3}, 0}, {13, 99, {1, 5, 'b', 0, 3}, 12},
    };
    for (const Case &c : cases) {
        // The checks sit in a shared helper, so without this trace a failure would not tell which
        // case it came from.
        SCOPED_TRACE(testing::Message() << c.n << " items, page " << c.page);
        const auto items = formatItems(c.n);
        expectShape(WheelPaging::slots(items, c.page), c.shape, c.firstItem, items);
    }
}

TEST(WheelPaging, CaptionsNameTheTargetPage)
{
    // Pages are counted from zero in the code and from one in the texts, so target 1 of 2 reads "2
    // of 2".
    EXPECT_EQ(WheelSlot::more(1, 2).label(), QStringLiteral("More · 2 of 2"));
    EXPECT_EQ(WheelSlot::back(0, 3).label(), QStringLiteral("Back · 1 of 3"));
    EXPECT_EQ(WheelSlot::more(1, 3).accessibilityLabel(), QStringLiteral("More options, page 2 of 3"));
    EXPECT_EQ(WheelSlot::back(0, 2).accessibilityLabel(), QStringLiteral("Back to page 1 of 2"));
    // An empty wedge has no label at all, but an empty accessibility text.
    EXPECT_FALSE(WheelSlot::empty().label().has_value());
    EXPECT_EQ(WheelSlot::empty().accessibilityLabel(), QString());
    EXPECT_EQ(WheelSlot::makeItem(formatItems(1)[0]).label(), QStringLiteral("PNG"));
}

TEST(PageTurnDwell, OneTurnPerStay)
{
    PageTurnDwell dwell;
    const Instant t = 10s;
    // The first true starts the stay and the turn comes once 350 ms have passed, the limit
    // included. After that, update returns false until a false has ended the stay.
    EXPECT_FALSE(dwell.update(true, t));
    EXPECT_TRUE(dwell.isPending());
    EXPECT_FALSE(dwell.update(true, t + 340ms));
    EXPECT_TRUE(dwell.update(true, t + 350ms));
    EXPECT_FALSE(dwell.isPending());
    EXPECT_FALSE(dwell.update(true, t + 1s));
    EXPECT_FALSE(dwell.update(false, t + 1500ms));
    // Leaving clears the entry time. The next stay is measured from its own start at 2 s, so it
    // turns at 2350 ms and not at its first update.
    EXPECT_FALSE(dwell.enteredAt.has_value());
    EXPECT_FALSE(dwell.update(true, t + 2s));
    EXPECT_FALSE(dwell.update(true, t + 2340ms));
    EXPECT_TRUE(dwell.update(true, t + 2350ms));
}

TEST(WheelGeometry, HitTestingInYDownCoordinates)
{
    // Seven wedges of 360 / 7 = 51.43 degrees, with wedge 0 centred on 12 o'clock and the others
    // following clockwise.
    const WheelGeometry seven{7};
    const QPointF center(208, 208);
    // The ring runs from radius 50 to 132, both included: 258 is 50 from the centre and hits,
    // 257.9 does not, and likewise 340 and 340.1. The point (308, 208) lies at 90 degrees. Adding
    // half a wedge gives (90 + 25.71) / 51.43 = 2.25, so it is wedge 2.
    struct Case
    {
        double x, yUp;
        std::optional<int> wedge;
    } cases[] = {
        {208, 308, 0},
        {308, 208, 2},
        {108, 208, 5},
        {208, 258, 0},
        {208, 257.9, std::nullopt},
        {208, 340, 0},
        {208, 340.1, std::nullopt},
        {208, 208, std::nullopt},
        // Just left of 12 o'clock wraps to wedge 0; the boundary belongs to the clockwise wedge.
        {207, 300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.yUp << ")");
        EXPECT_EQ(seven.wedge(fromYUp(c.x, c.yUp), center), c.wedge);
    }
    const double step = 2 * std::numbers::pi / 7;
    // Half a step clockwise from 12 o'clock is the border between wedges 0 and 1. Exactly on it
    // the answer is 1, a hair before it is 0.
    EXPECT_EQ(seven.wedge(polarPoint(center, 100, step / 2), center), 1);
    EXPECT_EQ(seven.wedge(polarPoint(center, 100, step / 2 - 1e-9), center), 0);
    // A coordinate that is not a number hits no wedge, so the angle is not turned into an
    // arbitrary index.
    EXPECT_EQ(seven.wedge(QPointF(std::nan(""), 0), center), std::nullopt);

    const WheelGeometry one{1};
    // The angles stay just under a full turn of 2π, about 6.283. A single wedge has to answer all
    // the way round, including across its own border at 6 o'clock.
    for (double angle = 0; angle < 6.28; angle += 0.5)
        EXPECT_EQ(one.wedge(polarPoint(center, 90, angle), center), 0);
    // No wedges means no hit, even for a point within the ring. Dividing the circle by the count
    // must not be reached here.
    EXPECT_EQ(WheelGeometry{0}.wedge(fromYUp(208, 308), center), std::nullopt);
}

TEST(ScreenPlacement, WheelPanelStaysOnItsScreen)
{
    // 1440 × 900 screen; a point 10 points from the top right corner (y-up: (1430, 890)).
    const std::vector<QRectF> screens{QRectF(0, 0, 1440, 900)};
    // Centred, the origin would be (1222, -198). It is clamped to x = 1440 - 416 = 1024 and y = 0.
    EXPECT_EQ(ScreenPlacement::wheelPanelOrigin({1430, 10}, screens), QPointF(1024, 0));
    EXPECT_EQ(ScreenPlacement::wheelPanelOrigin({500, 500}, screens), QPointF(292, 292));
    // The opposite corner: 5 - 208 is below 0 and becomes 0, and 895 - 208 = 687 is cut to 900 -
    // 416 = 484.
    EXPECT_EQ(ScreenPlacement::wheelPanelOrigin({5, 895}, screens), QPointF(0, 484));
    // On no screen: centred on the point, unclamped.
    EXPECT_EQ(ScreenPlacement::wheelPanelOrigin({2000, -50}, screens), QPointF(1792, -258));
    // Second screen of a row.
    const std::vector<QRectF> two{QRectF(0, 0, 1440, 900), QRectF(1440, 0, 1920, 1080)};
    // The point decides the screen. Centring gives x = 1242, which would reach over to the first
    // screen, so it is raised to 1440. The y of 862 is cut to 1080 - 416 = 664.
    EXPECT_EQ(ScreenPlacement::wheelPanelOrigin({1450, 1070}, two), QPointF(1440, 664));
    // A screen shorter than the panel keeps the top edge.
    EXPECT_EQ(ScreenPlacement::clampedInto({0, 50}, {416, 416}, QRectF(0, 0, 800, 300)), QPointF(0, 0));
}

TEST(ScreenPlacement, ToastSitsBelowRightOfThePointer)
{
    // Two lists with matching indexes: frames tell which screen holds the point, available is the
    // part of it a toast may cover. A point over the dock or the top panel lies outside the second
    // list but must still find its screen.
    const std::vector<QRectF> frames{QRectF(0, 0, 1440, 900)};
    const std::vector<QRectF> available{QRectF(0, 25, 1440, 800)};
    const QSizeF size(300, 92);
    // The toast starts 14 points right of and below the pointer.
    EXPECT_EQ(ScreenPlacement::toastOrigin({100, 100}, size, frames, available), QPointF(114, 114));
    // 10 points from the right edge: the panel's right edge lies on it.
    EXPECT_EQ(ScreenPlacement::toastOrigin({1430, 100}, size, frames, available), QPointF(1140, 114));
    // Over the dock (below the available area): the bottom edge lies on the available bottom.
    EXPECT_EQ(ScreenPlacement::toastOrigin({100, 880}, size, frames, available), QPointF(114, 733));
    // Under the top panel.
    EXPECT_EQ(ScreenPlacement::toastOrigin({100, 0}, size, frames, available), QPointF(114, 25));
    // On no screen there is nothing to clamp to, so just the offset of 14 is added, as with the
    // wheel panel.
    EXPECT_EQ(ScreenPlacement::toastOrigin({-100, -100}, size, frames, available), QPointF(-86, -86));
}

// A toast that speaks of a window goes beside it: below, else above, right or
// left, centred on the point along that side, always on the point's screen.
TEST(ScreenPlacement, ToastBesideAWindowLeavesItClear)
{
    const std::vector<QRectF> frames{QRectF(0, 0, 1440, 900), QRectF(1440, 0, 1920, 1080)};
    const std::vector<QRectF> available{QRectF(0, 25, 1440, 800), QRectF(1440, 0, 1920, 1040)};
    const QSizeF size(360, 92);
    struct Case
    {
        // Names the case in the failure trace. The side in it is the first one, in the order given
        // above, with enough room in the available area.
        const char *where;
        QRectF window;
        QPointF point;
        QPointF origin;
    };
    // In the first case the toast goes to 600 + 14 = 614 and is centred at 720 - 180 = 540. In the
    // third, below would end at 800 + 14 + 92 = 906, past 825, so it goes above at 300 - 14 - 92 =
    // 194. In the fourth neither fits, so it goes right at 860 + 14 = 874, centred on the point at
    // 400 - 46 = 354. In the fifth the right side has no room either, which leaves 660 - 14 - 360
    // = 286.
    const Case cases[] = {
        {"below", QRectF(400, 100, 640, 500), {720, 350}, {540, 614}},
        {"below, kept on the screen", QRectF(0, 100, 640, 500), {20, 350}, {0, 614}},
        {"above, at the bottom", QRectF(400, 300, 640, 500), {720, 550}, {540, 194}},
        {"right, on a short screen", QRectF(100, 60, 760, 700), {480, 400}, {874, 354}},
        {"left, at the right edge", QRectF(660, 60, 760, 700), {1000, 400}, {286, 354}},
        {"kept under the top panel", QRectF(100, 25, 760, 780), {480, 40}, {874, 25}},
        {"above, on the second screen", QRectF(3000, 500, 300, 500), {3100, 700}, {2920, 394}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        const QPointF origin = ScreenPlacement::toastOriginBeside(c.point, size, c.window, frames, available);
        EXPECT_EQ(origin, c.origin);
        const QRectF toast(origin, size);
        // Checked apart from the exact origin, so a new case with a mistaken expected value still
        // has to keep the window clear and stay in the available area.
        EXPECT_FALSE(toast.intersects(c.window));
        // The screens meet at x = 1440, so the point's x is enough to pick the matching area.
        EXPECT_TRUE(available[c.point.x() < 1440 ? 0 : 1].contains(toast));
    }
    // A window that fills its screen leaves no room: the toast keeps to the point.
    EXPECT_EQ(ScreenPlacement::toastOriginBeside({700, 400}, size, QRectF(0, 25, 1440, 800), frames, available),
              QPointF(714, 414));
}

TEST(RoundedAnnularSector, SevenWedgeOutline)
{
    const QRectF square(0, 0, 416, 416);
    const QPainterPath path = RoundedAnnularSector::petal(0, 7).path(square);
    // The outline starts on the straight side where the outer corner begins. That point is 116
    // from the centre, which is the outer radius 132 less a corner of 16.
    const QPointF start = path.elementAt(0);
    // The y-down reference figures: starts near (160.85, 102.02).
    EXPECT_NEAR(start.x(), 160.85, 0.01);
    EXPECT_NEAR(start.y(), 102.02, 0.01);
    // The straight start side meets the inner edge near (182.56, 147.10).
    bool foundInnerEnd = false;
    // The path is searched instead of read at a fixed index, because the elements of a
    // QPainterPath include the control points of its curves and their number can change with the
    // way corners are drawn.
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPointF p = path.elementAt(i);
        if (std::abs(p.x() - 182.56) < 0.05 && std::abs(p.y() - 147.10) < 0.05)
            foundInnerEnd = true;
    }
    EXPECT_TRUE(foundInnerEnd);
    // Outer arc spans ±17.25°: its extreme points lie at radius 132 at that angle.
    const QPointF arcStart = polarPoint({208, 208}, 132, -17.25 * std::numbers::pi / 180);
    bool foundArc = false;
    for (int i = 0; i < path.elementCount(); ++i) {
        if (QLineF(path.elementAt(i), arcStart).length() < 0.1)
            foundArc = true;
    }
    EXPECT_TRUE(foundArc);
    // The middle of the wedge is inside, the hub and the gap are not.
    EXPECT_TRUE(path.contains(QPointF(208, 208 - 90)));
    EXPECT_FALSE(path.contains(QPointF(208, 208 - 40)));
    EXPECT_FALSE(path.contains(polarPoint({208, 208}, 90, std::numbers::pi / 7)));
}

TEST(RoundedAnnularSector, OneWedgeIsARingWithASlitAtSixOClock)
{
    // A single wedge has both its borders at 6 o'clock. The inset of the two sides leaves the slit
    // there, and 10 points beside it the ring is already filled.
    const QPainterPath path = RoundedAnnularSector::petal(0, 1).path(QRectF(0, 0, 416, 416));
    EXPECT_TRUE(path.contains(QPointF(208, 208 - 90)));
    EXPECT_TRUE(path.contains(QPointF(208 + 90, 208)));
    EXPECT_TRUE(path.contains(QPointF(208 - 90, 208)));
    EXPECT_FALSE(path.contains(QPointF(208, 208 + 90))); // the slit
    EXPECT_TRUE(path.contains(QPointF(208 + 10, 208 + 90)));
    EXPECT_FALSE(path.contains(QPointF(208, 208)));
}

TEST(RoundedAnnularSector, CornerRadiusIsCutToHalfTheRing)
{
    RoundedAnnularSector wide = RoundedAnnularSector::petal(0, 2);
    // The ring is 132 - 50 = 82 wide, so a corner can take at most 41. Without the cut, two
    // corners of 50 would overlap on the straight side.
    wide.cornerRadius = 50;
    const QPainterPath path = wide.path(QRectF(0, 0, 416, 416));
    // With r = 41 the outline starts at radius 132 - 41 = 91.
    const QPointF start = path.elementAt(0);
    EXPECT_NEAR(QLineF(QPointF(208, 208), start).length(), 91, 0.01);
}

TEST(KeyRepeat, StepsAtZeroThenEveryInterval)
{
    KeyRepeat repeat;
    const Instant t = 5s;
    // The first step comes with the press itself. Holding the key repeats after 350 ms, then 120
    // ms later at 470. The update at 400 ms is too soon after the last step.
    EXPECT_TRUE(repeat.update(true, t));
    EXPECT_FALSE(repeat.update(true, t + 200ms));
    EXPECT_TRUE(repeat.update(true, t + 350ms));
    EXPECT_FALSE(repeat.update(true, t + 400ms));
    EXPECT_TRUE(repeat.update(true, t + 470ms));
    // Releasing the key clears both times, so the next press steps at once, although just 40 ms
    // have passed since the last step.
    EXPECT_FALSE(repeat.update(false, t + 500ms));
    EXPECT_FALSE(repeat.pressedAt || repeat.lastFiredAt);
    EXPECT_TRUE(repeat.update(true, t + 510ms));
}

TEST(WheelKeyboardNavigator, SkipsEmptyWedgesAndWraps)
{
    // One page full of items and one with a run of empties, which a step has to jump over in a
    // single move.
    const auto sevenItems = WheelPaging::slots(formatItems(7), 0);
    const auto lastPage = WheelPaging::slots(formatItems(8), 1); // item, item, 4 × empty, back
    const auto cw = WheelStepDirection::clockwise, ccw = WheelStepDirection::counterClockwise;
    // Without a highlight, or with a slot past the end such as 9, a step enters at the near end:
    // slot 0 clockwise, slot 6 counter-clockwise. On the last page, a step from 1 passes over 2 to
    // 5 and lands on Back at 6.
    struct Case
    {
        const QList<WheelSlot> *slots;
        std::optional<int> from;
        WheelStepDirection direction;
        std::optional<int> expected;
    } cases[] = {
        {&sevenItems, std::nullopt, cw, 0},
        {&sevenItems, std::nullopt, ccw, 6},
        {&sevenItems, 6, cw, 0},
        {&sevenItems, 0, ccw, 6},
        {&sevenItems, 9, cw, 0},
        {&lastPage, 1, cw, 6},
        {&lastPage, 6, cw, 0},
        {&lastPage, 0, ccw, 6},
        {&lastPage, 6, ccw, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WheelKeyboardNavigator::step(c.from, *c.slots, c.direction), c.expected);
    // With no wedges, or none that can be chosen, the search has to stop after one round and give
    // no slot.
    EXPECT_EQ(WheelKeyboardNavigator::step(std::nullopt, {}, cw), std::nullopt);
    const QList<WheelSlot> empties{WheelSlot::empty(), WheelSlot::empty()};
    EXPECT_EQ(WheelKeyboardNavigator::step(0, empties, ccw), std::nullopt);
}

TEST(WheelBadges, DigitsForItemsZeroForPageTurn)
{
    // Digits belong to the page, not to the whole list. An item in slot i shows i + 1, a page turn
    // shows 0 wherever it stands, and an empty wedge shows nothing.
    const auto firstPage = WheelPaging::slots(formatItems(8), 0);
    const auto lastPage = WheelPaging::slots(formatItems(8), 1);
    const QMap<int, QString> first{{0, "1"}, {1, "2"}, {2, "3"}, {3, "4"}, {4, "5"}, {5, "6"}, {6, "0"}};
    const QMap<int, QString> last{{0, "1"}, {1, "2"}, {6, "0"}};
    EXPECT_EQ(WheelBadges::keys(firstPage), first);
    EXPECT_EQ(WheelBadges::keys(lastPage), last);
    EXPECT_EQ(WheelBadges::slot("0", firstPage), 6);
    EXPECT_EQ(WheelBadges::slot("2", lastPage), 1);
    const auto sixItems = WheelPaging::slots(formatItems(6), 0);
    // With six items there is no slot 6, so the seventh digit finds nothing. Text that is not a
    // badge is answered the same way, so raw key input can be passed in.
    EXPECT_EQ(WheelBadges::slot("7", sixItems), std::nullopt);
    EXPECT_EQ(WheelBadges::slot("", sixItems), std::nullopt);
    EXPECT_EQ(WheelBadges::slot("a", sixItems), std::nullopt);
}

TEST(WheelModel, ShowAndPageNotifyOnlyOnChange)
{
    WheelModel model;
    // The counters show how often the signals fire, which the final values alone would not reveal.
    int ids = 0, hints = 0;
    QObject::connect(&model, &WheelModel::itemsIDChanged, [&] { ++ids; });
    QObject::connect(&model, &WheelModel::hintChanged, [&] { ++hints; });
    const auto items = formatItems(8);
    model.show(items);
    EXPECT_EQ(model.itemsID(), 1);
    model.showPage(1);
    model.show(items);
    EXPECT_EQ(model.itemsID(), 1); // same list: no new generation …
    EXPECT_EQ(model.page(), 0);    // … but back to the first page
    EXPECT_EQ(model.slots().size(), 7);
    auto renamed = items;
    // A changed title is enough to make it a new list, even though the commands are the same.
    renamed[3].title = QStringLiteral("Other");
    model.show(renamed);
    EXPECT_EQ(model.itemsID(), 2);
    EXPECT_EQ(ids, 2);

    model.showPage(9);
    // The model keeps the number it was given, while the slots are those of the last page that
    // exists. Eight items have two pages, so Back says 0 of 2. Code that reads page() must not
    // take it as a valid index.
    EXPECT_EQ(model.page(), 9);
    EXPECT_EQ(model.slots().last(), WheelSlot::back(0, 2));

    model.show(formatItems(3));
    // Three items give three slots. Setting a slot outside them is allowed, and highlighted()
    // checks the range on reading, so callers get no value instead of an access past the end.
    model.setHighlightedSlot(6);
    EXPECT_FALSE(model.highlighted().has_value());
    model.setHighlightedSlot(-1);
    EXPECT_FALSE(model.highlighted().has_value());
    model.setHighlightedSlot(2);
    EXPECT_EQ(model.highlighted(), model.slots()[2]);

    model.setHint(std::nullopt);
    model.setHint(QStringLiteral("Hello"));
    model.setHint(QStringLiteral("Hello"));
    // Three calls, one signal: setting no hint where there is none and setting the same text twice
    // both stay silent.
    EXPECT_EQ(hints, 1);
}

TEST(WheelItems, IdentityIsTheCommand)
{
    const WheelItem a{WheelCommand::convert(OutputFormat::png), QStringLiteral("PNG"), std::nullopt};
    WheelItem b = a;
    b.title = QStringLiteral("Other");
    // Equality covers what is shown as well as the command, so a new title makes a different item.
    // To ask whether two items do the same thing, compare their commands.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.command, b.command);
    WheelItem c = a;
    // A systemImage that is set but holds a null string still differs from one that is not set.
    c.systemImage = QString();
    EXPECT_NE(a, c);
}

TEST(ModifierChord, SettleTapAndRelease)
{
    using namespace ModifierBits;
    const ModifierFlags capsLock = 0x10000;
    // A chord is reported once, after it has been held unchanged for a while: 64 ms are too short
    // and 80 ms are enough. Further updates with the same keys give nothing.
    ModifierChord chord;
    const Instant t0 = 100s;
    for (int ms : {0, 16, 32, 48, 64})
        EXPECT_EQ(chord.update(shift, t0 + std::chrono::milliseconds(ms)), std::nullopt) << ms;
    EXPECT_EQ(chord.update(shift, t0 + 80ms), shift);
    EXPECT_EQ(chord.update(shift, t0 + 96ms), std::nullopt);

    ModifierChord tap;
    EXPECT_EQ(tap.update(shift, t0), std::nullopt);
    // Released before it settled, the chord is reported on release, so a quick tap is not lost.
    EXPECT_EQ(tap.update(0, t0 + 16ms), shift);
    EXPECT_EQ(tap.chord, 0u);

    ModifierChord both;
    EXPECT_EQ(both.update(shift | option, t0), std::nullopt);
    // Letting go of one key early reports the full chord. The Shift that remains is not a chord of
    // its own, however long it is held, until all keys have been up.
    EXPECT_EQ(both.update(shift, t0 + 16ms), shift | option);
    EXPECT_EQ(both.update(shift, t0 + 100ms), std::nullopt);
    EXPECT_EQ(both.update(0, t0 + 150ms), std::nullopt);
    // A new press after the full release is timed afresh: 60 ms are too short, 70 ms settle it.
    EXPECT_EQ(both.update(shift, t0 + 200ms), std::nullopt);
    EXPECT_EQ(both.update(shift, t0 + 260ms), std::nullopt);
    EXPECT_EQ(both.update(shift, t0 + 270ms), shift);

    ModifierChord grow;
    EXPECT_EQ(grow.update(shift, t0), std::nullopt);
    EXPECT_EQ(grow.update(shift, t0 + 70ms), shift);
    // Adding a key starts a new settling time, even after the smaller chord was reported. It is
    // counted from 100 ms, so both keys are reported at 170 ms.
    EXPECT_EQ(grow.update(shift | option, t0 + 100ms), std::nullopt);
    EXPECT_EQ(grow.update(shift | option, t0 + 170ms), shift | option);

    ModifierChord caps;
    // The flag is masked out, so on its own it looks like no key at all, and together with Shift
    // it does not appear in the result.
    for (int ms = 0; ms < 300; ms += 16)
        EXPECT_EQ(caps.update(capsLock, t0 + std::chrono::milliseconds(ms)), std::nullopt);
    ModifierChord capsShift;
    EXPECT_EQ(capsShift.update(capsLock | shift, t0), std::nullopt);
    EXPECT_EQ(capsShift.update(capsLock | shift, t0 + 80ms), shift);
}

TEST(TriggerMatcher, ExactMatchOnly)
{
    using namespace ModifierBits;
    // Flags outside the four named modifiers are ignored, but a further named one, such as Command
    // with Shift, prevents a match. Without that, Shift+Option would also match Convert.
    const TriggerMatcher matcher{{{WheelKind::convert, shift}, {WheelKind::tools, shift | option}}};
    EXPECT_EQ(matcher.wheel(shift), WheelKind::convert);
    EXPECT_EQ(matcher.wheel(shift | option), WheelKind::tools);
    EXPECT_EQ(matcher.wheel(shift | 0x10000), WheelKind::convert);
    EXPECT_EQ(matcher.wheel(option), std::nullopt);
    EXPECT_EQ(matcher.wheel(shift | command), std::nullopt);
    EXPECT_EQ(matcher.wheel(0), std::nullopt);
    // Qt's Alt becomes option and its Meta becomes command, so triggers are compared in the
    // wheel's own bits and not in Qt's.
    EXPECT_EQ(ModifierBits::fromQt(Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier), shift | option | command);
}

TEST(WheelCycle, NextWrapsBothWays)
{
    const QList<WheelKind> both{WheelKind::convert, WheelKind::tools};
    EXPECT_EQ(WheelCycle::next(WheelKind::convert, both, false), WheelKind::tools);
    EXPECT_EQ(WheelCycle::next(WheelKind::tools, both, false), WheelKind::convert);
    // With two wheels both directions end at the same one. The flag makes a difference from three
    // on.
    EXPECT_EQ(WheelCycle::next(WheelKind::convert, both, true), WheelKind::tools);
    EXPECT_EQ(WheelCycle::next(WheelKind::tools, {WheelKind::tools}, false), std::nullopt);
    // No value means there is nothing to switch to: the sole wheel is the one shown, or the one
    // shown is not in the list.
    EXPECT_EQ(WheelCycle::next(WheelKind::convert, {WheelKind::tools, WheelKind::tools}, false), std::nullopt);
}

TEST(KeyboardWheelHint, OpeningTexts)
{
    // The first flag adds the Tab part, the second the options part. With both set the arrows are
    // left out, which keeps the longest text to three parts.
    EXPECT_EQ(KeyboardWheelHint::opening(false, false), QStringLiteral("Arrows choose · Return runs"));
    EXPECT_EQ(KeyboardWheelHint::opening(true, false),
              QStringLiteral("Arrows choose · Return runs · Tab switches wheel"));
    EXPECT_EQ(KeyboardWheelHint::opening(false, true),
              QStringLiteral("Arrows choose · Return runs · Alt+Return for options"));
    EXPECT_EQ(KeyboardWheelHint::opening(true, true),
              QStringLiteral("Return runs · Alt+Return for options · Tab switches wheel"));
}

TEST(ModifierTapTracker, HeldOverKeysNeverTap)
{
    using namespace ModifierBits;
    ModifierTapTracker taps;
    // Set when the wheel opens with keys still down. Each of them is ignored until it has been
    // released.
    taps.heldOver = control | option;
    EXPECT_EQ(taps.flagsChanged(control), std::nullopt);
    EXPECT_EQ(taps.flagsChanged(0), std::nullopt); // releasing the shortcut's keys is no tap
    EXPECT_EQ(taps.flagsChanged(shift), std::nullopt);
    EXPECT_EQ(taps.flagsChanged(shift | option), std::nullopt);
    EXPECT_EQ(taps.flagsChanged(option), std::nullopt);
    // The chord is everything held since the last time no key was down, reported at the moment all
    // are up. Option counts here although it was held over earlier, since it has been released
    // since.
    EXPECT_EQ(taps.flagsChanged(0), shift | option);
    EXPECT_EQ(taps.flagsChanged(shift), std::nullopt);
    // An ordinary key makes the modifiers part of a shortcut, so the release that follows is not a
    // tap.
    taps.keyPressed();
    EXPECT_EQ(taps.flagsChanged(0), std::nullopt);
}
