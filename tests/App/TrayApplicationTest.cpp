#include "App/TrayApplication.h"
#include "Foundation/Defaults.h"
#include "Platform/fake/FakePlatform.h"
#include "Support/ToastController.h"
#include "Wheel/WheelController.h"

#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

using namespace tovi;

// The application as it runs where the session gives no global input (Wayland
// without XWayland): it starts, says once what is off, and still serves the socket.
TEST(TrayApplication, WithoutGlobalInputItStartsWithOneNoticeAndServesFileManagerActions)
{
    test::TempDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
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
