#include "App/TrayApplication.h"
#include "Foundation/Defaults.h"
#include "Platform/fake/FakePlatform.h"
#include "Settings/ConvertOptionsView.h"
#include "Settings/GeneralSettingsPane.h"
#include "Settings/SettingsWindowController.h"
#include "Support/ToastController.h"
#include "ToolWindows/Framework/EditorWindow.h"
#include "ToviKit/ToviSettingsWindow.h"
#include "Wheel/WheelController.h"

#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

using namespace tovi;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QAction *menuItem(QMenu &menu, const QString &id)
{
    for (QAction *action : menu.actions()) {
        if (action->objectName() == id)
            return action;
    }
    return nullptr;
}

} // namespace

// The application as it runs where the session gives no global input (Wayland
// without XWayland): it starts, says once what is off, and still serves the socket.
TEST(TrayApplication, WithoutGlobalInputItStartsWithOneNoticeAndServesFileManagerActions)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
    FakePlatform platform;
    platform.hasGlobalInput = false;
    platform.pointer = QPointF(400, 300);
    TrayApplication application(platform);
    ASSERT_TRUE(application.start(dir.file("instance")));
    ToastController *toasts = ToastController::shared();
    ASSERT_NE(toasts, nullptr);
    ASSERT_TRUE(toasts->model().toast());
    EXPECT_EQ(toasts->model().toast()->title, "Drag chords and the shortcut are off");
    EXPECT_FALSE(application.delegate().dragMonitor().isStarted());

    // Files from a file-manager action open the keyboard wheel; missing ones are named.
    const QString notes = dir.write("notes.md", "# notes\n");
    EXPECT_TRUE(application.handleMessage(InstanceMessage::wheel({QFile::encodeName(notes)})));
    EXPECT_TRUE(application.delegate().wheel().isInKeyboardMode());
    application.delegate().wheel().endKeyboardMode(true);
    EXPECT_TRUE(application.handleMessage(InstanceMessage::wheel({QFile::encodeName(dir.file("gone.md"))})));
    EXPECT_EQ(toasts->model().toast()->title, "Couldn’t read the file manager’s selection");
    EXPECT_EQ(toasts->model().toast()->subtitle, "“gone.md” doesn’t exist.");
    // "Open Wheel for Selection" answers as when no file manager is active.
    application.delegate().openWheelForSelection();
    EXPECT_EQ(toasts->model().toast()->title, "Select files in the file manager first");
}

// The socket appears only once the application is set up (the drag monitor, asking
// for the global input, starts late in the launch): a starter that finds no socket
// tries again instead of waiting on a half-started instance.
TEST(TrayApplication, ListensOnlyOnceSetUp)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
    FakePlatform platform;
    TrayApplication application(platform);
    const QString socket = dir.file("instance");
    QList<bool> socketDuringStart;
    platform.onGlobalInputAsked = [&] { socketDuringStart.append(QFileInfo::exists(socket)); };
    ASSERT_TRUE(application.start(socket));
    platform.onGlobalInputAsked = nullptr;
    EXPECT_TRUE(application.delegate().dragMonitor().isStarted());
    ASSERT_FALSE(socketDuringStart.isEmpty());
    EXPECT_FALSE(socketDuringStart.front()) << "the socket was there while the launch ran";
    EXPECT_TRUE(QFileInfo::exists(socket));
}

