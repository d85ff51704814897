#include "App/TrayApplication.h"
#include "Foundation/Defaults.h"
#include "Platform/fake/FakePlatform.h"
#include "Settings/ConvertOptionsView.h"
#include "Settings/GeneralSettingsPane.h"
#include "Settings/SettingsWindowController.h"
#include "Support/ToastController.h"
#include "ToolWindows/Framework/EditorWindow.h"
#include "Tour/TourWindow.h"
#include "ToviKit/ToviSettingsWindow.h"
#include "Wheel/WheelController.h"

#include "Support/ToastView.h"

#include "support/QtPrint.h"
#include "support/RenderPixels.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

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
    application.trayAvailable = [] { return true; };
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
    application.trayAvailable = [] { return true; };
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
    application.trayAvailable = [] { return true; };
    ASSERT_TRUE(application.start(dir.file("instance")));
    SettingsWindowController &settings = application.settings();
    settings.isApplicationActive = [] { return true; };
    EXPECT_EQ(settings.window(), nullptr) << "built at the first show";

    // The tray menu's items, then a second start (reopen), each show the window.
    QMenu &menu = *application.statusMenu().menu();
    application.statusMenu().rebuild();
    // This build has no update feed: its update item is disabled and says why.
    ASSERT_NE(menuItem(menu, "tovi.menu.checkForUpdates"), nullptr);
    EXPECT_FALSE(menuItem(menu, "tovi.menu.checkForUpdates")->isEnabled());
    EXPECT_FALSE(menuItem(menu, "tovi.menu.checkForUpdates")->toolTip().isEmpty());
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

// A desktop without a tray (GNOME on Xorg without an extension, Wayland without a
// StatusNotifier host): after a short wait for a tray host that starts late, one
// notice says so and Settings opens, with or without the global input.
TEST(TrayApplication, WithoutATrayANoticeSaysSoAndSettingsOpens)
{
    struct Case
    {
        bool globalInput;
        QString title;
        QString says;
    };
    for (const Case &c : {Case{true, "This desktop shows no tray", "Start Tovi Convert again to reopen it."},
                          Case{false, "No tray, drag chords or shortcut here", "File-manager actions work."}}) {
        test::TempDir dir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
        dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
        FakePlatform platform;
        platform.hasGlobalInput = c.globalInput;
        platform.pointer = QPointF(400, 300);
        TrayApplication application(platform);
        int asked = 0;
        application.trayAvailable = [&asked] {
            ++asked;
            return false;
        };
        application.trayGrace = std::chrono::milliseconds(0);
        ASSERT_TRUE(application.start(dir.file("instance")));
        SettingsWindowController &settings = application.settings();
        settings.isApplicationActive = [] { return true; };
        EXPECT_EQ(settings.window(), nullptr) << "the tray host is given its time";
        ASSERT_TRUE(waitFor([&] { return settings.window() && settings.window()->isVisible(); }));
        EXPECT_EQ(settings.controller()->tabs()->selectedPaneID(), "general");
        const std::optional<Toast> &toast = ToastController::shared()->model().toast();
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->title, c.title);
        EXPECT_TRUE(toast->subtitle.value_or("").startsWith("Settings opened instead"));
        EXPECT_TRUE(toast->subtitle.value_or("").contains(c.says)) << toast->subtitle.value_or("").toStdString();
        // Asked no more once decided.
        const int decided = asked;
        QApplication::processEvents(QEventLoop::AllEvents, 300);
        EXPECT_EQ(asked, decided);
        settings.window()->close();
    }
}

