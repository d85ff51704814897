// The kit's tabbed settings window: the memory of the last pane, the tabs and
// the window that sizes itself to the pane shown.

#include "Foundation/Defaults.h"
#include "ToviKit/ToviPaneMemory.h"
#include "ToviKit/ToviSettingsWindow.h"

#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

// Each window test makes its own fixture, so stored panes and build records do not cross from one
// test to another. The member order matters: defaults is opened on dir's path and memory is given
// defaults, so each must exist before the next and is destroyed after it. The pane builders
// capture the fixture's address, so it must stay in place for as long as a window may call them.
struct Fixture
{
    TempDir dir;
    Defaults defaults{{}, dir.path()};
    ToviPaneMemory memory{ToviPaneMemory::defaultKey, std::nullopt, defaults};
    QStringList built;

    // The four panes share the width 460 and differ in height, except for "general" and "about" at
    // 300, so a switch to "wheels" or "output" shows in the window's height. Calling this builds
    // no view; a pane's name enters built only when its builder runs.
    QList<ToviSettingsPane> panes()
    {
        QList<ToviSettingsPane> list;
        const QList<std::tuple<const char *, const char *, int>> rows = {
            {"general", "General", 300}, {"wheels", "Wheels", 360}, {"output", "Output", 520}, {"about", "About", 300}};
        for (const auto &[id, title, height] : rows) {
            const QString name = QString::fromLatin1(id);
            // The name is captured by value because the loop's variable is gone by the time the
            // window calls the builder.
            list.append({name, QString::fromLatin1(title), "gearshape", QSize(460, height), [this, name] {
                             built.append(name);
                             return static_cast<QWidget *>(new QLabel(name));
                         }});
        }
        return list;
    }
};