// Every way into Settings reaches the one window, whose panes act on the running
// application: its global shortcut and the file managers' actions. Alt on a drop
// opens the options window.
TEST(TrayApplication, SettingsAboutReopenAndOptionsReachTheirWindows)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.file("data")));
    FakePlatform platform;
    platform.pointer = QPointF(400, 300);
    TrayApplication application(platform);
    ASSERT_TRUE(application.start(dir.file("instance")));
    SettingsWindowController &settings = application.settings();
    settings.isApplicationActive = [] { return true; };
    EXPECT_EQ(settings.window(), nullptr) << "built at the first show";

    // The tray menu's items, then a second start (reopen), each show the window.
    QMenu &menu = *application.statusMenu().menu();
    application.statusMenu().rebuild();
    const struct
    {
        std::function<void()> open;
        QString pane;
    } ways[] = {{[&] { menuItem(menu, "tovi.menu.settings")->trigger(); }, "general"},
                {[&] { menuItem(menu, "tovi.menu.about")->trigger(); }, "about"},
                {[&] { application.handleMessage(InstanceMessage::reopen()); }, "about"}};
    for (const auto &way : ways) {
        if (settings.window())
            settings.window()->close();
        way.open();
        ASSERT_NE(settings.window(), nullptr) << way.pane.toStdString();
        EXPECT_TRUE(waitFor([&] { return settings.window()->isVisible(); })) << way.pane.toStdString();
        EXPECT_EQ(settings.controller()->tabs()->selectedPaneID(), way.pane);
    }
    settings.window()->close();

    // The Wheels pane's shortcut is the application's live registration.
    ShortcutRegistrar *registrar = settings.services().shortcut;
    ASSERT_NE(registrar, nullptr);
    EXPECT_FALSE(registrar->registerShortcut(KeyCombo::fromKeyPress(Qt::Key_K, Qt::ShiftModifier)));
    EXPECT_FALSE(platform.input.grabbed);
    const KeyCombo combo = KeyCombo::fromKeyPress(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier).value();
    EXPECT_TRUE(registrar->registerShortcut(combo));
    EXPECT_EQ(application.delegate().hotKey().registered(), combo);
    ASSERT_TRUE(platform.input.grabbed);
    registrar->unregisterShortcut();
    EXPECT_FALSE(platform.input.grabbed);
    EXPECT_FALSE(application.delegate().hotKey().registered());

    // The General pane lists the four file managers; a switch writes the action
    // for this program and takes it away again.
    FileManagerActions *actions = settings.services().fileManagerActions;
    ASSERT_NE(actions, nullptr);
    QStringList ids;
    for (const FileManagerActions::Entry &entry : actions->entries())
        ids.append(entry.id);
    EXPECT_EQ(ids, QStringList({"nautilus", "nemo", "thunar", "dolphin"}));
    settings.show(SettingsTab::general);
    auto *general = qobject_cast<GeneralSettingsPane *>(settings.paneContent(SettingsTab::general));
    ASSERT_NE(general, nullptr);
    ASSERT_NE(general->fileManagerToggle("nemo"), nullptr);
    const QString nemo = dir.file("data/nemo/actions/toviconvert-wheel.nemo_action");
    ASSERT_TRUE(actions->setInstalled("nemo", true));
    QFile written(nemo);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray exec = '"' + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\" --wheel %F";
    EXPECT_TRUE(written.readAll().contains(exec));
    EXPECT_TRUE(actions->entries()[1].installed);
    ASSERT_TRUE(actions->setInstalled("nemo", false));
    EXPECT_FALSE(QFile::exists(nemo));
    EXPECT_FALSE(actions->setInstalled("konqueror", true));
    settings.window()->close();

    // Alt held on a video's MP4 wedge opens the options window instead of converting.
    const QString clip = dir.write("clip.mov", "not really a movie");
    application.delegate().perform(WheelCommand::convert(OutputFormat::mp4), {clip}, ModifierBits::option);
    ASSERT_EQ(EditorWindowController::openWindows().size(), 1);
    auto *options = EditorWindowController::openWindows().first()->window()->findChild<ConvertOptionsView *>();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->model()->paths(), QStringList({clip}));
    // That file cannot be probed: the estimate line goes.
    EXPECT_TRUE(waitFor([&] { return options->model()->cannotEstimate(); }));
    EXPECT_FALSE(options->showsEstimate());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(options->chrome(), &escape);
    EXPECT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
}
