// The tray application in a Wayland session without XWayland, under a headless
// Weston: what needs X11 is off with one notice, the rest runs.
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using tovi::test::TempDir;

namespace {

// Used three times: as Weston's --socket argument, as WAYLAND_DISPLAY for the clients, and as the
// file name awaited in the runtime directory.
const QString socketName = QStringLiteral("tovi-wayland-test");

// Polls every 20 ms and returns as soon as the condition holds. The condition is tested before the
// deadline, so one that already holds succeeds without sleeping.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Asks the process to end, kills it after five seconds, and waits for the exit in both cases. A
// process that never started or has already ended is left alone, so calling this twice does no
// harm.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished();
}

// Each test gets its own compositor and its own tray application, both living in a temporary
// directory. SetUp starts them in that order and waits for each to be ready; the tests then follow
// the application through its trace file, its exit codes and its standard error.
class WaylandAppTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tovi::test::installed({QStringLiteral("weston")}));
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        QDir(dir.path()).mkdir(QStringLiteral("runtime"));
        ::chmod(QFile::encodeName(dir.file(QStringLiteral("runtime"))).constData(), 0700);
        environment = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY there is no X server to fall back on. An inherited QT_QPA_PLATFORM, such
        // as offscreen, would keep the application off the compositor.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.file(QStringLiteral("runtime")));
        // Configuration and home point into the temporary directory, so the user's own settings
        // neither influence the test nor get changed by it.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), dir.path());
        // The tour opens on a first launch; this test is about the notice and the socket.
        dir.write(QStringLiteral("config/toviconvert/defaults.json"), R"({"introductionShown":true})");
        environment.insert(QStringLiteral("TOVI_TRACE"), dir.file(QStringLiteral("trace")));

        compositor.setProcessEnvironment(environment);
        compositor.setProcessChannelMode(QProcess::MergedChannels);
        compositor.start(weston,
                         {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socketName,
                          QStringLiteral("--idle-time=0"), QStringLiteral("--shell=kiosk-shell.so")});
        ASSERT_TRUE(compositor.waitForStarted())
            << "weston could not be started: " << compositor.errorString().toStdString();
        const QString socket = dir.file(QStringLiteral("runtime/") + socketName);
        // The socket file appears once Weston has set up its display; an application started
        // earlier would find nothing to connect to.
        if (!waitFor([&] { return QFileInfo::exists(socket) || compositor.state() == QProcess::NotRunning; }, 20000)
            || compositor.state() == QProcess::NotRunning)
            FAIL() << "weston did not start: " << compositor.readAll().toStdString();

        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(TOVICONVERT_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return traced("ready") == 1 || app.state() == QProcess::NotRunning; }, 30000));
        ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    }
    // GoogleTest calls this even after a fatal failure in SetUp, so either process may not have
    // been started. The application goes first, while its display still exists.
    void TearDown() override
    {
        stop(app);
        stop(compositor);
    }

    // Counts the trace lines that begin with the event name and a space, so "tray" does not count
    // a "no-tray" line. The file is read afresh on each call, and one that does not exist yet
    // counts as 0, which lets waitFor poll it from the start.
    int traced(const char *event) const
    {
        QFile file(dir.file(QStringLiteral("trace")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        int count = 0;
        for (const QByteArray &line : file.readAll().split('\n'))
            count += line.startsWith(QByteArray(event).append(' '));
        return count;
    }
    // Runs the binary a second time in the same environment, as a file manager action would, and
    // returns its exit code. A crash, or a run killed after 30 seconds, gives -1, which no
    // expected code matches.
    int runTovi(const QStringList &arguments, QByteArray *errors = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TOVICONVERT_BINARY), arguments);
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished();
        if (errors)
            *errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Declared first and so destroyed last, after the processes that use the directory.
    TempDir dir;
    QProcessEnvironment environment;
    QProcess compositor;
    QProcess app;
};

TEST_F(WaylandAppTest, StartsWithOneNoticeAndOpensTheWheelForAFileManagerAction)
{
    const QString notes = dir.write(QStringLiteral("notes.md"), "# Notes\n\nConverted on *Wayland*.\n");
    EXPECT_EQ(runTovi({QStringLiteral("--wheel"), notes}), 0);
    // The second process has already exited, so the painted event has to come from the instance
    // started in SetUp. More than one repaint is fine.
    EXPECT_TRUE(waitFor([&] { return traced("painted") >= 1; }, 20000)) << "the running instance showed the wheel";

    QByteArray errors;
    // A file that does not exist is refused with exit code 1 and named on the caller's own
    // standard error.
    EXPECT_EQ(runTovi({QStringLiteral("--wheel"), dir.file(QStringLiteral("missing.md"))}, &errors), 1);
    EXPECT_TRUE(errors.contains("missing.md")) << errors.toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    // The notice comes once the tray is known (a tray host is waited for a while).
    EXPECT_TRUE(waitFor([&] { return traced("tray") + traced("no-tray") == 1; }, 20000));

    // Stopped before reading, so that standard error is complete, including anything written on
    // the way out. TearDown then finds the application already ended.
    stop(app);
    const QList<QByteArray> lines = app.readAllStandardError().split('\n');
    QList<QByteArray> shown;
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            shown.append(line);
    }
    // An ASSERT, because first() below needs an entry.
    ASSERT_EQ(shown.size(), 1) << "one notice and nothing else: " << lines.join('\n').toStdString();
    EXPECT_TRUE(shown.first().contains("need an X11 session")) << shown.first().toStdString();
}

} // namespace
