/*
 * Checks where the tray application meets the desktop: its menu and icon, the shortcuts in its
 * windows, and the local socket on which a running instance takes messages. The menu tests fill a
 * menu, find items by object name, trigger them and compare what the callbacks recorded. In the
 * socket tests the server lives in the test's own thread, so it answers only while waitFor
 * processes events; the fixture keeps each message received in one list, which is compared with
 * the replies. The icon test probes single pixels and also saves its drawings as PNG files.
 */
#include "App/InstanceChannel.h"
#include "App/MainMenu.h"
#include "App/MenuBarIcon.h"
#include "App/StatusMenu.h"

#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tovi;

namespace {

// Processes events until done() holds or the time is up. Sleeping instead would stall the sockets,
// windows and child processes, which advance through this thread's events. done() is asked before
// the deadline, so a condition that already holds passes whatever ms is.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Separators become a dash, so one comparison covers the texts, their order and the grouping.
QStringList titles(const QMenu &menu)
{
    QStringList list;
    for (const QAction *action : menu.actions())
        list << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return list;
}

// Goes by object name because the text changes with the language and with a waiting update. Gives
// nullptr when nothing matches; look the item up again after each rebuild.
QAction *item(const QMenu &menu, const QString &id)
{
    for (QAction *action : menu.actions()) {
        if (action->objectName() == id)
            return action;
    }
    return nullptr;
}

// The path is built from TOVI_BUILD_DIR as it stands, so the variable must be set. mkpath also
// succeeds when the folder is already there.
QString renderDirectory()
{
    QByteArray build = qgetenv("TOVI_BUILD_DIR");
    const QString dir = QString::fromLocal8Bit(build) + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(StatusMenu, ShowsTheShortcutAndTheKitTail)
{
    QMenu menu;
    StatusMenuController::makeMenu(menu, std::nullopt, KeyCombo::defaultShortcut(), nullptr, ToviLanguage::en);
    EXPECT_EQ(titles(menu), QStringList({"Open Wheel for Selection", "—", "Settings…", "Check for Updates…",
                                         "About Tovi Convert", "—", "Quit Tovi Convert"}));
    // toString() uses Qt's portable format by default, so these texts do not depend on the locale
    // or the platform.
    EXPECT_EQ(item(menu, "convert.menu.openWheel")->shortcut().toString(), "Ctrl+Alt+Space");
    EXPECT_EQ(item(menu, "tovi.menu.settings")->shortcut().toString(), "Ctrl+,");
    EXPECT_EQ(item(menu, "tovi.menu.quit")->shortcut().toString(), "Ctrl+Q");

    // Shortcuts without a key equivalent show none; a one-character key does.
    struct Case
    {
        std::optional<KeyCombo> shortcut;
        QString shown;
    };
    // The F5 combination shows nothing, just like no shortcut at all. The command bit appears as
    // Meta, not as Ctrl, and the "↩" label becomes the Return key.
    for (const Case &c : {Case{std::nullopt, ""}, Case{KeyCombo{96, TriggerKeys::controlBit, "F5"}, ""},
                          Case{KeyCombo{40, TriggerKeys::commandBit | TriggerKeys::optionBit, "K"}, "Meta+Alt+K"},
                          Case{KeyCombo{36, TriggerKeys::controlBit, "↩"}, "Ctrl+Return"}}) {
        StatusMenuController::makeMenu(menu, std::nullopt, c.shortcut, nullptr, ToviLanguage::en);
        EXPECT_EQ(item(menu, "convert.menu.openWheel")->shortcut().toString(), c.shown);
    }
    // A waiting update renames the item; the kit's texts follow the language.
    StatusMenuController::makeMenu(menu, QStringLiteral("2.0"), std::nullopt, nullptr, ToviLanguage::pt);
    // This is the sixth fill of the same menu and it still has seven entries, so makeMenu must
    // clear the old ones first. The wheel and update items stay English in Portuguese.
    EXPECT_EQ(titles(menu), QStringList({"Open Wheel for Selection", "—", "Ajustes…", "Update to Version 2.0…",
                                         "Sobre o Tovi Convert", "—", "Encerrar Tovi Convert"}));
}

// A build without an update feed says where updates come from, on a disabled
// item with the reason; a found update (which needs a feed) still shows.
TEST(StatusMenu, WithoutAnUpdateFeedTheItemNamesThePackageManager)
{
    QStringList calls;
    StatusMenuController controller([] {});
    controller.checkForUpdates = [&] { calls << "updates"; };
    bool canCheck = false;
    // Reads the local variable by reference, so one controller serves all three cases.
    controller.canCheckForUpdates = [&] { return canCheck; };
    struct Case
    {
        bool canCheck;
        std::optional<QString> version;
        QString title;
        bool enabled;
    };
    // The last case has a found version while checking is impossible: the version wins, and the
    // item is enabled.
    for (const Case &c : {Case{false, std::nullopt, "Updates Come from Your Package Manager", false},
                          Case{true, std::nullopt, "Check for Updates…", true},
                          Case{false, QStringLiteral("2.2"), "Update to Version 2.2…", true}}) {
        canCheck = c.canCheck;
        controller.availableVersion = [&c] { return c.version; };
        // Emitting the signal by hand runs the rebuild that opening the menu would cause, without
        // a popup on the screen. The item must be looked up after it.
        Q_EMIT controller.menu()->aboutToShow();
        QAction *updates = item(*controller.menu(), "tovi.menu.checkForUpdates");
        ASSERT_NE(updates, nullptr);
        EXPECT_EQ(updates->text(), c.title);
        EXPECT_EQ(updates->isEnabled(), c.enabled) << c.title.toStdString();
        if (!c.enabled) {
            EXPECT_TRUE(updates->toolTip().contains("package manager")) << updates->toolTip().toStdString();
            // QMenu hides the tooltips of its actions by default, so the reason would never be
            // seen without this property.
            EXPECT_TRUE(controller.menu()->toolTipsVisible());
        }
        calls.clear();
        // trigger() does nothing on a disabled action, so the list stays empty in the first case.
        updates->trigger();
        EXPECT_EQ(calls, c.enabled ? QStringList({"updates"}) : QStringList()) << c.title.toStdString();
    }
}

TEST(StatusMenu, IsRebuiltWhenItOpensAndItsItemsAct)
{
    QStringList calls;
    // The callbacks below capture these two variables by reference, so a later change reaches the
    // controller the next time it asks.
    std::optional<KeyCombo> shortcut = KeyCombo::defaultShortcut();
    std::optional<QString> version;
    StatusMenuController controller([&] { calls << "wheel"; });
    controller.shortcut = [&] { return shortcut; };
    controller.availableVersion = [&] { return version; };
    controller.showSettings = [&] { calls << "settings"; };
    controller.showAbout = [&] { calls << "about"; };
    controller.checkForUpdates = [&] { calls << "updates"; };
    controller.quit = [&] { calls << "quit"; };
    controller.install();
    ASSERT_NE(controller.trayIcon(), nullptr);
    EXPECT_EQ(controller.trayIcon()->contextMenu(), controller.menu());
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Tovi Convert");

    // Both values change after install(), so the menu can show them only if it is built again on
    // opening.
    shortcut.reset();
    version = QStringLiteral("2.1");
    Q_EMIT controller.menu()->aboutToShow();
    EXPECT_EQ(item(*controller.menu(), "convert.menu.openWheel")->shortcut().toString(), "");
    EXPECT_EQ(item(*controller.menu(), "tovi.menu.checkForUpdates")->text(), "Update to Version 2.1…");
    controller.followUpdates();
    EXPECT_EQ(controller.trayIcon()->toolTip(), "Tovi Convert, update available");

    // Each item must call its own callback exactly once; a swapped or doubled connection would
    // change the recorded list.
    for (const char *id : {"convert.menu.openWheel", "tovi.menu.settings", "tovi.menu.checkForUpdates",
                           "tovi.menu.about", "tovi.menu.quit"})
        item(*controller.menu(), id)->trigger();
    EXPECT_EQ(calls, QStringList({"wheel", "settings", "updates", "about", "quit"}));
}

// The glyph at 1× and 2×, light, dark and update; the renders land in build/renders.
TEST(MenuBarIcon, DrawsSixWedgesOneOfThemHollow)
{
    struct Variant
    {
        const char *name;
        QIcon icon;
        // The ink expected in the filled wedge of this variant.
        QColor color;
    };
    const std::vector<Variant> variants{{"light-panel", MenuBarIcon::image(false), QColor(0x1d, 0x1d, 0x1f)},
                                        {"dark-panel", MenuBarIcon::image(true), QColor(0xf2, 0xf2, 0xf2)},
                                        {"update", MenuBarIcon::updateAvailableImage(), MenuBarIcon::updateColor()}};
    for (const Variant &v : variants) {
        for (const qreal ratio : {1.0, 2.0}) {
            // The size is in logical pixels: 18 at ratio 2 must give an image 36 pixels wide.
            const QPixmap pixmap = v.icon.pixmap(QSize(18, 18), ratio);
            QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.width(), int(18 * ratio)) << "drawn at the device size, not scaled";
            image.save(renderDirectory() + QStringLiteral("/tray-icon-%1@%2x.png").arg(v.name).arg(int(ratio)));
            // Takes logical coordinates and truncates to a device pixel: (9, 2.6) is pixel (9, 2)
            // at ratio 1 and (18, 5) at ratio 2.
            const auto at = [&](double x, double y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
            // The top wedge is filled; the middle of the upper-right one is hollow;
            // the centre of the ring is empty.
            EXPECT_EQ(at(9, 2.6).rgb(), v.color.rgb()) << v.name;
            // rgb() leaves out the alpha, so coverage is checked apart. The limits of 200 and 60
            // leave room for smoothed edges at this small size, while the centre must be fully
            // clear.
            EXPECT_GT(at(9, 2.6).alpha(), 200) << v.name;
            EXPECT_LT(at(9 + 5.6, 9 - 3.2).alpha(), 60) << v.name;
            EXPECT_EQ(at(9, 9).alpha(), 0) << v.name;
        }
    }
    EXPECT_EQ(MenuBarIcon::accessibleName(false), "Tovi Convert");
    EXPECT_EQ(MenuBarIcon::accessibleName(true), "Tovi Convert, update available");

    // A large render to look at.
    QImage sheet(QSize(3 * 128, 128), QImage::Format_ARGB32_Premultiplied);
    // A middle grey, on which both the dark and the light glyph can be seen. Each variant has a
    // 128-pixel tile with an 8-pixel margin, so the third glyph spans x = 264 to 376.
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&sheet);
    for (std::size_t i = 0; i < variants.size(); ++i)
        MenuBarIcon::paint(p, QRectF(double(i) * 128 + 8, 8, 112, 112), variants[i].color);
    // Painting must end before the image is saved.
    p.end();
    sheet.save(renderDirectory() + QStringLiteral("/tray-icon-sheet.png"));
}

TEST(MainMenu, WindowShortcutsActInOurWindowsAndEditingKeysReachTheField)
{
    int settings = 0, quits = 0;
    QObject owner;
    // The two callbacks stand for Settings and Quit, in that order; the counters show which one a
    // key reached.
    const QList<QMenu *> menus = MainMenu::make(&owner, {[&] { ++settings; }, [&] { ++quits; }});
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(titles(*menus[0]), QStringList({"Settings…", "—", "Quit Tovi Convert"}));
    EXPECT_EQ(titles(*menus[1]),
              QStringList({"Undo", "Redo", "—", "Cut", "Copy", "Paste", "Select All", "—", "Close Window"}));
    EXPECT_EQ(menus[1]->actions()[1]->shortcut().toString(), "Ctrl+Shift+Z");

    QLineEdit field;
    field.setText(QStringLiteral("copied text"));
    field.show();
    field.activateWindow();
    // The window system activates a window in its own time, and focus and shortcuts depend on the
    // active window.
    ASSERT_TRUE(waitFor([&] { return field.isActiveWindow(); }));
    field.setFocus();
    // sendEvent delivers the key to the field and returns once it is handled, so the results can
    // be read on the next line. The event may live on the stack because sendEvent does not take
    // ownership.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&field, &event);
    };
    press(Qt::Key_Comma, Qt::ControlModifier);
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quits, 1);
    field.selectAll();
    // The Edit menu has a Copy item too; the selected text must still arrive on the clipboard.
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "copied text");
    // The field is a top-level window here, so Close Window hides the field itself.
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(field.isVisible());
}

