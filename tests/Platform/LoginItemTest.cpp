// Opening at login through an XDG autostart entry.

#include "Platform/LoginItem.h"

#include "support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

TEST(LoginItem, RegistersAndUnregisters)
{
    TempDir dir;
    const LoginItem item("com.orvane.tovi.convert", dir.file("autostart"), "/usr/bin/toviconvert");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    item.unregisterItem(); // nothing there: nothing to do
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // The line break searched for before each key pins it to the start of a line, so the same text
    // inside another value would not pass.
    EXPECT_TRUE(text.contains("\nExec=\"/usr/bin/toviconvert\"\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    file.close();
    item.unregisterItem();
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST(LoginItem, AnEntrySwitchedOffElsewhereIsNotEnabled)
{
    TempDir dir;
    const LoginItem item("app", dir.path(), "/bin/app");
    // Either key alone turns an existing entry off, so the status has to come from the file's
    // content and not just from its presence.
    for (const char *text : {"[Desktop Entry]\nHidden=true\n", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n"}) {
        dir.write("app.desktop", text);
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered) << text;
    }
    // Keys of another group do not count.
    dir.write("app.desktop", "[Desktop Entry]\nExec=app\n[Desktop Action x]\nHidden=true\n");
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
}

TEST(LoginItem, ExecQuotesEveryPath)
{
    // Escaping happens twice, once for the quoted argument and once for the entry's string value:
    // a double quote, dollar sign or backtick gains two backslashes, and one backslash becomes
    // four. A percent sign is doubled instead, since a single one starts a field code in Exec.
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/toviconvert", "\"/usr/bin/toviconvert\""},
        {"/home/me/My Apps/toviconvert", "\"/home/me/My Apps/toviconvert\""},
        {"/opt/a\"b/x", "\"/opt/a\\\\\"b/x\""},
        {"/opt/$HOME/`id`/x", "\"/opt/\\\\$HOME/\\\\`id\\\\`/x\""},
        {"/opt/100%/x", "\"/opt/100%%/x\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const auto &[path, exec] : cases)
        EXPECT_EQ(LoginItem::execValue(QString::fromUtf8(path)), QString::fromUtf8(exec)) << path;
    // These paths are refused, not escaped. The first would otherwise add a second Exec line to
    // the entry.
    for (const char *bad : {"/opt/a\nExec=rm -rf ~/x", "/opt/tab\there", ""})
        EXPECT_THROW(LoginItem::execValue(QString::fromUtf8(bad)), LoginItemError) << bad;
}

TEST(LoginItem, ARefusedWriteThrows)
{
    TempDir dir;
    dir.write("blocked", "a file where the folder should be");
    // The autostart folder is a plain file here, so no entry can be created below it and the
    // status has to stay unregistered.
    const LoginItem item("app", dir.file("blocked"), "/bin/app");
    EXPECT_THROW(item.registerItem(), LoginItemError);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    // A path holding a line break is never written into an entry.
    const LoginItem odd("app", dir.path(), "/bin/app\nX-Evil=1");
    EXPECT_THROW(odd.registerItem(), LoginItemError);
    // Throwing is not enough: no entry file may be left behind by the failed call.
    EXPECT_FALSE(QFile::exists(odd.entryPath()));
}