// A toast that speaks of Settings or of the tour lies beside that window, on
// the window's screen, never over the window and its controls: the no-tray
// notice beside Settings, and a toast at a point in either window (the tour's
// practice results) wherever the window stands, near every edge included.
TEST(TrayApplication, ToastsOfAWindowGoBesideIt)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
    FakePlatform platform;
    platform.pointer = QPointF(720, 450);
    const std::vector<QRectF> frames = platform.frames, available = platform.available;
    TrayApplication application(platform);
    application.trayAvailable = [] { return false; };
    application.trayGrace = std::chrono::milliseconds(0);
    ASSERT_TRUE(application.start(dir.file("instance")));
    SettingsWindowController &settings = application.settings();
    settings.isApplicationActive = [] { return true; };
    ASSERT_TRUE(waitFor([&] { return settings.window() && settings.window()->isVisible(); }));
    ASSERT_TRUE(waitFor([] { return ToastController::shared()->model().isPresented(); }));
    ToastController &toasts = *ToastController::shared();
    auto *panel = dynamic_cast<QWidget *>(toasts.panel());
    ASSERT_NE(panel, nullptr);
    const auto text = [](const QRectF &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    const auto expectBeside = [&](const QWidget *window, const char *where) {
        const QRectF toast(panel->frameGeometry());
        const QRectF frame(window->frameGeometry());
        EXPECT_FALSE(toast.intersects(frame))
            << where << ": the toast " << text(toast) << " covers the window " << text(frame);
        EXPECT_TRUE(platform.available[0].contains(toast))
            << where << ": the toast " << text(toast) << " leaves the screen";
    };
    expectBeside(settings.window(), "the no-tray notice");
    const Toast notice = *toasts.model().toast();

    struct Case
    {
        const char *where;
        QRectF screen;
        QRectF area;
        // The window's top-left, as a fraction of the room the area leaves it.
        QPointF at;
    };
    const Case cases[] = {
        {"centre", frames[0], available[0], {0.5, 0.5}},
        {"top left", frames[0], available[0], {0, 0}},
        {"bottom right", frames[0], available[0], {1, 1}},
        {"bottom left", frames[0], available[0], {0, 1}},
        {"top right", frames[0], available[0], {1, 0}},
        {"short screen, left", QRectF(0, 0, 1440, 700), QRectF(0, 25, 1440, 650), {0.1, 0.5}},
        {"short screen, right", QRectF(0, 0, 1440, 700), QRectF(0, 25, 1440, 650), {0.9, 0.5}},
        {"second screen", QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1040), {1, 1}},
    };
    TourWindowController::present(false);
    QWidget *tour = TourWindowController::window();
    ASSERT_NE(tour, nullptr);
    for (QWidget *window : {settings.window(), tour}) {
        for (const Case &c : cases) {
            platform.frames = {c.screen};
            platform.available = {c.area};
            const QSizeF room = c.area.size() - QSizeF(window->frameGeometry().size());
            window->move((c.area.topLeft() + QPointF(room.width() * c.at.x(), room.height() * c.at.y())).toPoint());
            QApplication::processEvents();
            toasts.hide();
            // At the pointer in the window, away from its centre.
            const QRectF frame(window->frameGeometry());
            toasts.showAt(notice, frame.topLeft() + QPointF(frame.width() * 0.7, frame.height() * 0.6),
                          std::chrono::milliseconds(5000));
            expectBeside(window, c.where);
        }
    }
    platform.frames = frames;
    platform.available = available;
    tour->close();
    settings.window()->close();
}

// A wheel opened while the tray is waited for is not closed by the notice and
// Settings taking the focus: they come once it is closed.
TEST(TrayApplication, WithoutATrayTheNoticeWaitsForAnOpenWheel)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
    const QString notes = dir.write("notes.md", "# Notes\n");
    FakePlatform platform;
    platform.pointer = QPointF(400, 300);
    TrayApplication application(platform);
    application.trayAvailable = [] { return false; };
    application.trayGrace = std::chrono::milliseconds(300);
    ASSERT_TRUE(application.start(dir.file("instance")));
    SettingsWindowController &settings = application.settings();
    settings.isApplicationActive = [] { return true; };
    WheelController &wheel = application.delegate().wheel();
    ASSERT_TRUE(wheel.presentForKeyboard({notes}, QPointF(400, 300)));
    QApplication::processEvents(QEventLoop::AllEvents, 1000);
    EXPECT_TRUE(wheel.model().isPresented());
    EXPECT_FALSE(ToastController::shared()->model().toast());
    EXPECT_FALSE(settings.window() && settings.window()->isVisible());
    wheel.dismiss(std::chrono::milliseconds(0));
    ASSERT_TRUE(waitFor([&] { return settings.window() && settings.window()->isVisible(); }));
    const std::optional<Toast> &toast = ToastController::shared()->model().toast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->title, u"This desktop shows no tray"_qs);
    settings.window()->close();
}