// The instance socket: only whole messages of this user get an answer.
class InstanceServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Runs inside waitFor, while the client waits for its reply. Returning true accepts the
        // message.
        server.onMessage = [this](const InstanceMessage &m) {
            received.push_back(m);
            return true;
        };
        ASSERT_TRUE(server.listen(socket));
    }
    // Writes bytes and returns the reply, or nothing when the server hung up.
    std::optional<QByteArray> exchange(const QByteArray &bytes)
    {
        // A failed connection, a hang-up without a reply and five seconds of silence all give
        // nullopt.
        QLocalSocket client;
        client.connectToServer(socket);
        if (!waitFor([&] { return client.state() == QLocalSocket::ConnectedState; }))
            return std::nullopt;
        client.write(bytes);
        QByteArray reply;
        // The condition also collects the bytes, so its result is not needed: reply tells what
        // came. The loop ends at the first byte or when the server disconnects.
        waitFor([&] {
            reply += client.readAll();
            return !reply.isEmpty() || client.state() == QLocalSocket::UnconnectedState;
        });
        // Picks up bytes that arrived together with the disconnection.
        reply += client.readAll();
        if (reply.isEmpty())
            return std::nullopt;
        return reply;
    }

    // Declared before socket, whose path is made from it, and before the server, which is
    // therefore destroyed while the folder still exists.
    test::TempDir dir;
    QString socket = dir.file("instance");
    InstanceServer server;
    std::vector<InstanceMessage> received;
};

