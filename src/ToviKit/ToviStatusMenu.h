#pragma once

// The family's ending of a tray menu: Settings, optionally Check for Updates,
// About, a separator and Quit, worded in the kit's language. Each item
// carries a fixed identifier (its object name) so the tail can be found again.

#include "ToviKit/ToviKitText.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;
class QObject;

namespace tovi {

// Where the tail's items send their actions. The handlers run in the
// context of `target` (not after it is gone); without `checkForUpdates` the
// item is left out; without `quit` Quit ends the application.
struct ToviStatusMenuActions
{
    QObject *target = nullptr;
    std::function<void()> settings;
    std::function<void()> checkForUpdates;
    std::function<void()> about;
    std::function<void()> quit;
};

// The items one call appended, separators aside.
struct ToviStatusMenuTail
{
    QAction *settings = nullptr;
    QAction *checkForUpdates = nullptr; // null when left out
    QAction *about = nullptr;
    QAction *quit = nullptr;
};

namespace ToviStatusMenu {

namespace Identifier {
inline const QString settings = QStringLiteral("tovi.menu.settings");
inline const QString checkForUpdates = QStringLiteral("tovi.menu.checkForUpdates");
inline const QString about = QStringLiteral("tovi.menu.about");
inline const QString quit = QStringLiteral("tovi.menu.quit");
inline const QString prefix = QStringLiteral("tovi.menu.");
} // namespace Identifier

// Appends the tail: a separator first unless the menu is empty or already
// ends with one. Only appends: a caller that rebuilds clears the menu first.
ToviStatusMenuTail appendFamilyTail(QMenu *menu, const QString &appName, const ToviStatusMenuActions &actions,
                                    ToviLanguage language);

// The identifiers of the menu's items that begin with "tovi.menu.", in order.
QStringList tailOrder(const QMenu *menu);

} // namespace ToviStatusMenu

} // namespace tovi
