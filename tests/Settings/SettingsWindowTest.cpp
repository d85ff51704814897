// The application's settings window: its four panes, their sizes, the pane
// shown last, and bringing the window forward.

#include "FakeServices.h"

#include "Settings/SettingsWindowController.h"
#include "ToviKit/ToviPaneMemory.h"
#include "ToviKit/ToviSettingsWindow.h"

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

// The order of SettingsTabs::all matters beyond this test: the panes are built in the same order,
// and other tests use a tab's number as an index into them, such as 2 for Output and 3 for About.
TEST(SettingsWindow, Tabs)
{
    QStringList ids, symbols;
    for (SettingsTab tab : SettingsTabs::all) {
        ids.append(SettingsTabs::paneID(tab));
        symbols.append(SettingsTabs::systemImage(tab));
        EXPECT_EQ(SettingsTabs::fromPaneID(SettingsTabs::paneID(tab)), tab);
    }
    EXPECT_EQ(ids, QStringList({"general", "wheels", "output", "about"}));
    EXPECT_EQ(symbols, QStringList({"gearshape", "chart.pie", "slider.horizontal.3", "info.circle"}));
    EXPECT_EQ(SettingsTabs::title(SettingsTab::output), "Output");
    // Pane names are matched with their case. A name that fits none gives an empty result and not
    // a default tab.
    EXPECT_FALSE(SettingsTabs::fromPaneID("General"));
    EXPECT_EQ(SettingsTabs::extraHeight(SettingsTab::wheels), 20);
    EXPECT_EQ(SettingsTabs::extraHeight(SettingsTab::output), 44);
    EXPECT_EQ(SettingsTabs::extraHeight(SettingsTab::about), 0);
}

TEST(SettingsWindow, PaneSizes)
{
    // Measured height + 32 + the tab's extra, rounded up, within 120 … 720.
    EXPECT_EQ(SettingsWindowController::contentSize(300.2, 20), QSize(460, 353));
    EXPECT_EQ(SettingsWindowController::contentSize(2000, 0), QSize(460, 720));
    EXPECT_EQ(SettingsWindowController::contentSize(10, 0), QSize(460, 120));

    // A pane's content is measured 428 wide: wrapped text grows its height.
    auto column = [](const QString &text) {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        // Without margins the measured height is the label's own, so the two measurements differ
        // by the wrapped text alone.
        l->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(text);
        label->setWordWrap(true);
        l->addWidget(label);
        return w;
    };
    const double one = SettingsWindowController::measure(column("Short"));
    // Thirty repeats make 840 characters, far more than four lines hold at this width. A
    // measurement that ignored the width would give one line for both texts.
    const double many = SettingsWindowController::measure(column(QString("A long sentence that wraps. ").repeated(30)));
    EXPECT_GT(many, 4 * one);

    ServicesFixture f;
    const QList<ToviSettingsPane> panes = SettingsWindowController::makePanes(f.services());
    ASSERT_EQ(panes.size(), 4);
    for (const ToviSettingsPane &pane : panes) {
        EXPECT_EQ(pane.contentSize.width(), 460) << pane.id.toStdString();
        EXPECT_GE(pane.contentSize.height(), 120) << pane.id.toStdString();
        EXPECT_LE(pane.contentSize.height(), 720) << pane.id.toStdString();
    }
    // The Output pane holds the most rows.
    EXPECT_GT(panes[2].contentSize.height(), panes[0].contentSize.height());
}

TEST(SettingsWindow, ReopensOnThePaneShownLastAndSwitches)
{
    ServicesFixture f;
    // Written before the controller exists, as if an earlier run had left it. The show without a
    // tab further down has to pick it up.
    f.defaults.setString(ToviPaneMemory::defaultKey, "output");
    SettingsWindowController settings(f.services());
    settings.isApplicationActive = [] { return true; };
    // The window is made by the first show, so callers must expect null before that.
    EXPECT_EQ(settings.window(), nullptr);
    settings.show();
    ASSERT_NE(settings.window(), nullptr);
    EXPECT_EQ(settings.controller()->tabs()->selectedPaneID(), "output");
    EXPECT_EQ(settings.window()->windowTitle(), "Output");
    const QList<ToviSettingsPane> &panes = settings.controller()->tabs()->panes();
    EXPECT_EQ(settings.window()->size(), ToviSettingsWindowController::windowSize(panes[2].contentSize));
    ASSERT_TRUE(waitFor([&] { return settings.window()->isVisible(); }));
    ASSERT_NE(qobject_cast<QWidget *>(settings.paneContent(SettingsTab::output)), nullptr);

    // A known place away from the default. The switch to About changes the window's size, and this
    // shows that the top left corner stays put meanwhile.
    settings.window()->move(120, 90);
    settings.show(SettingsTab::about);
    EXPECT_EQ(settings.controller()->tabs()->selectedPaneID(), "about");
    EXPECT_EQ(f.defaults.string(ToviPaneMemory::defaultKey), "about");
    // The first show has the final size at once, but switching panes in an open window may take a
    // while to reach it, so this waits. About is the fourth pane, index 3.
    ASSERT_TRUE(waitFor(
        [&] { return settings.window()->size() == ToviSettingsWindowController::windowSize(panes[3].contentSize); }));
    EXPECT_EQ(settings.window()->pos(), QPoint(120, 90));

    // Closed, then shown without a tab: the same window on the same pane.
    QWidget *window = settings.window();
    // Closing hides the window without destroying it. The pointer comparison below relies on that,
    // and so does the pane still being selected.
    window->close();
    settings.show();
    EXPECT_EQ(settings.window(), window);
    EXPECT_EQ(settings.controller()->tabs()->selectedPaneID(), "about");
}

TEST(SettingsWindow, WaitsForActivationOnceForASecond)
{
    ServicesFixture f;
    SettingsWindowController settings(f.services());
    // Stays false for the whole test, so no wait below can end because the application was found
    // active.
    settings.isApplicationActive = [] { return false; };
    settings.show();
    EXPECT_TRUE(settings.isWaitingForActivation());
    // A second show replaces the wait; there is still one.
    settings.show(SettingsTab::wheels);
    EXPECT_TRUE(settings.isWaitingForActivation());
    // The application becoming active ends the wait.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // The answer above is still false, so the emitted signal alone ended the wait.
    EXPECT_FALSE(settings.isWaitingForActivation());
    // Without it, the wait ends by itself.
    settings.show();
    EXPECT_TRUE(settings.isWaitingForActivation());
    // The limit of 5000 is generous on purpose: waitFor returns as soon as the wait has ended, and
    // a slow machine doesn't fail the test.
    ASSERT_TRUE(waitFor([&] { return !settings.isWaitingForActivation(); }, 5000));
}
