#pragma once

// What the running application gives the Settings panes: its one global shortcut
// and the file managers' actions.

#include "Settings/SettingsServices.h"

#include <QString>

namespace tovi {

class GlobalHotKey;

// The Settings panes' view of the application's global shortcut.
class HotKeyRegistrar final : public ShortcutRegistrar
{
public:
    explicit HotKeyRegistrar(GlobalHotKey &hotKey)
        : m_hotKey(hotKey)
    {}
    bool registerShortcut(const std::optional<KeyCombo> &combo) override;
    void unregisterShortcut() override;

private:
    GlobalHotKey &m_hotKey;
};

// The "open the wheel" actions of Nautilus, Nemo, Thunar and Dolphin, which run
// `program --wheel FILE…`.
class InstalledFileManagerActions final : public FileManagerActions
{
public:
    // `program`: the absolute path of toviconvert.
    explicit InstalledFileManagerActions(QString program)
        : m_program(std::move(program))
    {}
    QList<Entry> entries() const override;
    bool setInstalled(const QString &id, bool installed) override;
    // The reason the last change failed; empty after a success.
    const QString &lastProblem() const { return m_lastProblem; }

private:
    QString m_program;
    QString m_lastProblem;
};

} // namespace tovi
