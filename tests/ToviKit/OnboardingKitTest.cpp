// The onboarding kit: the pill button, the step dots, the completion flag,
// the panel and the permission row.

#include "Foundation/Defaults.h"
#include "ToviKit/ToviOnboarding.h"
#include "ToviKit/ToviOnboardingState.h"
#include "ToviKit/ToviPill.h"
#include "ToviKit/ToviTheme.h"

#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

// Runs the event loop until the condition holds or the time is up. The condition is called
// repeatedly and once more for the result, so it must bear repeating, and a change made by the
// last round of events still counts.
bool waitFor(const std::function<bool()> &condition, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Draws the widget into an image at 1x, so a widget coordinate is also a pixel coordinate. The
// widget needs a non-empty size, and the point, rounded to whole pixels, must lie inside it.
QColor pixelAt(QWidget &w, QPointF at)
{
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img);
    return img.pixelColor(at.toPoint());
}

} // namespace

TEST(ToviStepDots, DotsAndLabel)
{
    struct Case
    {
        int count, current;
        int dots;
        int filled; // index of the white dot, -1 for none
        const char *label;
    };
    // The label is current + 1 over count, without clamping: count 3 with current 5 reads "6/3"
    // and fills no dot. A negative count draws no dots yet still shows in the label.
    const Case cases[] = {
        {4, 1, 4, 1, "2/4"}, {0, 0, 0, -1, "1/0"}, {-3, 0, 0, -1, "1/-3"}, {3, 5, 3, -1, "6/3"}, {3, -1, 3, -1, "0/3"},
    };
    for (const Case &c : cases) {
        ToviStepDots dots(c.count, c.current);
        // The minimum of 1 by 6 keeps the widget from being empty when there are no dots.
        dots.resize(dots.sizeHint().expandedTo(QSize(1, 6)));
        EXPECT_EQ(dots.dotCentres().size(), c.dots);
        EXPECT_EQ(dots.accessibleName(), c.label);
        for (int i = 0; i < c.dots; ++i) {
            const QColor colour = pixelAt(dots, dots.dotCentres()[i]);
            // rgb() leaves alpha out, so only the three colour channels are compared.
            EXPECT_EQ(colour.rgb(), (i == c.filled ? ToviTheme::textPrimary() : ToviTheme::surfaceRaised()).rgb())
                << c.count << "/" << c.current << " dot " << i;
        }
    }
    EXPECT_EQ(ToviStepDots(4, 0).sizeHint(), QSize(42, 6));
}

TEST(ToviPillButton, KeysAndCapsuleHitArea)
{
    QWidget window;
    // Adding the buttons to this layout makes them children of the window, which deletes them.
    auto *layout = new QVBoxLayout(&window);
    int primary = 0, secondary = 0;
    auto *go = new ToviPillButton("Get Started", true, [&] { ++primary; });
    auto *skip = new ToviPillButton("Skip", false, [&] { ++secondary; });
    layout->addWidget(go);
    layout->addWidget(skip);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitFor([&] { return window.isVisible() && QApplication::activeWindow() == &window; }));
    EXPECT_EQ(go->size(), QSize(160, 38));

    // The key goes to the window and not to a button: Return runs the primary action and Escape
    // the other one.
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return primary == 1; }));
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return secondary == 1; }));
    // Still 1, so Escape did not reach the primary button as well.
    EXPECT_EQ(primary, 1);

    // A click in the frame's corner, outside the capsule, does nothing.
    QTest::mouseClick(go, Qt::LeftButton, {}, QPoint(1, 1));
    // The button is 160 by 38, so its end caps have a radius of 19. The point (1, 1) is about 25
    // from the cap's centre at (19, 19), while (80, 19) is the middle. One press of Return and
    // this click make 2.
    QTest::mouseClick(go, Qt::LeftButton, {}, QPoint(80, 19));
    EXPECT_EQ(primary, 2);

    // The fills: the accent deepened so its white title reads at 4.5:1 for the
    // primary, the surface for the other.
    EXPECT_EQ(pixelAt(*go, {20, 19}).rgb(), ToviTheme::accentFill().rgb());
    EXPECT_EQ(pixelAt(*skip, {20, 19}).rgb(), ToviTheme::surface().rgb());
}