TEST_F(InstanceServerTest, AnswersWholeMessagesAndDropsHostileOnes)
{
    // The second path holds a byte that is not valid UTF-8. Paths must travel as raw bytes, since
    // a detour through QString would change it.
    const QList<QByteArray> paths{"/tmp/a b.md", QByteArray("/tmp/\xff.md")};
    EXPECT_EQ(exchange(*InstanceMessage::wheel(paths).encode()), QByteArray("A"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].paths, paths);

    // 10 MB, garbage and a message with trailing bytes: the server hangs up, unanswered.
    QByteArray huge("TOVI\x01\x02", 6);
    // The explicit length of 4 keeps the zero bytes, which would otherwise end the literal. Read
    // as big-endian, 00 a0 00 00 is 10,485,760, exactly the number of filler bytes that follow.
    huge += QByteArray("\x00\xa0\x00\x00", 4) + QByteArray(10 * 1024 * 1024, '/');
    EXPECT_EQ(exchange(huge), std::nullopt);
    EXPECT_EQ(exchange(QByteArray(4096, '\xee')), std::nullopt);
    // The message itself is whole, but the extra bytes void it: the count below stays at 1.
    EXPECT_EQ(exchange(*InstanceMessage::reopen().encode() + "more"), std::nullopt);
    EXPECT_EQ(received.size(), 1u);
    // The server still serves.
    EXPECT_EQ(exchange(*InstanceMessage::reopen().encode()), QByteArray("A"));
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(InstanceServerTest, RefusesProcessesOfOtherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // Open the folder and the socket to everyone, so that only the peer check stands.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    ::chmod(QFile::encodeName(socket).constData(), 0777);
    // Sent to the client as hexadecimal text, because a command-line argument cannot carry zero
    // bytes.
    const QByteArray message = *InstanceMessage::reopen().encode();
    QProcess client;
    client.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                             "import socket,sys\n"
                             "s=socket.socket(socket.AF_UNIX)\n"
                             "s.connect(sys.argv[1])\n"
                             "s.sendall(bytes.fromhex(sys.argv[2]))\n"
                             "s.settimeout(5)\n"
                             "print('reply', s.recv(1))\n",
                             socket, QString::fromLatin1(message.toHex())});
    // The server needs this thread's events while the client runs, so a blocking waitForFinished
    // would starve it. The 15 seconds outlast the client's own 5-second timeout.
    ASSERT_TRUE(waitFor([&] { return client.state() == QProcess::NotRunning; }, 15000));
    const QString out = QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError());
    // The client sees the hang-up either as an end of data (b'') or as a reset, which Linux
    // reports when the server closes with bytes still unread. The traceback of a reset goes to
    // standard error, hence both channels.
    EXPECT_TRUE(out.contains("reply b''") || out.contains("Connection reset")) << out.toStdString();
    EXPECT_TRUE(received.empty());
}

