/*
 * Builds the tray menu from state that it pulls through callbacks each time, so nothing shown is
 * cached between openings. install() creates the tray item once, then rebuild() fills the one
 * long-lived QMenu and followUpdates() picks the icon. makeMenu() is static and takes its state as
 * arguments, so a menu can be filled without a controller.
 */
#include "App/StatusMenu.h"

#include "App/MenuBarIcon.h"
#include "Foundation/KeyCodes.h"
#include "Foundation/Localized.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tovi {

namespace {

const QString appName = QStringLiteral("Tovi Convert");

QAction *addItem(QMenu &menu, const QString &title, const QString &id, std::function<void()> action)
{
    QAction *item = menu.addAction(title);
    item->setObjectName(id);
    // The item is the sender, so the connection and its copy of the action go away when
    // menu.clear() deletes the item.
    QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] {
        if (action)
            action();
    });
    return item;
}

} // namespace

StatusMenuController::StatusMenuController(std::function<void()> openWheel, QObject *parent)
    : QObject(parent)
    , m_openWheel(std::move(openWheel))
    , m_menu(new QMenu)
{
    m_menu->setObjectName(QStringLiteral("convert.menu"));
    connect(m_menu, &QMenu::aboutToShow, this, &StatusMenuController::rebuild);
}

StatusMenuController::~StatusMenuController()
{
    // The tray item refers to the menu without owning it, so it goes first. The menu has no parent
    // and must be deleted by hand.
    delete m_tray;
    delete m_menu;
}

void StatusMenuController::install()
{
    // Repeated calls do nothing once the tray item exists. After the early return below, m_tray
    // stays null, so a later call tries again.
    if (m_tray)
        return;
    // Under Wayland the tray needs a StatusNotifier host; Qt's fallback is an X11
    // tray that cannot show there. Starting the app again opens Settings.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        && !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_menu);
    m_tray->setToolTip(appName);
    // A left click opens the menu too.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only the plain click is handled here; the context click already opens the menu through
        // setContextMenu().
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    rebuild();
    // Needs m_tray set, and runs before show() so that the item appears with its icon. It also
    // replaces the tool tip set above.
    followUpdates();
    m_tray->show();
}

void StatusMenuController::rebuild()
{
    // A callback that is not set counts as no update, no shortcut, and able to check.
    makeMenu(*m_menu, availableVersion ? availableVersion() : std::nullopt, shortcut ? shortcut() : std::nullopt, this,
             ToviLanguages::current(), canCheckForUpdates ? canCheckForUpdates() : true);
}

void StatusMenuController::followUpdates()
{
    if (!m_tray)
        return;
    // A known update takes precedence over the panel's colour: darkPanel is asked only when there
    // is none.
    const bool update = availableVersion && availableVersion().has_value();
    m_tray->setIcon(update ? MenuBarIcon::updateAvailableImage() : MenuBarIcon::image(darkPanel ? darkPanel() : false));
    m_tray->setToolTip(MenuBarIcon::accessibleName(update));
}

// Returns an empty sequence, which shows no key, when there is no shortcut, no key equivalent or
// no Qt key for its code. Example: controlBit and shiftBit with a code that maps to Qt::Key_C give
// Qt::CTRL | Qt::SHIFT | Qt::Key_C, shown as Ctrl+Shift+C.
QKeySequence StatusMenuController::keySequence(const std::optional<KeyCombo> &shortcut)
{
    if (!shortcut || !shortcut->keyEquivalent())
        return {};
    const std::optional<int> key = KeyCodes::toQtKey(shortcut->keyCode);
    if (!key)
        return {};
    int modifiers = 0;
    if (shortcut->modifierFlags & TriggerKeys::controlBit)
        modifiers |= Qt::CTRL;
    if (shortcut->modifierFlags & TriggerKeys::optionBit)
        modifiers |= Qt::ALT;
    if (shortcut->modifierFlags & TriggerKeys::shiftBit)
        modifiers |= Qt::SHIFT;
    if (shortcut->modifierFlags & TriggerKeys::commandBit)
        modifiers |= Qt::META;
    return QKeySequence(modifiers | *key);
}

void StatusMenuController::makeMenu(QMenu &menu, const std::optional<QString> &availableVersion,
                                    const std::optional<KeyCombo> &shortcut, StatusMenuController *target,
                                    ToviLanguage language, bool canCheckForUpdates)
{
    // Deletes the items of the previous build, so QAction pointers must not be kept across a
    // rebuild.
    menu.clear();
    // Shows the update item's reason when it is disabled.
    menu.setToolTipsVisible(true);
    // Captures which member to call, not its present value: the callback is looked up on the
    // click, so one set after the build still works. A null target or an unset callback leaves the
    // item without effect. A non-null target must outlive the items.
    const auto call = [target](std::function<void()> StatusMenuController::*member) {
        return [target, member] {
            if (target && target->*member)
                (target->*member)();
        };
    };
    QAction *open =
        addItem(menu, tovi::tr("Open Wheel for Selection"), QStringLiteral("convert.menu.openWheel"), [target] {
            if (target && target->m_openWheel)
                target->m_openWheel();
        });
    // Shown beside the title; the global grab, not the menu, handles the keys.
    open->setShortcut(keySequence(shortcut));
    // Keeps the key from acting through this item while the focus is elsewhere in the application.
    open->setShortcutContext(Qt::WidgetShortcut);

    menu.addSeparator();
    QAction *settings = addItem(menu, ToviKitStrings::text(ToviKitText::settings, language),
                                QStringLiteral("tovi.menu.settings"), call(&StatusMenuController::showSettings));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setShortcutContext(Qt::WidgetShortcut);
    const QString updateTitle = availableVersion ? tovi::tr("Update to Version %1…", *availableVersion)
                                                 : ToviKitStrings::text(ToviKitText::checkForUpdates, language);
    // A known version wins even if this build cannot check: version 1.4 gives an enabled "Update
    // to Version 1.4…" either way. Only no version together with no checking gives the disabled
    // item.
    if (availableVersion || canCheckForUpdates) {
        addItem(menu, updateTitle, QStringLiteral("tovi.menu.checkForUpdates"),
                call(&StatusMenuController::checkForUpdates));
    } else {
        // Uses the same object name as the enabled item, so a lookup by name finds the update item
        // in either state.
        QAction *updates = addItem(menu, packageManagerTitle(), QStringLiteral("tovi.menu.checkForUpdates"), {});
        updates->setEnabled(false);
        updates->setToolTip(packageManagerReason());
        updates->setStatusTip(packageManagerReason());
    }
    addItem(menu, ToviKitStrings::text(ToviKitText::about, {appName}, language), QStringLiteral("tovi.menu.about"),
            call(&StatusMenuController::showAbout));
    menu.addSeparator();
    QAction *quit = addItem(menu, ToviKitStrings::text(ToviKitText::quit, {appName}, language),
                            QStringLiteral("tovi.menu.quit"), call(&StatusMenuController::quit));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
}

QString StatusMenuController::packageManagerTitle()
{
    return tovi::tr("Updates Come from Your Package Manager");
}

QString StatusMenuController::packageManagerReason()
{
    return tovi::tr("This build doesn’t check for updates itself: your system’s package manager updates it with the "
                    "rest of the system.");
}

} // namespace tovi
