#include "Convert/LibreOffice.h"

#include "Convert/PackageZip.h"
#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/ProcessRunner.h"
#include "Foundation/SaveError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovi::LibreOffice {

namespace {

struct Settings
{
    std::optional<QString> executable;
    std::chrono::milliseconds limit = stepLimit;
};

std::mutex settingsMutex;
Settings overridden;

Settings currentSettings()
{
    std::lock_guard lock(settingsMutex);
    return overridden;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

void removeTree(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(native(path).toStdString()), ignored);
}

// Milliseconds on a clock that keeps counting while the machine sleeps.
qint64 bootMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Asks `stop` to stop once `limit` has passed, unless finished first.
class Watchdog
{
public:
    Watchdog(std::stop_source stop, std::chrono::milliseconds limit)
        : m_thread([this, stop, limit]() mutable { watch(stop, limit); })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    bool fired() const { return m_fired.load(); }

private:
    void watch(std::stop_source &stop, std::chrono::milliseconds limit)
    {
        const qint64 deadline = bootMilliseconds() + limit.count();
        std::unique_lock lock(m_mutex);
        while (!m_finished) {
            const qint64 left = deadline - bootMilliseconds();
            if (left <= 0) {
                m_fired = true;
                stop.request_stop();
                return;
            }
            // Short slices: the steady clock stands still while the machine sleeps.
            m_wake.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, 1000)));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_finished = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

bool isRegularFile(const QString &path)
{
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies a folder tree of plain folders and files (links and others skipped).
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = to + u'/' + QDir(from).relativeFilePath(info.filePath());
        if (info.isSymLink())
            continue;
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (info.isFile()) {
            std::error_code failed;
            if (!std::filesystem::copy_file(native(info.filePath()).toStdString(), native(target).toStdString(),
                                            failed))
                return false;
        }
    }
    return true;
}

// Keeps a freshly built profile as the template, unless one appeared meanwhile.
void keepAsTemplate(const QString &profile)
{
    const QString templateFolder = profileTemplate();
    if (templateFolder.isEmpty() || QFileInfo::exists(templateFolder))
        return;
    const QString parent = QFileInfo(templateFolder).absolutePath();
    if (!QDir().mkpath(parent))
        return;
    const QString staging = parent + QStringLiteral("/.profile-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!copyTree(profile, staging)) {
        removeTree(staging);
        return;
    }
    ::chmod(native(staging).constData(), 0700);
    if (::renameat2(AT_FDCWD, native(staging).constData(), AT_FDCWD, native(templateFolder).constData(),
                    RENAME_NOREPLACE)
        != 0)
        removeTree(staging);
}

// The profile's answer to what a document links to: nothing is fetched or
// read from outside the document (links from documents outside the trusted
// locations, which are none, are refused), and no macro runs.
constexpr const char *lockedSettings =
    R"(<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
)";

// Writes the locked settings into the profile's registry, after what is there
// so that they win over anything a template holds. A profile used before
// holds them already: they are taken out first, so they stand once, last.
bool lockProfile(const QString &profile)
{
    const QString path = profile + QStringLiteral("/user/registrymodifications.xcu");
    if (!QDir().mkpath(profile + QStringLiteral("/user")))
        return false;
    QByteArray text;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly))
        text = existing.readAll();
    existing.close();
    for (const QByteArray &line : QByteArray(lockedSettings).split('\n')) {
        if (!line.isEmpty())
            text.replace(QByteArray(line + '\n'), QByteArray());
    }
    const qsizetype end = text.lastIndexOf("</oor:items>");
    if (end < 0)
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
               "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
               + QByteArray(lockedSettings) + "</oor:items>\n";
    else
        text.insert(end, lockedSettings);
    // A new file put in place: a run killed meanwhile leaves the old one whole.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// How many prepared profiles the runs of one template may hold: one per run
// at a time; runs beyond them copy the template into their workspace.
constexpr int reusedProfiles = 4;