TEST(InstanceChannel, TheFolderMustBeAPrivateFolderOfThisUser)
{
    test::TempDir dir;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // The variable belongs to the whole process, so it is set before each call of folder() and put
    // back at the end.
    const auto runtime = [&](const QString &path) { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path)); };

    QDir(dir.path()).mkdir("good");
    ::chmod(QFile::encodeName(dir.file("good")).constData(), 0700);
    runtime(dir.file("good"));
    const std::optional<QString> folder = InstanceChannel::folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir.file("good/toviconvert"));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(*folder).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: folder() must have created the
    // subfolder for its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A runtime folder others can enter, and a folder of ours that is a link, are refused.
    QDir(dir.path()).mkdir("open");
    ::chmod(QFile::encodeName(dir.file("open")).constData(), 0755);
    runtime(dir.file("open"));
    QString problem;
    EXPECT_FALSE(InstanceChannel::folder(&problem));
    EXPECT_FALSE(problem.isEmpty());
    // The runtime folder itself is in order here, with mode 0700, so the link inside it is the
    // reason for the refusal.
    QDir(dir.path()).mkdir("linked");
    ::chmod(QFile::encodeName(dir.file("linked")).constData(), 0700);
    QDir(dir.path()).mkdir("elsewhere");
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("linked/toviconvert")));
    runtime(dir.file("linked"));
    EXPECT_FALSE(InstanceChannel::folder());

    // The instance lock is held by one holder at a time and released with it.
    runtime(dir.file("good"));
    {
        // The second lock fails although it is in the same process, so the lock belongs to the
        // object and not to the process. Leaving this block destroys the holder, which lets the
        // third lock succeed.
        InstanceLock first;
        ASSERT_TRUE(first.tryLock(InstanceChannel::lockPath(*folder)));
        InstanceLock second;
        EXPECT_FALSE(second.tryLock(InstanceChannel::lockPath(*folder)));
    }
    InstanceLock third;
    EXPECT_TRUE(third.tryLock(InstanceChannel::lockPath(*folder)));
    qputenv("XDG_RUNTIME_DIR", saved);
}
