/*
 * Builds two menus and makes three of their shortcuts work through an event filter on the whole
 * application. make() creates each action with add(), which ties it to a callback, and hands
 * Settings, Quit and Close Window to a ShortcutFilter. The filter compares key presses with those
 * shortcuts and triggers the match, which runs the callback. The actions belong to their menus,
 * and both the menus and the filter end with the owner.
 */
#include "App/MainMenu.h"

#include "Foundation/Localized.h"
#include "ToviKit/ToviKitText.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace tovi::MainMenu {

namespace {

// Triggers the window-wide actions when their keys reach one of our windows.
class ShortcutFilter final : public QObject
{
public:
    ShortcutFilter(const QList<QAction *> &actions, QObject *owner)
        : QObject(owner)
    {
        for (QAction *action : actions)
            m_actions.append(action);
        qApp->installEventFilter(this);
    }
    ~ShortcutFilter() override
    {
        // qApp is null once the application object is destroyed, which can happen before the owner
        // goes.
        if (qApp)
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt passes a key press to the window object before the focused widget. Skipping objects
        // that are not widgets leaves the action to the widget's delivery.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        if (!QApplication::activeWindow())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const QPointer<QAction> &action : m_actions) {
            // The whole combination must match, so Ctrl+Shift+Q does not trigger Ctrl+Q. Returning
            // true consumes the press; a disabled action lets it go on to the widget.
            if (action && action->isEnabled() && action->shortcut() == pressed) {
                action->trigger();
                return true;
            }
        }
        return false;
    }

private:
    QList<QPointer<QAction>> m_actions;
};

QAction *add(QMenu *menu, const QString &title, const QKeySequence &keys, std::function<void()> run)
{
    QAction *action = menu->addAction(title);
    action->setShortcut(keys);
    // The filter acts on them; the menus are never shown.
    action->setShortcutContext(Qt::WidgetShortcut);
    QObject::connect(action, &QAction::triggered, menu, [run = std::move(run)] {
        // The editing entries pass an empty function, and calling one would throw
        // std::bad_function_call.
        if (run)
            run();
    });
    return action;
}

} // namespace

QList<QMenu *> make(QObject *owner, const Actions &actions)
{
    auto *application = new QMenu;
    application->setObjectName(QStringLiteral("menu.application"));
    // The language is read once for each title.
    QAction *settings = add(application, ToviKitStrings::text(ToviKitText::settings, ToviLanguages::current()),
                            QKeySequence(Qt::CTRL | Qt::Key_Comma), actions.openSettings);
    application->addSeparator();
    QAction *quit =
        add(application,
            ToviKitStrings::text(ToviKitText::quit, {QStringLiteral("Tovi Convert")}, ToviLanguages::current()),
            QKeySequence(Qt::CTRL | Qt::Key_Q), actions.quit);

    auto *edit = new QMenu(tr("Edit"));
    edit->setObjectName(QStringLiteral("menu.edit"));
    add(edit, tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), {});
    add(edit, tr("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), {});
    edit->addSeparator();
    add(edit, tr("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), {});
    add(edit, tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), {});
    add(edit, tr("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), {});
    add(edit, tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), {});
    edit->addSeparator();
    QAction *close = add(edit, tr("Close Window"), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
        if (QWidget *window = QApplication::activeWindow())
            window->close();
    });

    // QObject emits destroyed before it deletes its children, so the menus and their actions go
    // while the filter still exists. Its QPointers then read null instead of dangling.
    QObject::connect(owner, &QObject::destroyed, application, [application, edit] {
        delete application;
        delete edit;
    });
    new ShortcutFilter({settings, quit, close}, owner);
    return {application, edit};
}

} // namespace tovi::MainMenu
