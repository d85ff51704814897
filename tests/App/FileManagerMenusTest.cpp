#include "App/FileManagerMenus.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include "support/QtPrint.h"

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::FileManagerMenus;

namespace {

// Each test gets its own data and config homes.
class FileManagerMenusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.file("data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.file("config")));
    }
    QString read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // A program path that needs every kind of quoting.
    const QString program = QStringLiteral("/opt/my apps/it's \"tovi\" $1 %F\\bin/toviconvert");
    test::TempDir dir;
};

// What a shell or a desktop-entry launcher makes of the quoted program is the program.
TEST_F(FileManagerMenusTest, QuotingKeepsTheProgramPathWhole)
{
    QProcess sh;
    sh.start("/bin/sh", {"-c", "printf '%s' " + shellQuoted(program)});
    ASSERT_TRUE(sh.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), program);

    // Desktop entries: the value is unescaped (\\ → \), %% becomes %, then the
    // quoted argument drops its backslashes before " ` $ \.
    QString value = desktopExecQuoted(program);
    value.replace("\\\\", "\\");
    value.replace("%%", "%");
    ASSERT_TRUE(value.startsWith('"') && value.endsWith('"'));
    value = value.mid(1, value.size() - 2);
    QString unquoted;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        unquoted += value[i];
    }
    EXPECT_EQ(unquoted, program);
}

TEST_F(FileManagerMenusTest, InstallWritesEachFormAndRemoveTakesItAway)
{
    for (FileManager manager : all()) {
        SCOPED_TRACE(name(manager).toStdString());
        EXPECT_FALSE(isInstalled(manager));
        ASSERT_EQ(install(manager, program), std::nullopt);
        EXPECT_TRUE(isInstalled(manager));
        ASSERT_EQ(install(manager, program), std::nullopt) << "installing twice replaces";
        EXPECT_TRUE(path(manager).startsWith(dir.path()));
        ASSERT_EQ(remove(manager), std::nullopt);
        EXPECT_FALSE(isInstalled(manager));
        EXPECT_EQ(remove(manager), std::nullopt) << "removing what is not there succeeds";
    }
    // The Nautilus script runs the program with the selected files as they are.
    ASSERT_EQ(install(FileManager::nautilus, "/bin/echo"), std::nullopt);
    EXPECT_TRUE(QFileInfo(path(FileManager::nautilus)).isExecutable());
    QProcess script;
    script.start(path(FileManager::nautilus), {"/tmp/a b.png", "/tmp/c\nd.md"});
    ASSERT_TRUE(script.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(script.readAllStandardOutput()), "--wheel /tmp/a b.png /tmp/c\nd.md\n");
    // The Dolphin service menu must be executable for Dolphin to run it.
    ASSERT_EQ(install(FileManager::dolphin, program), std::nullopt);
    EXPECT_TRUE(QFileInfo(path(FileManager::dolphin)).isExecutable());
    QSettings entry(path(FileManager::dolphin), QSettings::IniFormat);
    EXPECT_EQ(entry.value("Desktop Action toviConvertWheel/Name").toString(), "Tovi Convert Wheel");
}

TEST_F(FileManagerMenusTest, RemoveLeavesAScriptItDidNotWrite)
{
    const QString script = path(FileManager::nautilus);
    QDir().mkpath(QFileInfo(script).absolutePath());
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho the user's own\n");
    f.close();
    EXPECT_EQ(remove(FileManager::nautilus), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(script));
}

// Thunar keeps every custom action in one file: the user's actions survive byte for byte.
TEST_F(FileManagerMenusTest, ThunarsOtherActionsAreKept)
{
    const QString mine =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<actions>\n"
                       "<action>\n"
                       "\t<icon>utilities-terminal</icon>\n"
                       "\t<name>Open Terminal Here</name>\n"
                       "\t<unique-id>1234-1</unique-id>\n"
                       "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
                       "\t<description>Example &amp; more</description>\n"
                       "\t<patterns>*</patterns>\n"
                       "\t<startup-notify/>\n"
                       "\t<directories/>\n"
                       "</action>\n"
                       "</actions>\n");
    const std::optional<QString> with = thunarFileWith(mine, program);
    ASSERT_TRUE(with);
    EXPECT_TRUE(with->contains("<unique-id>1234-1</unique-id>"));
    EXPECT_TRUE(with->contains("<unique-id>toviconvert-wheel</unique-id>"));
    EXPECT_TRUE(with->contains("Example &amp; more"));
    // Adding again replaces ours; removing gives back exactly the user's file.
    const std::optional<QString> twice = thunarFileWith(*with, program);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->count("toviconvert-wheel"), 1);
    EXPECT_EQ(thunarFileWithout(*twice), mine);

    // A missing or empty file gets a fresh one; an empty root element is opened.
    EXPECT_TRUE(thunarFileWith(QString(), program)->contains("<actions>"));
    const std::optional<QString> empty = thunarFileWith("<actions/>", program);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->contains("toviconvert-wheel"));
    EXPECT_TRUE(thunarFileWith(*empty, program).has_value()) << empty->toStdString();

    // A file that is not a list of actions is never rewritten.
    for (const QString &broken :
         {QStringLiteral("<actions><action>"), QStringLiteral("<other/>"), QStringLiteral("not xml at all")})
        EXPECT_FALSE(thunarFileWith(broken, program).has_value()) << broken.toStdString();
    const QString file = path(FileManager::thunar);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<actions><action>");
    f.close();
    EXPECT_TRUE(install(FileManager::thunar, program).has_value());
    EXPECT_EQ(read(file), "<actions><action>");
}

} // namespace

TEST_F(FileManagerMenusTest, ControlCharactersInTheProgramPathAreRefused)
{
    const QStringList programs{"/opt/evil\nX-Injected=1/toviconvert", "/opt/evil\r/toviconvert",
                               QStringLiteral("/opt/evil%1/toviconvert").arg(QChar(0x1b))};
    for (FileManager manager : all()) {
        for (const QString &bad : programs) {
            SCOPED_TRACE(
                QString(name(manager) + u" " + QString::fromLatin1(bad.toUtf8().toPercentEncoding())).toStdString());
            EXPECT_NE(install(manager, bad), std::nullopt);
            EXPECT_FALSE(QFileInfo::exists(path(manager)));
        }
    }
    // The quoting shared with the autostart entry refuses them too.
    EXPECT_ANY_THROW(nemoAction(programs.first()));
    EXPECT_ANY_THROW(dolphinServiceMenu(programs.first()));
}
