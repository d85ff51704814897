/*
 * Drives a ToastController with no real window and no real time. The fixture's factory hands it a
 * panel that records calls, and ManualScheduler lets timers fire when a test advances it. A toast
 * given to the controller ends up in its model, which holds the content, and on the panel, which
 * is placed, brought forward and made to announce. Hiding takes two steps: the model stops
 * presenting at once, and the panel goes after a fade, so tests must advance the scheduler past
 * both.
 */
#include "Support/ToastController.h"
#include "Foundation/TaskScheduler.h"
#include "Platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

using namespace tovi;
using namespace std::chrono_literals;

namespace {

// Keeps the last value of each setting, counts the moves and collects the announcements in order.
// Visibility changes at once, so any delay a test sees comes from the controller.
class FakeToastPanel final : public ToastPanelPort
{
public:
    bool visible = false;
    QPointF origin;
    bool ignoresMouse = true;
    int moves = 0;
    QStringList announcements;

    bool isVisible() const override { return visible; }
    void moveTo(QPointF topLeft) override
    {
        origin = topLeft;
        ++moves;
    }
    void orderFront() override { visible = true; }
    void orderOut() override { visible = false; }
    void setIgnoresMouse(bool ignores) override { ignoresMouse = ignores; }
    void announce(const QString &text) override { announcements.append(text); }
};

class ToastControllerTest : public testing::Test
{
protected:
    ToastControllerTest()
        : controller(scheduler, platform, [this](ToastModel &) {
            auto made = std::make_unique<FakeToastPanel>();
            // The controller owns the panel. The fixture keeps a plain pointer to look inside,
            // which stays null until the factory has run.
            panel = made.get();
            return made;
        })
    {
        platform.frames = {QRectF(0, 0, 1440, 900)};
        // The part of the screen free for windows runs from y 25 to 825, leaving 75 at the bottom
        // for the dock. Toasts are kept within this area and not within the full frame.
        platform.available = {QRectF(0, 25, 1440, 800)};
    }

    static Toast pill(const QString &title, std::optional<QString> subtitle = std::nullopt)
    {
        return Toast{QStringLiteral("checkmark"), title, subtitle, std::nullopt, QString()};
    }
    static Toast card(double fraction)
    {
        return Toast{QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Converting to PNG"),
                     QStringLiteral("1 of 2"), ToastProgress::determinate(fraction), QString()};
    }

