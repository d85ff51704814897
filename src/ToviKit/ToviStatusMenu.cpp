/*
 * Builds the closing items of a tray menu and finds them again later by object name. One helper
 * creates each action with the menu as its parent, so the menu owns it, and the order of the
 * helper calls is the order on screen. The pointers handed back are therefore borrowed: they
 * dangle once the menu is cleared or deleted.
 */
#include "ToviKit/ToviStatusMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

namespace tovi {

namespace {

QAction *addItem(QMenu *menu, const QString &title, const QString &identifier, const QKeySequence &shortcut,
                 QObject *target, const std::function<void()> &handler)
{
    auto *action = new QAction(title, menu);
    action->setObjectName(identifier);
    action->setShortcut(shortcut);
    // A tray menu is not a window of its own: the key equivalents are shown,
    // and work while the menu is open.
    action->setShortcutVisibleInContextMenu(!shortcut.isEmpty());
    if (handler) {
        // Without a target the menu is the context, so the connection lasts as long as the menu
        // does.
        QObject *context = target ? target : menu;
        QObject::connect(action, &QAction::triggered, context, [handler] { handler(); });
    }
    menu->addAction(action);
    return action;
}

} // namespace

ToviStatusMenuTail ToviStatusMenu::appendFamilyTail(QMenu *menu, const QString &appName,
                                                    const ToviStatusMenuActions &actions, ToviLanguage language)
{
    ToviStatusMenuTail tail;
    if (!menu)
        return tail;
    const QList<QAction *> existing = menu->actions();
    if (!existing.isEmpty() && !existing.last()->isSeparator())
        menu->addSeparator();

    tail.settings = addItem(menu, ToviKitStrings::text(ToviKitText::settings, language), Identifier::settings,
                            QKeySequence(Qt::CTRL | Qt::Key_Comma), actions.target, actions.settings);
    if (actions.checkForUpdates) {
        tail.checkForUpdates = addItem(menu, ToviKitStrings::text(ToviKitText::checkForUpdates, language),
                                       Identifier::checkForUpdates, {}, actions.target, actions.checkForUpdates);
    }
    tail.about = addItem(menu, ToviKitStrings::text(ToviKitText::about, {appName}, language), Identifier::about, {},
                         actions.target, actions.about);
    menu->addSeparator();
    const QString quitTitle = ToviKitStrings::text(ToviKitText::quit, {appName}, language);
    const QKeySequence quitKey(Qt::CTRL | Qt::Key_Q);
    if (actions.quit) {
        tail.quit = addItem(menu, quitTitle, Identifier::quit, quitKey, actions.target, actions.quit);
    } else {
        // The empty handler makes addItem() skip its own connection, leaving the one below as the
        // only effect of a click.
        tail.quit = addItem(menu, quitTitle, Identifier::quit, quitKey, nullptr, {});
        // Queued, so quit() runs from the event loop and not inside the triggered signal, while
        // the menu is still handling the click.
        QObject::connect(tail.quit, &QAction::triggered, QCoreApplication::instance(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
    }
    return tail;
}

QStringList ToviStatusMenu::tailOrder(const QMenu *menu)
{
    QStringList order;
    if (!menu)
        return order;
    for (const QAction *action : menu->actions()) {
        // Only the prefix is compared. Separators have no object name and drop out; a caller's own
        // item named with the prefix would be listed too.
        if (action->objectName().startsWith(Identifier::prefix))
            order.append(action->objectName());
    }
    return order;
}

} // namespace tovi