// A tray host that starts soon after us is waited for: nothing opens then.
TEST(TrayApplication, ATrayThatComesLateOpensNothing)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
    FakePlatform platform;
    TrayApplication application(platform);
    int asked = 0;
    application.trayAvailable = [&asked] { return ++asked >= 3; };
    application.trayGrace = std::chrono::milliseconds(60000);
    ASSERT_TRUE(application.start(dir.file("instance")));
    ASSERT_TRUE(waitFor([&] { return asked >= 3; }));
    QApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(asked, 3) << "asked no more once the tray came";
    EXPECT_EQ(application.settings().window(), nullptr);
    EXPECT_FALSE(ToastController::shared()->model().toast());
}

// The start notices in both appearances at 1x and 2x, each text whole (a pill
// shows at most three lines of it).
TEST(TrayApplication, StartNoticesRender)
{
    EXPECT_FALSE(TrayApplication::startNotice(true, true));
    struct Case
    {
        bool globalInput;
        bool tray;
        const char *name;
    };
    ToastPainter painter;
    for (const Case &c : {Case{false, true, "notice-no-global-input"}, Case{true, false, "notice-no-tray"},
                          Case{false, false, "notice-no-tray-no-global-input"}}) {
        const std::optional<Toast> notice = TrayApplication::startNotice(c.globalInput, c.tray);
        ASSERT_TRUE(notice) << c.name;
        const auto letters = [](QString text) { return text.remove(' '); };
        EXPECT_EQ(letters(ToastPainter::subtitleLines(notice->subtitle.value_or("")).join("")),
                  letters(notice->subtitle.value_or("")))
            << c.name;
        const QSizeF size = ToastPainter::contentSize(*notice) + QSizeF(48, 48);
        for (bool dark : {false, true}) {
            for (qreal ratio : {1.0, 2.0}) {
                QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                const QColor ground = dark ? QColor(44, 46, 58) : QColor(224, 230, 238);
                image.fill(ground);
                {
                    QPainter p(&image);
                    ToastFrame frame;
                    frame.toast = notice;
                    frame.dark = dark;
                    painter.paint(p, frame);
                }
                const QString name = QStringLiteral("%1%2").arg(QLatin1String(c.name), dark ? "-dark" : "");
                ASSERT_TRUE(image.save(test::renderPath(name, ratio)));
            }
        }
    }
}

// Settings and the options window opened and closed again and again keep no
// window behind: Settings is the one window, reused; each options window goes.
TEST(TrayApplication, WindowsOpenedAgainAndAgainAreNotKept)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
    FakePlatform platform;
    platform.pointer = QPointF(400, 300);
    TrayApplication application(platform);
    application.trayAvailable = [] { return true; };
    ASSERT_TRUE(application.start(dir.file("instance")));
    SettingsWindowController &settings = application.settings();
    settings.isApplicationActive = [] { return true; };
    const QString clip = dir.write("clip.mov", "not really a movie");
    const auto flush = [] {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    std::optional<qsizetype> windows, widgets;
    for (int round = 0; round < 5; ++round) {
        settings.show(SettingsTab::general);
        ASSERT_TRUE(waitFor([&] { return settings.window() && settings.window()->isVisible(); }));
        settings.window()->close();
        application.delegate().perform(WheelCommand::convert(OutputFormat::mp4), {clip}, ModifierBits::option);
        ASSERT_EQ(EditorWindowController::openWindows().size(), 1) << round;
        QPointer<QWidget> options = EditorWindowController::openWindows().first()->window();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(options->findChild<ConvertOptionsView *>()->chrome(), &escape);
        ASSERT_TRUE(waitFor([&] {
            flush();
            return EditorWindowController::openWindows().isEmpty() && !options;
        })) << "the options window was deleted, round "
            << round;
        flush();
        if (!windows) {
            windows = QApplication::topLevelWidgets().size();
            widgets = QApplication::allWidgets().size();
            continue;
        }
        EXPECT_EQ(QApplication::topLevelWidgets().size(), *windows) << round;
        EXPECT_EQ(QApplication::allWidgets().size(), *widgets) << round;
    }
}