    // The order counts: the controller is built from the scheduler and the platform, so it comes
    // last and is destroyed first. It also comes after panel, whose null would otherwise overwrite
    // a pointer set by the factory during construction.
    ManualScheduler scheduler;
    FakePlatform platform;
    FakeToastPanel *panel = nullptr;
    ToastController controller;
};

TEST_F(ToastControllerTest, SecondShowReplacesInPlaceAndOwnsTheTimer)
{
    controller.show(pill(QStringLiteral("Saved")), 1800ms, QPoint(100, 100));
    // A toast's top left corner lies 14 right of and 14 below the point it is given.
    EXPECT_EQ(panel->origin, QPointF(114, 114));
    scheduler.advance(1s);
    controller.show(pill(QStringLiteral("Saved 2 files")), 3000ms, QPoint(900, 600));
    EXPECT_EQ(panel->origin, QPointF(114, 114)); // stays where it is
    EXPECT_EQ(panel->moves, 1);
    scheduler.advance(1500ms); // the first timer would have fired here
    EXPECT_TRUE(controller.model().isPresented());
    // The clock stands at 2.5 s, past the first timer's end at 1.8 s. The second timer began at 1
    // s and ends at 4 s, so this step to 4.1 s is what ends the toast.
    scheduler.advance(1600ms);
    EXPECT_FALSE(controller.model().isPresented());
    EXPECT_TRUE(panel->visible);
    scheduler.advance(260ms);
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(controller.model().toast()->title, QStringLiteral("Saved 2 files")); // kept for the fade
}

TEST_F(ToastControllerTest, EqualShowRestartsTheTimerAndAnnouncesAgain)
{
    int changes = 0;
    QObject::connect(&controller.model(), &ToastModel::toastChanged, [&] { ++changes; });
    controller.show(pill(QStringLiteral("Saved"), QStringLiteral("a.png")), 1800ms, QPoint(100, 100));
    scheduler.advance(1s);
    controller.show(pill(QStringLiteral("Saved"), QStringLiteral("a.png")), 1800ms, QPoint(100, 100));
    // An equal toast doesn't count as a change of the model, yet showing it again must still be
    // heard and must restart the time: it now ends at 2.8 s, after the 2.5 s reached below.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(panel->announcements, (QStringList{QStringLiteral("Saved, a.png"), QStringLiteral("Saved, a.png")}));
    scheduler.advance(1500ms);
    EXPECT_TRUE(controller.model().isPresented());
}

TEST_F(ToastControllerTest, ProgressCardTurnsIntoAPill)
{
    bool cancelled = false;
    // A card takes the mouse, so that it can be cancelled, and stays until something replaces or
    // hides it.
    controller.present(card(0.2), QPoint(500, 500), [&] { cancelled = true; });
    EXPECT_FALSE(panel->ignoresMouse);
    EXPECT_TRUE(panel->announcements.isEmpty());
    scheduler.advance(10s); // no timer
    EXPECT_TRUE(controller.model().isPresented());
    controller.updateProgress(ToastProgress::determinate(0.6), std::nullopt);
    EXPECT_EQ(controller.model().toast()->progress, ToastProgress::determinate(0.6));
    EXPECT_EQ(controller.model().toast()->subtitle, QStringLiteral("1 of 2")); // kept
    controller.updateProgress(ToastProgress::determinate(0.7), QStringLiteral("2 of 2"));
    EXPECT_EQ(controller.model().toast()->subtitle, QStringLiteral("2 of 2"));
    controller.model().onCancel()();
    EXPECT_TRUE(cancelled);

    controller.show(pill(QStringLiteral("Saved")), 1800ms, QPoint(10, 10));
    EXPECT_TRUE(panel->ignoresMouse);
    // The callback goes with its card, so a pill can't cancel work that belonged to an earlier
    // one.
    EXPECT_FALSE(controller.model().onCancel());
    controller.updateProgress(ToastProgress::determinate(0.9), QStringLiteral("x")); // a pill: nothing
    EXPECT_EQ(controller.model().toast(), pill(QStringLiteral("Saved")));
    scheduler.advance(1900ms);
    EXPECT_FALSE(controller.model().isPresented());
}

TEST_F(ToastControllerTest, PlacementNearThePointer)
{
    // The panel is 360 by 92. For the first point 1430 + 14 is 1444, but the right edge limits x
    // to 1440 - 360 = 1080. For the second 890 + 14 is 904, and the bottom limits y to 825 - 92 =
    // 733.
    struct Case
    {
        QPointF point;
        QPointF origin;
    } cases[] = {
        {{1430, 300}, {1080, 314}},   // right edge on the visible frame's edge
        {{300, 890}, {314, 733}},     // over the dock: bottom edge on the visible bottom
        {{-500, 4000}, {-486, 4014}}, // on no screen: unclamped
    };
    for (const Case &c : cases) {
        // A toast still presented would keep its place, so the earlier one has to go before the
        // next point can count.
        controller.hide();
        scheduler.advance(1s);
        controller.showAt(pill(QStringLiteral("Hi")), c.point, 1800ms);
        EXPECT_EQ(panel->origin, c.origin);
    }
}

TEST_F(ToastControllerTest, ShowDuringTheFadePlacesAnew)
{
    controller.show(pill(QStringLiteral("A")), 1800ms, QPoint(100, 100));
    controller.hide();
    scheduler.advance(100ms);
    controller.show(pill(QStringLiteral("B")), 1800ms, QPoint(600, 400));
    EXPECT_EQ(panel->origin, QPointF(614, 414));
    // By now 400 ms have passed since the hide, more than the fade needs. The panel is still
    // visible, so the new show has called off the pending removal.
    scheduler.advance(300ms);
    EXPECT_TRUE(panel->visible);
}

TEST_F(ToastControllerTest, HideWhenNothingIsShown)
{
    controller.hide();
    scheduler.advance(300ms);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(controller.model().toast().has_value());
}

TEST_F(ToastControllerTest, ShowWithoutAPointUsesThePointer)
{
    platform.pointer = QPointF(200, 300);
    controller.show(pill(QStringLiteral("Hi")), 1800ms);
    EXPECT_EQ(panel->origin, QPointF(214, 314));
    EXPECT_EQ(ToastController::announcement(pill(QStringLiteral("T"), QString())), QStringLiteral("T, "));
}

} // namespace
