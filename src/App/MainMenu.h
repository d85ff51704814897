#pragma once

#include <QList>

#include <functional>

class QMenu;
class QObject;

namespace tovi {

// The application's menus, built in code. The tray application shows no menu bar,
// so the menus are never displayed; their shortcuts act whenever one of the
// application's windows is active: Ctrl+, opens Settings, Ctrl+Q quits and Ctrl+W
// closes the active window. The editing shortcuts (undo, redo, cut, copy, paste,
// select all) are left to the focused field, which handles them itself.
namespace MainMenu {

struct Actions
{
    std::function<void()> openSettings;
    std::function<void()> quit;
};

// The application menu and the Edit menu, in that order, owned by `owner`; their
// shortcuts are watched by a filter on the application until `owner` goes away.
QList<QMenu *> make(QObject *owner, const Actions &actions);

} // namespace MainMenu
} // namespace tovi