// A profile prepared from the template once and reused by later runs, one run
// at a time (a lock beside it, held while the run lasts): a run no longer
// copies the template's folders in and removes them afterwards. LibreOffice
// replaces the files it changes, and a converted document leaves no trace in
// the profile; the locked settings are written again before every run.
class ReusedProfile
{
public:
    // The first free profile of the template, prepared when missing; none
    // when all are taken or none can be made.
    static std::optional<ReusedProfile> take(const QString &templateFolder)
    {
        for (int i = 0; i < reusedProfiles; ++i) {
            const QString path = templateFolder + QStringLiteral(".run-") + QString::number(i);
            const int fd =
                ::open(native(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                return std::nullopt;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            ReusedProfile profile(path, fd);
            if (QFileInfo(path).isDir() || profile.prepare(templateFolder))
                return profile;
            return std::nullopt;
        }
        return std::nullopt;
    }

    ReusedProfile(ReusedProfile &&other) noexcept
        : path(other.path)
        , m_lock(std::exchange(other.m_lock, -1))
    {}
    ReusedProfile &operator=(ReusedProfile &&) = delete;
    ~ReusedProfile()
    {
        if (m_lock >= 0)
            ::close(m_lock);
    }

    // After a run that was stopped or crashed, which may have left the profile
    // half written: the next run prepares it again.
    void discard() { removeTree(path); }

    const QString path;

private:
    ReusedProfile(QString path, int lock)
        : path(std::move(path))
        , m_lock(lock)
    {}

    bool prepare(const QString &templateFolder)
    {
        const QString staging = path + QStringLiteral(".new");
        removeTree(staging);
        if (!copyTree(templateFolder, staging) || ::chmod(native(staging).constData(), 0700) != 0
            || ::rename(native(staging).constData(), native(path).constData()) != 0) {
            removeTree(staging);
            return false;
        }
        return true;
    }

    int m_lock;
};

// The program to start for `tool`: LibreOffice's own launcher when `tool` is
// its start script, which on Linux only sets one variable and starts the
// launcher beside it (after a handful of helper processes to find it); the
// script itself when anything else may be set up there.
QString launcher(const QString &tool, ProcessOptions &options)
{
    const QFileInfo script(QFileInfo(tool).canonicalFilePath());
    if (script.fileName() != u"soffice")
        return tool;
    const QString folder = script.absolutePath();
    const QFileInfo splash(folder + QStringLiteral("/oosplash"));
    if (!splash.isFile() || !splash.isExecutable() || QFileInfo::exists(folder + QStringLiteral("/ooenv")))
        return tool;
    options.extraEnvironment.insert(QStringLiteral("SAL_ENABLE_FILE_LOCKING"), QStringLiteral("1"));
    return splash.filePath();
}

int endAtOnce(void *)
{
    return 0;
}

// Whether children can run in a network namespace of their own (an
// unprivileged user namespace): asked once per process, by a child made in
// such namespaces that ends at once (no program is started for the question).
bool canCutNetwork()
{
    static const bool can = [] {
        if (ProcessRunner::locate(QStringLiteral("unshare")).isEmpty())
            return false;
        // The child runs on its own copy of this stack.
        alignas(16) char stack[16384];
        const pid_t pid = ::clone(endAtOnce, stack + sizeof stack, CLONE_NEWUSER | CLONE_NEWNET | SIGCHLD, nullptr);
        if (pid < 0)
            return false;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

// Copies a finished file to a partial beside the destination and publishes it.
QString publishCopy(const QString &file, const QString &destination, const QString &extension)
{
    OutputFile::Partial partial(destination, extension);
    const int in = ::open(native(file).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw SaveError::diagnose(partial.destination());
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw SaveError::fromErrno(errno, partial.destination());
        }
        partial.write(QByteArray::fromRawData(buffer.constData(), qsizetype(got)));
    }
    return partial.publish();
}

} // namespace

QString executable()
{
    const Settings settings = currentSettings();
    if (settings.executable)
        return ProcessRunner::locate(*settings.executable);
    return ProcessRunner::locate(QStringLiteral("soffice"));
}

QString profileTemplate()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    // One template per LibreOffice build: a newer one would migrate it on every run.
    QString key;
    const QString tool = executable();
    if (!tool.isEmpty()) {
        QFile version(QFileInfo(QFileInfo(tool).canonicalFilePath()).absolutePath() + QStringLiteral("/versionrc"));
        if (version.open(QIODevice::ReadOnly))
            key = u'-'
                  + QString::fromLatin1(
                      QCryptographicHash::hash(version.read(1 << 20), QCryptographicHash::Sha1).toHex().left(12));
    }
    return cache + QStringLiteral("/toviconvert/libreoffice-profile") + key;
}

QString convertInto(const QString &source, const QString &filter, const QString &folder, const CancelToken &cancel)
{
    const Settings settings = currentSettings();
    const QString tool = executable();
    if (tool.isEmpty())
        throw MissingToolError(QStringLiteral("LibreOffice"));
    throwIfCancelled(cancel);
    if (!isRegularFile(source))
        throw ConversionError::unreadable(source);

    PackageZip::Workspace workspace(QStringLiteral("libreoffice"));
    const QString input = workspace.path + QStringLiteral("/in");
    const QString output = folder;
    if (!QDir().mkpath(input))
        throw SaveError::diagnose(workspace.path + QStringLiteral("/in/x"));
    // Its own temporary files (lu*.tmp folders), which a stopped run leaves
    // behind, go with the workspace.
    const QString temporary = workspace.path + QStringLiteral("/tmp");
    if (::mkdir(native(temporary).constData(), 0700) != 0)
        throw SaveError::fromErrno(errno, temporary);

    const QString templateFolder = profileTemplate();
    const bool haveTemplate = !templateFolder.isEmpty() && QFileInfo(templateFolder).isDir();
    std::optional<ReusedProfile> reused = haveTemplate ? ReusedProfile::take(templateFolder) : std::nullopt;
    QString profile = workspace.path + QStringLiteral("/profile");
    bool warm = bool(reused);
    if (reused) {
        profile = reused->path;
    } else {
        warm = haveTemplate && copyTree(templateFolder, profile);
        if (!warm)
            removeTree(profile);
    }
    if (!lockProfile(profile))
        throw SaveError::diagnose(profile + QStringLiteral("/user/registrymodifications.xcu"));

    // The source under a plain name: LibreOffice reads it through the link and
    // names its result after it.
    QString extension = QFileInfo(source).suffix().toLower();
    extension.remove(QChar(u'/'));
    const QString link = input + QStringLiteral("/document") + (extension.isEmpty() ? QString() : u'.' + extension);
    const QString target = QFileInfo(source).absoluteFilePath();
    if (::symlink(native(target).constData(), native(link).constData()) != 0)
        throw SaveError::fromErrno(errno, link);

    QStringList arguments{
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded),
        QStringLiteral("--headless"),
        QStringLiteral("--invisible"),
        QStringLiteral("--nocrashreport"),
        QStringLiteral("--nodefault"),
        QStringLiteral("--nofirststartwizard"),
        QStringLiteral("--nolockcheck"),
        QStringLiteral("--nologo"),
        QStringLiteral("--norestore"),
        QStringLiteral("--convert-to"),
        filter,
        QStringLiteral("--outdir"),
        output,
        link,
    };
    ProcessOptions options;
    options.workingDirectory = workspace.path;
    options.extraEnvironment.insert(QStringLiteral("TMPDIR"), temporary);
    // A second wall: no network at all where the system lets us take it away.
    QString program = launcher(tool, options);
    if (canCutNetwork()) {
        arguments.prepend(program);
        arguments = QStringList{QStringLiteral("--user"), QStringLiteral("--map-current-user"), QStringLiteral("--net"),
                                QStringLiteral("--")}
                    + arguments;
        program = ProcessRunner::locate(QStringLiteral("unshare"));
    }

