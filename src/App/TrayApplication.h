#pragma once

#include "App/AppDelegate.h"
#include "App/ApplicationServices.h"
#include "App/InstanceChannel.h"
#include "App/StatusMenu.h"
#include "Support/ToastController.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace tovi {

class Platform;
class SettingsWindowController;

// The running tray application: makes the shared toast controller, the queue's
// settings and sink, the delegate with its hooks (Settings, the options window),
// the tray menu, the menus' shortcuts, the updater and the instance socket, then
// runs the launch sequence.
class TrayApplication : public QObject
{
    Q_OBJECT
public:
    explicit TrayApplication(Platform &platform, QObject *parent = nullptr);
    ~TrayApplication() override;

    // Launches; `socketPath` is where later processes reach this one.
    bool start(const QString &socketPath);

    AppDelegate &delegate() { return *m_delegate; }
    StatusMenuController &statusMenu() { return *m_statusMenu; }
    SettingsWindowController &settings() { return *m_settings; }
    InstalledFileManagerActions &fileManagerActions() { return *m_fileManagerActions; }

    // A message from a later `toviconvert`: reopen, or the wheel for files.
    bool handleMessage(const InstanceMessage &message);

    // Whether the desktop shows tray items, and how long start() waits for a tray
    // host that starts after us; without one, a notice says so and Settings opens.
    // Where the global input is missing too, that one notice says both.
    std::function<bool()> trayAvailable;
    std::chrono::milliseconds trayGrace{3000};

    // The notice of a start where something is missing: the global input (drag
    // chords and the shortcut) or the tray. Nothing when both are there.
    static std::optional<Toast> startNotice(bool globalInput, bool tray);

private:
    void showSettings();
    void showAbout();
    // Follows the tour in TOVI_TRACE.
    void traceTour();
    // Waits up to trayGrace for a tray, then announces the start.
    void watchForTray();
    // Shows the start notice, if any; without a tray Settings opens too.
    // Without a tray it waits up to `wheelWait` for an open wheel to close.
    void announceStart(bool tray, QDeadlineTimer wheelWait = QDeadlineTimer(std::chrono::seconds(10)));

    Platform &m_platform;
    std::unique_ptr<ToastController> m_toasts;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<StatusMenuController> m_statusMenu;
    std::unique_ptr<HotKeyRegistrar> m_registrar;
    std::unique_ptr<InstalledFileManagerActions> m_fileManagerActions;
    std::unique_ptr<SettingsWindowController> m_settings;
    QList<QMenu *> m_menus;
    InstanceServer m_server;
    QTimer m_trayWait;
};

} // namespace tovi