// Runs the event loop in slices until the condition holds or ms milliseconds have passed. The
// condition is tested before any event is processed, so one that already holds returns at once. It
// is evaluated again for the result, which counts a change made in the last slice, so it must have
// no side effects.
bool waitFor(const std::function<bool()> &condition, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace

TEST(ToviPaneMemory, RestoresOnlyValidIdsAndKeepsSuitesApart)
{
    TempDir dir;
    Defaults standard({}, dir.path());
    const ToviPaneMemory memory(ToviPaneMemory::defaultKey, std::nullopt, standard);
    const QStringList ids{"general", "wheels"};
    // Nothing is stored yet, so the fallback comes back.
    EXPECT_EQ(memory.restoreIdentifier(ids, "general"), "general");
    memory.saveIdentifier("wheels");
    // The key is spelled out here instead of taken from defaultKey, so a renamed key fails the
    // test rather than silently losing panes already stored.
    EXPECT_EQ(standard.string("tovi.settings.lastPane"), "wheels");
    EXPECT_EQ(memory.restoreIdentifier(ids, "general"), "wheels");
    // Not a string, or not a pane: the fallback.
    standard.setInteger("tovi.settings.lastPane", 3);
    EXPECT_EQ(memory.restoreIdentifier(ids, "general"), "general");
    standard.setString("tovi.settings.lastPane", "removed");
    EXPECT_EQ(memory.restoreIdentifier(ids, "general"), "general");

    // A suite of its own is read anew each time and leaves the standard one alone.
    const ToviPaneMemory suite("pane", QStringLiteral("com.example.suite"), standard);
    suite.saveIdentifier("wheels");
    EXPECT_EQ(suite.restoreIdentifier(ids, "general"), "wheels");
    // This has to come before the empty-suite case below, which writes the same key "pane" into
    // the standard defaults.
    EXPECT_FALSE(standard.contains("pane"));
    // A second Defaults opened on the same directory finds the value, so it was really stored
    // under the suite's name and not just remembered by the object.
    EXPECT_EQ(Defaults("com.example.suite", dir.path()).string("pane"), "wheels");
    // An empty suite name names the standard defaults.
    const ToviPaneMemory empty("pane", QString(), standard);
    empty.saveIdentifier("general");
    EXPECT_EQ(standard.string("pane"), "general");

    // The typed save and restore go through two converters: raw turns a pane into the stored
    // string, and fromRaw turns it back or gives nullopt for a string that names no pane.
    enum class Pane { general, wheels };
    auto raw = [](Pane p) { return p == Pane::general ? QStringLiteral("general") : QStringLiteral("wheels"); };
    auto fromRaw = [](const QString &s) -> std::optional<Pane> {
        if (s == u"general")
            return Pane::general;
        if (s == u"wheels")
            return Pane::wheels;
        return std::nullopt;
    };
    suite.save(Pane::wheels, raw);
    EXPECT_EQ(suite.restore(QList<Pane>{Pane::general, Pane::wheels}, Pane::general, raw, fromRaw), Pane::wheels);
    // The stored "wheels" still converts to a valid Pane, but the list offers only general. Being
    // in the list decides, so the fallback is returned.
    EXPECT_EQ(suite.restore(QList<Pane>{Pane::general}, Pane::general, raw, fromRaw), Pane::general);
}

TEST(ToviSettingsNavigationStyle, Recommended)
{
    using S = ToviSettingsNavigationStyle;
    // The limit lies between 7 and 8 panes when the flag is false; with the flag true, even 3
    // panes get the sidebar.
    EXPECT_EQ(ToviSettingsNavigationStyles::recommended(8, false), S::sidebar);
    EXPECT_EQ(ToviSettingsNavigationStyles::recommended(7, false), S::toolbarTabs);
    EXPECT_EQ(ToviSettingsNavigationStyles::recommended(3, true), S::sidebar);
}

TEST(ToviSettingsWindow, OpensOnTheStoredPaneAndReplacesAStaleOne)
{
    struct Case
    {
        std::optional<QString> stored;
        QString opens;
        int height;
    };
    const Case cases[] = {{std::nullopt, "general", 300}, {"output", "output", 520}, {"removed", "general", 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing)").toStdString());
        Fixture f;
        // The value has to be stored before the controller is constructed, since the opening pane
        // is chosen during construction.
        if (c.stored)
            f.defaults.setString(ToviPaneMemory::defaultKey, *c.stored);
        ToviSettingsWindowController window("Tovi Convert", f.panes(), f.memory);
        EXPECT_EQ(window.tabs()->selectedPaneID(), c.opens);
        // Stored at once, so a stale value does not outlive the build.
        EXPECT_EQ(f.defaults.string(ToviPaneMemory::defaultKey), c.opens);
        EXPECT_EQ(window.window()->size(), ToviSettingsWindowController::windowSize(QSize(460, c.height)));
        // The expected title is derived from the id: "output" gives "O" plus "utput". This works
        // only while the fixture's titles are its ids with a capital first letter.
        EXPECT_EQ(window.window()->windowTitle(), c.opens.left(1).toUpper() + c.opens.mid(1));
        // Every pane's view is built once, with the window.
        EXPECT_EQ(f.built, QStringList({"general", "wheels", "output", "about"}));
    }
}

TEST(ToviSettingsWindow, SwitchingPanesStoresRetitlesAndKeepsTheTopLeftCorner)
{
    Fixture f;
    ToviSettingsWindowController window("Tovi Convert", f.panes(), f.memory);
    QStringList selected;
    // Set after construction, so the opening on "general" is not recorded and the list holds later
    // switches only.
    window.tabs()->onSelect = [&](const QString &id) { selected.append(id); };
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.window()->isVisible(); }));
    window.window()->move(200, 150);
    // The position is read back rather than taken as (200, 150), because the window system may
    // place the window elsewhere.
    const QPoint topLeft = window.window()->pos();

    window.show(QStringLiteral("output"));
    EXPECT_EQ(window.tabs()->selectedPaneID(), "output");
    EXPECT_EQ(f.defaults.string(ToviPaneMemory::defaultKey), "output");
    EXPECT_EQ(window.window()->windowTitle(), "Output");
    const QSize grown = ToviSettingsWindowController::windowSize(QSize(460, 520));
    // The visible window may take several passes of the event loop to reach its size. Its corner
    // is compared only after that.
    ASSERT_TRUE(waitFor([&] { return window.window()->size() == grown; }));
    EXPECT_EQ(window.window()->pos(), topLeft);

    // A click on a tab does the same; an unknown id changes nothing.
    window.tabs()->tabButton(1)->click();
    EXPECT_EQ(window.tabs()->selectedPaneID(), "wheels");
    window.tabs()->select(QStringLiteral("nope"));
    EXPECT_EQ(window.tabs()->selectedPaneID(), "wheels");
    // Two entries show that both show() with an id and a click reach onSelect once, and that
    // "nope" does not reach it.
    EXPECT_EQ(selected, QStringList({"output", "wheels"}));
    ASSERT_TRUE(waitFor([&] {
        return window.window()->size() == ToviSettingsWindowController::windowSize({460, 360});
    }));
    EXPECT_EQ(window.window()->pos(), topLeft);
}

TEST(ToviSettingsWindow, HiddenWindowResizesAtOnceAndOnePaneIsTitledByTheApplication)
{
    Fixture f;
    ToviSettingsWindowController window("Tovi Convert", f.panes(), f.memory);
    // The window has not been shown, so the new size must be there on return, with no wait for
    // events.
    window.tabs()->select(QStringLiteral("output"));
    EXPECT_EQ(window.window()->size(), ToviSettingsWindowController::windowSize(QSize(460, 520)));

    QList<ToviSettingsPane> one = f.panes().mid(0, 1);
    // Constructed with one pane titled "General": the window shows the pane's title…
    ToviSettingsWindowController single("Tovi Convert", one, f.memory);
    EXPECT_EQ(single.window()->windowTitle(), "General");
    // …while the title rule for one pane names the application.
    EXPECT_EQ(ToviSettingsTabsController::windowTitle("Tovi Convert", one.first(), 1, ToviLanguage::en),
              "Tovi Convert Settings");
    EXPECT_EQ(ToviSettingsTabsController::windowTitle("Tovi Convert", one.first(), 1, ToviLanguage::pt),
              "Ajustes do Tovi Convert");
    // The third argument decides the rule: with 1 the title names the application in the given
    // language, with 4 it is the pane's own title.
    EXPECT_EQ(ToviSettingsTabsController::windowTitle("Tovi Convert", one.first(), 4, ToviLanguage::es), "General");
}