TEST(ToviOnboardingState, FlagInTheStandardDefaultsOrASuite)
{
    TempDir dir;
    // Defaults in a temporary directory start empty and leave the user's own settings alone. The
    // directory is declared first so that it outlives them.
    Defaults standard({}, dir.path());
    // The object can be const because the flag is kept in the defaults and not in the object.
    const ToviOnboardingState state("onboarded", std::nullopt, standard);
    EXPECT_FALSE(state.isCompleted());
    EXPECT_TRUE(state.shouldShow());
    state.markCompleted();
    EXPECT_TRUE(state.isCompleted());
    EXPECT_FALSE(state.shouldShow());

    // The same key in a suite is another flag.
    const ToviOnboardingState suite("onboarded", QStringLiteral("com.example.other"), standard);
    EXPECT_FALSE(suite.isCompleted());
    suite.markCompleted();
    state.reset();
    EXPECT_FALSE(state.isCompleted());
    EXPECT_TRUE(suite.isCompleted());
    // Resetting removes the key instead of storing false.
    EXPECT_FALSE(standard.contains("onboarded"));

    // Something other than a Boolean reads as not completed.
    standard.setString("onboarded", "yes");
    EXPECT_FALSE(state.isCompleted());
}

TEST(ToviOnboardingPanel, HangsFromTheTopAndReplacesItself)
{
    // Centred across the screen and flush with its top: (1512 - 480) / 2 = 516. On the second
    // screen the offset is added, 1920 + (1280 - 480) / 2 = 2320, and y is that screen's top, 40.
    EXPECT_EQ(ToviOnboardingPanelController::origin(QSize(480, 300), QRect(0, 0, 1512, 982)), QPoint(516, 0));
    EXPECT_EQ(ToviOnboardingPanelController::origin(QSize(480, 300), QRect(1920, 40, 1280, 800)), QPoint(2320, 40));

    ToviOnboardingPanelController controller;
    EXPECT_FALSE(controller.isVisible());
    controller.show(QSize(480, 300), [] { return new QLabel("one"); });
    // The QPointer turns null when the widget is destroyed, which lets the wait below see the old
    // panel go.
    QPointer<QWidget> first = controller.panel();
    ASSERT_TRUE(waitFor([&] { return controller.isVisible(); }));
    controller.show(QSize(400, 200), [] { return new QLabel("two"); });
    ASSERT_TRUE(waitFor([&] {
        // Processing events outside a running event loop does not deliver deferred deletions, so
        // they are sent explicitly. Without this the wait would run out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return first.isNull();
    }));
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(controller.panel()->size(), QSize(400, 200));
    EXPECT_EQ(controller.panel()->pos().y(), ToviOnboardingPanelController::preferredScreen()->geometry().top());
    controller.close();
    EXPECT_FALSE(controller.isVisible());
    // Closing again with no panel open must be harmless.
    controller.close();
}

TEST(ToviPermissionRow, GrantedAndNot)
{
    int grants = 0;
    ToviPermissionRow granted("Accessibility", "Lets the wheel see your drags.", true, ToviLanguage::en,
                              [&] { ++grants; });
    EXPECT_EQ(granted.button()->text(), "Granted");
    EXPECT_FALSE(granted.button()->isEnabled());
    EXPECT_EQ(granted.property("accessibleValue").toString(), "Granted");
    // Qt ignores click() on a disabled button, so the callback must not run.
    granted.button()->click();
    EXPECT_EQ(grants, 0);

    ToviPermissionRow missing("Accessibility", "Lets the wheel see your drags.", false, ToviLanguage::pt,
                              [&] { ++grants; });
    EXPECT_EQ(missing.button()->text(), "Configurar");
    EXPECT_TRUE(missing.button()->isEnabled());
    // The accessible value is left empty here and does not spell out the missing state.
    EXPECT_EQ(missing.property("accessibleValue").toString(), "");
    missing.button()->click();
    EXPECT_EQ(grants, 1);

    // A long detail stays on one line: first smaller, then cut.
    ToviPermissionRow longOne("Title",
                              "A detail line that is much longer than the row has room for, by any measure at all.",
                              false, ToviLanguage::en, {});
    // The detail is fitted to the row's real width, so the row is sized, shown and laid out before
    // the text is read.
    longOne.resize(320, 44);
    longOne.show();
    ASSERT_TRUE(waitFor([&] { return longOne.isVisible(); }));
    QApplication::processEvents();
    EXPECT_TRUE(longOne.detailLabel()->text().endsWith(QChar(0x2026)));
    const QFont base = ToviTheme::Font::rowDetail();
    const QFont shown = longOne.detailLabel()->font();
    EXPECT_LT(shown.pixelSize(), base.pixelSize());
    // Shrinking stops at 85 percent: a base of 12 pixels would allow 10.2, so 11 is the smallest
    // whole size. Only then is the text cut.
    EXPECT_GE(shown.pixelSize(), 0.85 * base.pixelSize());
}
