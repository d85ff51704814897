/*
 * Lets the settings panes and the conversion window run against services a test can steer and read
 * back. ServicesFixture joins three recording fakes with real Defaults, Preferences and LoginItem
 * objects that work in a temporary folder. Its services() hands out pointers to those members, so
 * the fixture has to outlive every pane built from them. Work that arrives through the event loop
 * is awaited with waitFor.
 */
#pragma once

#include "Foundation/Defaults.h"
#include "Foundation/Preferences.h"
#include "Platform/LoginItem.h"
#include "Settings/SettingsServices.h"

#include "support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>

namespace tovi::test {

// Records what the panes ask of the global shortcut.
struct FakeRegistrar : ShortcutRegistrar
{
    QStringList calls;
    // Combinations another program holds.
    QList<KeyCombo> taken;
    std::optional<KeyCombo> live;

    bool registerShortcut(const std::optional<KeyCombo> &combo) override
    {
        calls.append(combo ? "register " + combo->displayString() : QStringLiteral("register none"));
        // The old shortcut goes before the new one is judged, so a refused combination leaves
        // nothing live.
        live.reset();
        if (!combo)
            return true;
        // Refused without a modifier from the mask, or when the test has listed the combination as
        // taken.
        if ((combo->modifierFlags & TriggerKeys::shortcutMask) == 0 || taken.contains(*combo))
            return false;
        live = combo;
        return true;
    }
    void unregisterShortcut() override
    {
        calls.append("unregister");
        live.reset();
    }
};

struct FakeUpdates : UpdateService
{
    bool canCheck = false;
    bool checks = true;
    bool downloads = false;
    int checkCalls = 0;
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checkCalls; }
    bool automaticallyChecks() const override { return checks; }
    void setAutomaticallyChecks(bool on) override { checks = on; }
    bool automaticallyDownloads() const override { return downloads; }
    void setAutomaticallyDownloads(bool on) override { downloads = on; }
};

struct FakeFileManagers : FileManagerActions
{
    QList<Entry> list{{"nautilus", "Files (Nautilus)", false}, {"dolphin", "Dolphin", true}};
    QStringList refused;
    QList<Entry> entries() const override { return list; }
    bool setInstalled(const QString &id, bool installed) override
    {
        // A refusal leaves the entry as it was, so a pane can be checked against the unchanged
        // state.
        if (refused.contains(id))
            return false;
        for (Entry &e : list) {
            if (e.id == id)
                e.installed = installed;
        }
        return true;
    }
};

// Services over a temporary folder: nothing touches the user's settings.
struct ServicesFixture
{
    // Declared first because Defaults and LoginItem are built from its path; members are destroyed
    // in reverse, so the folder also goes last.
    TempDir dir;
    Defaults defaults{{}, dir.path()};
    Preferences preferences{defaults};
    FakeRegistrar registrar;
    FakeUpdates updates;
    FakeFileManagers fileManagers;
    LoginItem loginItem{"com.orvane.tovi.convert", dir.path() + "/autostart", "/usr/bin/toviconvert"};
    int reviews = 0;

    SettingsServices services()
    {
        SettingsServices s;
        s.preferences = &preferences;
        s.defaults = &defaults;
        s.shortcut = &registrar;
        s.updates = &updates;
        s.fileManagerActions = &fileManagers;
        s.loginItem = &loginItem;
        s.reviewIntroduction = [this] { ++reviews; };
        s.siblings = [] { return QList<ToviFamilySibling>(); };
        return s;
    }
};

inline bool waitFor(const std::function<bool()> &condition, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock and again after the loop, so success in the last
    // pass still counts.
    while (!condition() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace tovi::test
