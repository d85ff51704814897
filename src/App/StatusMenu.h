#pragma once

#include "Foundation/KeyCombo.h"
#include "ToviKit/ToviKitText.h"

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace tovi {

// The tray item and its menu: "Open Wheel for Selection" with the shortcut beside
// it, then Settings, Check for Updates, About and Quit. The menu is rebuilt each
// time it opens, so it shows the current shortcut, language and update state; the
// icon follows the update state. GUI thread only.
class StatusMenuController : public QObject
{
    Q_OBJECT
public:
    explicit StatusMenuController(std::function<void()> openWheel, QObject *parent = nullptr);
    ~StatusMenuController() override;

    // What the menu reads and does; set before install().
    std::function<std::optional<QString>()> availableVersion;
    std::function<std::optional<KeyCombo>()> shortcut;
    std::function<void()> showSettings;
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    // False where this build has no update feed: the update item then says that the
    // package manager brings updates, and is disabled. Unset means it can check.
    std::function<bool()> canCheckForUpdates;
    std::function<void()> quit;
    // Whether the desktop is dark (the glyph is drawn light then).
    std::function<bool()> darkPanel;

    // Puts the item in the tray (where the desktop has one) with its menu.
    void install();
    void rebuild();
    // Sets the icon for the update state; call again when it changes.
    void followUpdates();

    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }

    // The menu key of a shortcut, shown beside "Open Wheel for Selection": only for
    // shortcuts with a key equivalent (Return, Tab, Space or a one-character key).
    static QKeySequence keySequence(const std::optional<KeyCombo> &shortcut);
    // Fills `menu` (emptied first).
    static void makeMenu(QMenu &menu, const std::optional<QString> &availableVersion,
                         const std::optional<KeyCombo> &shortcut, StatusMenuController *target, ToviLanguage language,
                         bool canCheckForUpdates = true);
    // The update item's title and explanation in a build without an update feed.
    static QString packageManagerTitle();
    static QString packageManagerReason();

private:
    std::function<void()> m_openWheel;
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
};

} // namespace tovi
