#include "App/Launch.h"

#include "App/InstanceChannel.h"
#include "App/Quitting.h"
#include "App/SignalPipe.h"
#include "App/TrayApplication.h"
#include "Convert/ConversionRunner.h"
#include "Foundation/Localized.h"
#include "Foundation/UnfinishedRecord.h"
#include "Platform/portal/PortalAppearance.h"
#include "Platform/x11/X11Platform.h"
#include "Settings/SettingsServices.h"
#include "ToviKit/ToviAboutInfo.h"
#include "ToviKit/ToviAppearanceController.h"
#include "ToviKit/ToviStyle.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

// jemalloc's control, where the program runs on jemalloc (not in sanitizer builds).
extern "C" int mallctl(const char *name, void *oldValue, size_t *oldLength, void *newValue, size_t newLength)
    __attribute__((weak));

namespace tovi::Launch {

namespace {

constexpr int exitTaken = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

void printError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QByteArray absolute(const QByteArray &path)
{
    if (path.startsWith('/'))
        return path;
    QByteArray cwd(4096, '\0');
    while (!::getcwd(cwd.data(), size_t(cwd.size()))) {
        if (errno != ERANGE || cwd.size() > (1 << 20))
            return {};
        cwd.resize(cwd.size() * 2);
    }
    cwd.truncate(qsizetype(std::strlen(cwd.constData())));
    return cwd == "/" ? QByteArray("/" + path) : QByteArray(cwd + '/' + path);
}

// This program's own file, so that a started instance runs under its name (process
// lists and pgrep show the command's name, not "exe"). /proc/self/exe when the file
// was replaced or removed since this process started.
QByteArray ownProgram()
{
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return QByteArrayLiteral("/proc/self/exe");
    target.truncate(length);
    struct stat info
    {
    };
    if (!target.startsWith('/') || ::stat(target.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QByteArrayLiteral("/proc/self/exe");
    return target;
}

// Starts the tray application on its own, detached from this process.
bool startInstance()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    QByteArray program = ownProgram();
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int status = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return status == 0;
}

// jemalloc returns freed memory to the system as it decays, but only on later
// allocator calls: an idle tray makes few, and kept what a finished conversion
// had freed (tens of MB after a GIF). Its background thread returns it meanwhile.
void returnFreedMemoryWhileIdle()
{
    if (!mallctl)
        return;
    bool on = true;
    mallctl("background_thread", nullptr, nullptr, &on, sizeof on);
}

// Sends a message, waiting up to `patience` for an instance that is still starting:
// it listens once it is set up, and its first answer may still take a while.
InstanceChannel::SendResult sendPatiently(const QString &socket, const InstanceMessage &message, int patienceMs)
{
    const QDeadlineTimer deadline(patienceMs);
    while (true) {
        const int replyMs = std::max(3000, int(deadline.remainingTime()));
        const InstanceChannel::SendResult result = InstanceChannel::send(socket, message, 3000, replyMs);
        if (result != InstanceChannel::SendResult::noInstance || deadline.hasExpired())
            return result;
        QThread::msleep(50);
    }
}

} // namespace

int wheel(const QList<QByteArray> &files)
{
    if (files.isEmpty()) {
        printError(tr("toviconvert: --wheel needs at least one file."));
        return exitUsage;
    }
    // A missing file is named here and still sent: the running instance shows the
    // failure, which is all a user of a file-manager action sees.
    QList<QByteArray> paths;
    bool anyExists = false;
    for (const QByteArray &file : files) {
        const QByteArray path = absolute(file);
        if (path.isEmpty()) {
            printError(tr("toviconvert: “%1”: no such file or folder.", QFile::decodeName(file)));
            continue;
        }
        struct stat info
        {
        };
        if (::stat(path.constData(), &info) != 0)
            printError(tr("toviconvert: “%1”: no such file or folder.", QFile::decodeName(file)));
        else
            anyExists = true;
        if (path.size() > qsizetype(InstanceMessage::maxPathBytes)) {
            printError(tr("toviconvert: “%1”: the path is too long.", QFile::decodeName(file)));
            continue;
        }
        paths.append(path);
    }
    if (paths.isEmpty())
        return exitFailed;
    if (paths.size() > qsizetype(InstanceMessage::maxPaths)) {
        printError(tr("toviconvert: at most %1 files at once.", InstanceMessage::maxPaths));
        return exitFailed;
    }
    QString problem;
    const std::optional<QString> folder = InstanceChannel::folder(&problem);
    if (!folder) {
        printError(tr("toviconvert: %1", problem));
        return exitFailed;
    }
    const QString socket = InstanceChannel::socketPath(*folder);
    const InstanceMessage message = InstanceMessage::wheel(paths);
    InstanceChannel::SendResult result = InstanceChannel::send(socket, message);
    if (result == InstanceChannel::SendResult::noInstance) {
        if (!hasDisplay() || !startInstance()) {
            printError(tr("toviconvert: no running Tovi Convert was found; start it with “toviconvert” first."));
            return exitFailed;
        }
        result = sendPatiently(socket, message, 20000);
    }
    switch (result) {
    case InstanceChannel::SendResult::accepted:
        return anyExists ? exitTaken : exitFailed;
    case InstanceChannel::SendResult::refused:
        printError(tr("toviconvert: the running Tovi Convert refused the request."));
        return exitFailed;
    case InstanceChannel::SendResult::noInstance:
        printError(tr("toviconvert: Tovi Convert did not start."));
        return exitFailed;
    }
    return exitFailed;
}

int tray(int argc, char **argv)
{
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        std::fputs("toviconvert: the tray application needs an X11 session (DISPLAY is not set).\n"
                   "The headless commands work without one; see “toviconvert --help”.\n",
                   stderr);
        return exitFailed;
    }
    // Under Wayland, XWayland (where it runs) gives the drag chords and the shortcut
    // for the applications that use it.
    if (x11 && wayland && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QString problem;
    const std::optional<QString> folder = InstanceChannel::folder(&problem);
    if (!folder) {
        printError(tr("toviconvert: %1", problem));
        return exitFailed;
    }
    InstanceLock lock;
    if (!lock.tryLock(InstanceChannel::lockPath(*folder))) {
        // One instance per user: the running one shows Settings.
        const auto result = sendPatiently(InstanceChannel::socketPath(*folder), InstanceMessage::reopen(), 5000);
        return result == InstanceChannel::SendResult::accepted ? exitTaken : exitFailed;
    }
    // What a run that crashed left unfinished goes, off the start's way.
    UnfinishedRecord::removeLeftoversInBackground();

    // The allocator asks for huge pages, which speeds up conversions but keeps
    // tens of MB resident in an application that mostly waits: off for the tray.
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    returnFreedMemoryWhileIdle();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("toviconvert"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tovi Convert"));
    // The About page shows it: the project's version in CMake.
    QApplication::setApplicationVersion(ToviAboutInfo::buildVersion());
    // The installed desktop entry, so that the desktop matches our windows to it.
    QApplication::setDesktopFileName(QStringLiteral("com.orvane.tovi.convert"));
    QApplication::setWindowIcon(SettingsServices::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    X11Platform *x11Platform = X11Platform::instance();
    Platform &platform = x11Platform ? static_cast<Platform &>(*x11Platform) : Platform::qt();
    Platform::setCurrent(platform);
    ToviStyle::install();

    PortalAppearance desktopAppearance;
    ToviAppearanceController::instance().follow(desktopAppearance);
    desktopAppearance.start();

    // A signal ends the run as the tray's Quit does.
    SignalPipe stopSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&stopSignals, &SignalPipe::received, &app, [] { QApplication::quit(); });

    TrayApplication application(platform);
    if (!application.start(InstanceChannel::socketPath(*folder)))
        return exitFailed;
    const int status = QApplication::exec();
    // Work still inside a library is not waited for past the grace: what it
    // began is removed and the process ends without unwinding.
    if (!Quitting::endWork(ConversionRunner::shared()))
        ::_exit(status);
    return status;
}

} // namespace tovi::Launch
