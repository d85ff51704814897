// The family's tail of a tray menu.

#include "ToviKit/ToviStatusMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

// Flattens a menu into one list, with a dash for each separator, so a single comparison checks
// texts, order and separator positions together.
QStringList titles(const QMenu &menu)
{
    QStringList list;
    for (const QAction *a : menu.actions())
        list.append(a->isSeparator() ? QStringLiteral("—") : a->text());
    return list;
}

} // namespace

TEST(ToviStatusMenu, TailOnEmptyAndFilledMenus)
{
    QObject target;
    int settings = 0, updates = 0, about = 0;
    // The members are given in the order target, settings, updates, about, quit. An empty updates
    // function leaves its item out of the menu, while an empty quit function keeps the item and
    // makes it end the application.
    const ToviStatusMenuActions withUpdates{&target, [&] { ++settings; }, [&] { ++updates; }, [&] { ++about; }, {}};
    const ToviStatusMenuActions withoutUpdates{&target, [&] { ++settings; }, {}, [&] { ++about; }, {}};
    struct Case
    {
        QStringList before;
        bool endsWithSeparator;
        bool updates;
        QStringList expected;
    };
    const Case cases[] = {
        {{}, false, true, {"Settings…", "Check for Updates…", "About Tovi Convert", "—", "Quit Tovi Convert"}},
        {{}, false, false, {"Settings…", "About Tovi Convert", "—", "Quit Tovi Convert"}},
        {{"Open Wheel for Selection"},
         false,
         true,
         {"Open Wheel for Selection", "—", "Settings…", "Check for Updates…", "About Tovi Convert", "—",
          "Quit Tovi Convert"}},
        // A menu ending with a separator gets no second one.
        {{"Open Wheel for Selection"},
         true,
         false,
         {"Open Wheel for Selection", "—", "Settings…", "About Tovi Convert", "—", "Quit Tovi Convert"}},
    };
    for (const Case &c : cases) {
        QMenu menu;
        // The object name lies outside the "tovi.menu." prefix, so tailOrder below must skip this
        // item although titles lists it.
        for (const QString &t : c.before)
            menu.addAction(t)->setObjectName("convert.menu.openWheel");
        if (c.endsWithSeparator)
            menu.addSeparator();
        const ToviStatusMenuTail tail = ToviStatusMenu::appendFamilyTail(
            &menu, "Tovi Convert", c.updates ? withUpdates : withoutUpdates, ToviLanguage::en);
        EXPECT_EQ(titles(menu), c.expected);
        // Without an updates function the tail's pointer is null, which is why it is tested before
        // being triggered below.
        EXPECT_EQ(tail.checkForUpdates != nullptr, c.updates);
        QStringList order{ToviStatusMenu::Identifier::settings};
        if (c.updates)
            order.append(ToviStatusMenu::Identifier::checkForUpdates);
        order += QStringList{ToviStatusMenu::Identifier::about, ToviStatusMenu::Identifier::quit};
        EXPECT_EQ(ToviStatusMenu::tailOrder(&menu), order);
        EXPECT_EQ(tail.settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        EXPECT_EQ(tail.quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        // Quit is left out of these triggers: it has no function of its own here and would act on
        // the test's application.
        tail.settings->trigger();
        tail.about->trigger();
        if (tail.checkForUpdates)
            tail.checkForUpdates->trigger();
    }
    // The counters run across all cases. Each of the four triggers Settings and About once, and
    // two of them pass withUpdates, hence 4, 4 and 2.
    EXPECT_EQ(settings, 4);
    EXPECT_EQ(about, 4);
    EXPECT_EQ(updates, 2);
}

TEST(ToviStatusMenu, SpanishTitlesAndForeignIdentifiers)
{
    QMenu menu;
    menu.addAction("Mine")->setObjectName("convert.menu.openWheel");
    menu.addAction("Kit-like")->setObjectName("tovi.menu.extra");
    // With no object name at all, this item is also absent from tailOrder.
    menu.addAction("Plain");
    const ToviStatusMenuTail tail =
        ToviStatusMenu::appendFamilyTail(&menu, "Tovi Convert", {nullptr, [] {}, [] {}, [] {}, {}}, ToviLanguage::es);
    EXPECT_EQ(tail.settings->text(), "Ajustes…");
    EXPECT_EQ(tail.checkForUpdates->text(), "Buscar actualizaciones…");
    EXPECT_EQ(tail.about->text(), "Acerca de Tovi Convert");
    EXPECT_EQ(tail.quit->text(), "Salir de Tovi Convert");
    // Only the prefix is compared: another "tovi.menu." item is listed too.
    EXPECT_EQ(ToviStatusMenu::tailOrder(&menu),
              QStringList({"tovi.menu.extra", "tovi.menu.settings", "tovi.menu.checkForUpdates", "tovi.menu.about",
                           "tovi.menu.quit"}));
}

TEST(ToviStatusMenu, QuitWithoutItsOwnActionEndsTheApplication)
{
    QMenu menu;
    // Both Settings and About set this flag, so it would show if Quit were wired to either of
    // them.
    bool targetCalled = false;
    QObject target;
    const ToviStatusMenuTail tail = ToviStatusMenu::appendFamilyTail(
        &menu, "Tovi Convert", {&target, [&] { targetCalled = true; }, {}, [&] { targetCalled = true; }, {}},
        ToviLanguage::en);
    int exitCode = -1;
    // The trigger waits for the event loop, because a quit requested before exec() has started
    // would have no effect and exec() would keep running.
    QTimer::singleShot(0, [&] { tail.quit->trigger(); });
    // The quit is queued: the event loop ends through it.
    QTimer guard;
    guard.setSingleShot(true);
    // If Quit fails to end the loop, this does so after five seconds with code 7. The check for 0
    // then fails instead of the test hanging.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(5000);
    exitCode = QCoreApplication::exec();
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(targetCalled);

    // With its own action, Quit calls it instead.
    QMenu mine;
    bool quit = false;
    const ToviStatusMenuTail own = ToviStatusMenu::appendFamilyTail(
        &mine, "Tovi Convert", {&target, [] {}, {}, [] {}, [&] { quit = true; }}, ToviLanguage::en);
    // No event loop runs here, so Quit's own function has to be called directly within trigger().
    own.quit->trigger();
    EXPECT_TRUE(quit);
}