    std::stop_source stop;
    std::stop_callback forward(cancel, [&stop] { stop.request_stop(); });
    {
        Watchdog watchdog(stop, settings.limit);
        try {
            ProcessRunner::run(program, arguments, options, stop.get_token());
        } catch (ProcessFailure &failure) {
            if (reused && failure.crashed)
                reused->discard();
            failure.tool = QFileInfo(tool).fileName();
            throw;
        } catch (const Cancelled &) {
            if (reused)
                reused->discard();
            if (watchdog.fired() && !cancel.stop_requested())
                throw ConversionError::failed(
                    tr("LibreOffice took too long to read “%1”.", QFileInfo(source).fileName()));
            throw;
        }
    }
    throwIfCancelled(cancel);

    // What it wrote: "document.<new extension>", plus any files beside it.
    QString written;
    const QFileInfoList results = QDir(output).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &info : results) {
        if (info.completeBaseName() == u"document" || info.baseName() == u"document") {
            written = info.fileName();
            break;
        }
    }
    if (written.isEmpty())
        throw ConversionError::unreadable(source);

    if (!warm)
        keepAsTemplate(profile);
    return folder + u'/' + written;
}

QString convert(const QString &source, const QString &filter, const QString &extension, const QString &destination,
                const CancelToken &cancel)
{
    SaveError::checkWritable(destination);
    PackageZip::Workspace folder(QStringLiteral("libreoffice-out"));
    const QString written = convertInto(source, filter, folder.path, cancel);
    throwIfCancelled(cancel);
    return publishCopy(written, destination, extension);
}

Override::Override(QString executable, std::chrono::milliseconds limit)
{
    std::lock_guard lock(settingsMutex);
    m_previous = std::make_shared<Settings>(overridden);
    overridden = Settings{std::move(executable), limit};
}

Override::~Override()
{
    std::lock_guard lock(settingsMutex);
    overridden = *std::static_pointer_cast<Settings>(m_previous);
}

} // namespace tovi::LibreOffice
