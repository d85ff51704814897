#pragma once

// What the Settings panes need of the running application, behind small
// interfaces: the application fills them in at launch; tests use fakes.

#include "Foundation/KeyCombo.h"
#include "ToviKit/ToviFamily.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tovi {

class Defaults;
class LoginItem;
class Preferences;

// The live global shortcut: the application's one registration.
class ShortcutRegistrar
{
public:
    virtual ~ShortcutRegistrar() = default;
    // Replaces the registration. None: the shortcut is off, nothing is
    // registered, true. False when the combination holds none of Control,
    // Alt and Super, or another program holds it.
    virtual bool registerShortcut(const std::optional<KeyCombo> &combo) = 0;
    // Removes the registration, if any.
    virtual void unregisterShortcut() = 0;
};

// The application's updates, as the About pane sees them.
class UpdateService
{
public:
    virtual ~UpdateService() = default;
    virtual bool canCheckForUpdates() const = 0;
    // Brings the application forward and checks.
    virtual void checkForUpdates() = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual bool automaticallyDownloads() const = 0;
    virtual void setAutomaticallyDownloads(bool on) = 0;
};

// The "open the wheel" actions of the desktop's file managers.
class FileManagerActions
{
public:
    struct Entry
    {
        QString id;   // "nautilus", "nemo", "thunar", "dolphin"
        QString name; // as shown: "Files (Nautilus)"
        bool installed = false;
    };
    virtual ~FileManagerActions() = default;
    // The file managers an action can be installed for, in order.
    virtual QList<Entry> entries() const = 0;
    // Installs or removes one; false when that failed (nothing changed).
    virtual bool setInstalled(const QString &id, bool installed) = 0;
};

struct SettingsServices
{
    Preferences *preferences = nullptr;
    // The kit's settings (appearance, mascot, last pane).
    Defaults *defaults = nullptr;
    ShortcutRegistrar *shortcut = nullptr;
    UpdateService *updates = nullptr;
    FileManagerActions *fileManagerActions = nullptr;
    LoginItem *loginItem = nullptr;
    // Forgets that the introduction was shown and opens the tour from its start.
    std::function<void()> reviewIntroduction;
    // The application's icon on the About page.
    QIcon appIcon;
    // The sibling applications installed here.
    std::function<QList<ToviFamilySibling>()> siblings;

    // The standard objects of a running application; hooks the application
    // provides are left empty (and do nothing) until it sets them.
    static SettingsServices standard();
    // This application's icon (compiled in).
    static QIcon applicationIcon();
};

} // namespace tovi
