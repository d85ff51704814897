// The built toviconvert on audio and video files: every media target, a stop
// by SIGINT, and a folder the user may not write.

#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/stat.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// The child gets the test's own environment without the two display variables, so the command must
// work with no desktop session. Its settings come from configHome, not from the account that runs
// the tests.
QProcessEnvironment environment(const QString &configHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_CONFIG_HOME", configHome);
    return env;
}

struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// Call it after start(). It closes the child's standard input, waits at most three minutes, then
// kills the child and collects both output channels.
Outcome finish(QProcess &process)
{
    process.closeWriteChannel();
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
    }
    // exitCode() means something only after a normal exit, so a child killed by a signal counts as
    // -1. A status of 130 or 143 below therefore proves that the program handled the signal and
    // exited by itself.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST(MediaCli, EveryMediaTarget)
{
    TempDir dir;
    // The space in the name must survive into the output path. The tone is sampled at 48000 Hz
    // because libopus does not take 44100.
    const QString webm = ffmpegClip(dir.file("web clip.webm"), 1, 320, 180, 24, "sine=sample_rate=48000",
                                    {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
    const QString mkv =
        ffmpegClip(dir.file("film.mkv"), 1, 320, 180, 24, "sine=sample_rate=44100", {"-c:v", "libx264", "-c:a", "aac"});
    // Two sources times seven targets make 14 runs in one folder. The base names differ, so no two
    // runs want the same output: "web clip.webm" to wav gives "web clip.wav".
    for (const QString &source : {webm, mkv}) {
        for (const QString format : {"mp4", "mov", "m4a", "wav", "aiff", "flac", "gif"}) {
            QProcess process;
            process.setProcessEnvironment(environment(dir.path()));
            process.start(QStringLiteral(TOVICONVERT_BINARY), {"convert", "--to", format, source});
            const Outcome outcome = finish(process);
            EXPECT_EQ(outcome.status, 0) << format.toStdString() << ": " << outcome.err.toStdString();
            const QString expected =
                QFileInfo(source).path() + "/" + QFileInfo(source).completeBaseName() + "." + format;
            EXPECT_EQ(outcome.out, expected + "\n");
            EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.toStdString();
            EXPECT_FALSE(ffprobe(expected).value("streams").toArray().isEmpty()) << expected.toStdString();
        }
    }
    // QDir::Hidden adds dot files to the ordinary ones, so the pattern keeps just the names that
    // start with a dot: any partial file left over from a run.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\.")).isEmpty());
}

TEST(MediaCli, InterruptLeavesNothing)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("long.mkv"), 30, 640, 360, 30, "sine=frequency=440",
                                    {"-c:v", "libx264", "-preset", "ultrafast"});
    QDir().mkpath(dir.file("config/toviconvert"));
    // The value of outputSettings is itself JSON text, hence the escaped quotes. The file must
    // exist before the process starts.
    dir.write("config/toviconvert/defaults.json", R"({"outputSettings":"{\"video\":{\"quality\":\"best\"}}"})");
    QProcess process;
    process.setProcessEnvironment(environment(dir.file("config")));
    process.start(QStringLiteral(TOVICONVERT_BINARY), {"convert", "--to", "mp4", clip});
    ASSERT_TRUE(process.waitForStarted());
    // Wait for the hidden partial file, then interrupt.
    const auto partials = [&] {
        return QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\.toviconvert-"));
    };
    // At most 600 rounds of 50 ms, so 30 seconds.
    for (int i = 0; i < 600 && partials().isEmpty() && process.state() == QProcess::Running; ++i)
        QThread::msleep(50);
    // A signal sent before a partial exists would prove nothing about its removal.
    ASSERT_FALSE(partials().isEmpty()) << "no partial file appeared";
    ::kill(pid_t(process.processId()), SIGINT);
    const Outcome outcome = finish(process);
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(outcome.status, 130) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.isEmpty());
    EXPECT_EQ(dir.entries(), (QStringList{"config", "long.mkv"}));
}

namespace {

// Gives empty bytes when the process is gone or the file cannot be opened; both callers then
// answer false.
QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process has its own handler for the signal (SigCgt).
bool catches(qint64 pid, int signal)
{
    // The mask is hexadecimal, with bit n - 1 for signal n. With 4002, SIGINT (2) shifts by 1 and
    // SIGTERM (15) by 14, and both find a 1.
    for (const QByteArray &line : procFile(pid, "status").split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Whether the process has begun to make its application: Qt reads the locale
// (mapped from /usr/lib/locale) and then loads the platform plugin.
bool makingApplication(qint64 pid)
{
    const QByteArray maps = procFile(pid, "maps");
    return maps.contains("/usr/lib/locale/") || maps.contains("libqoffscreen");
}

} // namespace

// A signal while the command starts (its application is being set up) ends it
// with the signal's status, and no job runs. It is sent as soon as the process
// catches it or has begun to make its application, whichever comes first.
TEST(MediaCli, SignalDuringStartUp)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        TempDir dir;
        // The configuration has its own folder, so whatever is written there cannot upset the
        // comparison of dir's entries.
        TempDir config;
        const QString clip = ffmpegClip(dir.file("clip.mkv"), 1, 320, 180, 24, "sine=frequency=440");
        const QStringList before = dir.entries();
        QProcess process;
        QProcessEnvironment env = environment(config.path());
        env.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TOVICONVERT_BINARY), {"convert", "--to", "mp4", clip});
        ASSERT_TRUE(process.waitForStarted());
        const qint64 pid = process.processId();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The start-up phase is short, so it is polled every 100 microseconds. When the 30 seconds
        // run out the signal is sent all the same.
        while (!catches(pid, signal) && !makingApplication(pid) && process.state() == QProcess::Running
               && std::chrono::steady_clock::now() < deadline)
            QThread::usleep(100);
        ASSERT_EQ(::kill(pid_t(pid), signal), 0);
        const Outcome outcome = finish(process);
        // 128 + 2 for SIGINT, 128 + 15 for SIGTERM. A process that began its application before it
        // had a handler would die of the signal, and finish() would return -1.
        EXPECT_EQ(outcome.status, signal == SIGINT ? 130 : 143) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
        EXPECT_EQ(dir.entries(), before);
    }
}

TEST(MediaCli, FolderWithoutPermission)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    TempDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    // The other user may enter the folder (0755) and read the clip (0644) but not write beside it,
    // so saving is the step that fails.
    const QString clip = ffmpegClip(dir.file("clip.mkv"), 0.5, 64, 48, 10, "sine=frequency=440");
    ::chmod(QFile::encodeName(clip).constData(), 0644);
    QProcess process;
    QProcessEnvironment env = environment(dir.path());
    // The inherited HOME would be that of root.
    env.insert("HOME", dir.path());
    process.setProcessEnvironment(env);
    process.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", TOVICONVERT_BINARY,
                                       "convert", "--to", "wav", clip});
    const Outcome outcome = finish(process);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.trimmed(),
              "clip.mkv: You don’t have permission to save in “" + QFileInfo(dir.path()).fileName() + "”.");
    EXPECT_EQ(dir.entries(), QStringList{"clip.mkv"});
}
