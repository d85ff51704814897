#include "Convert/ArchiveConversion.h"

#include "Convert/ConversionError.h"
#include "Convert/FailureMessage.h"
#include "Convert/Localized.h"
#include "Convert/OutputFile.h"
#include "Convert/OutputNaming.h"
#include "Convert/ProcessRunner.h"
#include "Tools/SaveError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tovi::ArchiveConversion {

namespace {

using namespace std::chrono_literals;

std::mutex setupMutex;
Setup currentSetup;

const QString stagingPrefix = QStringLiteral(".ToviConvert-");

// ---------------------------------------------------------------- texts

ConversionError notEnoughSpace()
{
    return ConversionError::failed(tr("There isn’t enough free space to save the result."));
}

ConversionError damaged(const QString &archive)
{
    return ConversionError::failed(
        tr("“%1” is damaged or isn’t an archive Tovi Convert can open.", QFileInfo(archive).fileName()));
}

// ---------------------------------------------------------------- file system

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

std::optional<struct stat> linkStatus(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    return st;
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString parentFolder(const QString &path)
{
    return QFileInfo(absoluteClean(path)).path();
}

QString lastComponent(const QString &path)
{
    return QFileInfo(absoluteClean(path)).fileName();
}

// A real folder (not a symbolic link to one).
bool isPlainFolder(const QString &path, bool allowsHidden)
{
    if (!allowsHidden && lastComponent(path).startsWith(u'.'))
        return false;
    const auto st = linkStatus(encoded(path));
    return st && S_ISDIR(st->st_mode);
}

qint64 freeBytes(const QString &folder)
{
    struct statvfs fs;
    if (::statvfs(encoded(folder).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Every item must exist before a tool sees it: zip skips a missing name with
// a warning and still reports success.
void requireItems(const QStringList &items)
{
    for (const QString &item : items) {
        if (!linkStatus(encoded(absoluteClean(item))))
            throw ConversionError::unreadable(item);
    }
}

// Calls visit(relativePath) for everything beneath `root`, parents before
// their contents, names sorted by their bytes. With skipMetadata, metadata
// names and whatever lies beneath them are left out. Symbolic links are never
// followed; a folder that cannot be opened contributes nothing beneath it.
template <typename Visit>
void walk(const QByteArray &root, bool skipMetadata, const CancelToken &cancel, Visit &&visit)
{
    struct Node
    {
        QByteArray path;
        bool folder;
    };
    std::vector<Node> stack;
    const auto pushChildren = [&](const QByteArray &relative) {
        const QByteArray folder = relative.isEmpty() ? root : root + '/' + relative;
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            return;
        std::vector<Node> children;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == ".." || (skipMetadata && isMetadataName(name)))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                const auto st = linkStatus(folder + '/' + name);
                isFolder = st && S_ISDIR(st->st_mode);
            }
            children.push_back({relative.isEmpty() ? name : relative + '/' + name, isFolder});
        }
        ::closedir(dir);
        std::sort(children.begin(), children.end(),
                  [](const Node &a, const Node &b) { return a.path > b.path; });
        for (Node &child : children)
            stack.push_back(std::move(child));
    };

    pushChildren({});
    qint64 seen = 0;
    while (!stack.empty()) {
        if ((++seen & 0x3ff) == 0)
            throwIfCancelled(cancel);
        const Node node = std::move(stack.back());
        stack.pop_back();
        visit(node.path);
        if (node.folder)
            pushChildren(node.path);
    }
}

// Removes a file or a folder with everything in it; failures are ignored.
void removeAll(const QString &path)
{
    const QByteArray bytes = encoded(path);
    const auto st = linkStatus(bytes);
    if (!st)
        return;
    if (S_ISDIR(st->st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(bytes.constData());
}

mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// ---------------------------------------------------------------- naming

int utf8Length(const QString &text)
{
    return int(text.toUtf8().size());
}

// "<folder of the first item>/<stem>.<extension>": the single item's full
// name or "Archive", cut to fit 226 bytes with the extension. The name is
// claimed (and numbered when taken) only when the archive is published.
QString archiveDestination(const QStringList &items, const QString &extension)
{
    const QString base = items.size() == 1 ? lastComponent(items.first()) : tr("Archive");
    const QString stem = OutputNaming::truncated(OutputNaming::visibleName(base),
                                                 OutputNaming::maximumBytes - 1 - utf8Length(extension));
    return OutputNaming::numbered(parentFolder(items.first()), stem, extension, 1);
}

// ---------------------------------------------------------------- progress

// Reports done / total, at most once per percent; callable from one reader
// thread at a time.
class CountProgress
{
public:
    CountProgress(const Progress &progress, qint64 total) : m_progress(progress), m_total(std::max<qint64>(total, 1))
    {
        if (m_progress)
            m_progress(0.0);
    }

    void step()
    {
        if (!m_progress)
            return;
        const qint64 done = std::min(++m_done, m_total);
        const int percent = int(done * 100 / m_total);
        if (percent > m_reported) {
            m_reported = percent;
            m_progress(double(done) / double(m_total));
        }
    }

private:
    const Progress &m_progress;
    const qint64 m_total;
    std::atomic<qint64> m_done{0};
    std::atomic<int> m_reported{0};
};

// ---------------------------------------------------------------- tool runs

// Watches the free space of a folder's volume while a tool writes there and
// stops the tool (through `stopper`) once less than the reserve is left.
class SpaceWatch
{
public:
    SpaceWatch(const QString &folder, qint64 reserve, std::stop_source stopper)
    {
        const qint64 start = freeBytes(folder);
        if (start < 0)
            return;
        const qint64 limit = std::min(reserve, start / 2);
        m_thread = std::jthread([this, folder, limit, stopper](std::stop_token token) mutable {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!token.stop_requested()) {
                const qint64 free = freeBytes(folder);
                if (free >= 0 && free < limit) {
                    m_tripped = true;
                    stopper.request_stop();
                    return;
                }
                wake.wait_for(lock, token, 10ms, [] { return false; });
            }
        });
    }

    bool tripped() const { return m_tripped; }

private:
    std::atomic<bool> m_tripped{false};
    std::jthread m_thread; // declared last: stopped and joined first
};

// The most useful error line of a run. bsdtar's verbose lines ("a name") can
// carry an error after the name, and it ends a run with errors by a line
// that says nothing about them.
class ErrorLog
{
public:
    explicit ErrorLog(QString verbosePrefix) : m_verbosePrefix(std::move(verbosePrefix)) {}

    void add(const QString &line)
    {
        QString text = line.trimmed();
        const std::lock_guard lock(m_mutex);
        if (text.contains(QLatin1String("no space left"), Qt::CaseInsensitive))
            m_noSpace = true;
        if (!m_verbosePrefix.isEmpty() && text.startsWith(m_verbosePrefix)) {
            const qsizetype tool = text.indexOf(QLatin1String("bsdtar: "));
            if (tool < 0)
                return;
            text = text.mid(tool);
        }
        if (text.endsWith(QLatin1String("Error exit delayed from previous errors.")))
            return;
        for (const QLatin1String noise : {QLatin1String(": Unknown error -1"), QLatin1String(": Success")}) {
            if (text.endsWith(noise))
                text.chop(noise.size());
        }
        if (!text.isEmpty())
            m_last = text;
    }

    bool noSpace() const
    {
        const std::lock_guard lock(m_mutex);
        return m_noSpace;
    }

    QString message(const QString &fallback) const
    {
        const std::lock_guard lock(m_mutex);
        return m_last.isEmpty() ? fallback : m_last;
    }

private:
    mutable std::mutex m_mutex;
    QString m_verbosePrefix;
    QString m_last;
    bool m_noSpace = false;
};

struct ToolRun
{
    QString tool;
    QStringList arguments;
    ProcessOptions options;
    // Where the tool writes: a failure with this volume (nearly) full reads
    // as the free-space failure.
    QString outputFolder;
    // Stop the tool before it fills the output volume.
    bool watchSpace = false;
    // bsdtar's verbose line prefix, when asked for verbose output.
    QString verbosePrefix;
    // Standard output carries the tool's messages too (zip), except for lines
    // starting with this progress prefix.
    QString outputProgressPrefix;
};

void runTool(ToolRun run, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    const auto log = std::make_shared<ErrorLog>(run.verbosePrefix);
    const auto previous = run.options.onErrorLine;
    run.options.onErrorLine = [log, previous](const QString &line) {
        log->add(line);
        if (previous)
            previous(line);
    };
    if (!run.outputProgressPrefix.isEmpty()) {
        run.options.onOutputLine = [log, previous = run.options.onOutputLine,
                                    prefix = run.outputProgressPrefix](const QString &line) {
            if (!line.startsWith(prefix))
                log->add(line);
            if (previous)
                previous(line);
        };
    }

    std::stop_source stopper;
    const std::stop_callback forward(cancel, [&stopper] { stopper.request_stop(); });
    std::optional<SpaceWatch> watch;
    if (run.watchSpace)
        watch.emplace(run.outputFolder, setup().reserveBytes, stopper);

    try {
        ProcessRunner::run(run.tool, run.arguments, run.options, stopper.get_token());
    } catch (const Cancelled &) {
        if (watch && watch->tripped() && !cancel.stop_requested())
            throw notEnoughSpace();
        throw;
    } catch (const ProcessFailure &failure) {
        if (log->noSpace() || (watch && watch->tripped())
            || (!run.outputFolder.isEmpty() && freeBytes(run.outputFolder) >= 0
                && freeBytes(run.outputFolder) < SaveError::lowSpaceBytes))
            throw notEnoughSpace();
        ProcessFailure cleaned = failure;
        if (!failure.crashed)
            cleaned.message = log->message(failure.message);
        throw cleaned;
    }
    watch.reset();
    throwIfCancelled(cancel);
}

// Rethrows the error in flight as the user should read it, the first item
// named as its source.
[[noreturn]] void rethrowDescribed(const QString &source)
{
    std::rethrow_exception(FailureMessage::describe(std::current_exception(), source));
}

// ---------------------------------------------------------------- zip

// A one-name-per-line list in the temporary folder, removed when done.
class ListFile
{
public:
    ListFile()
        : m_path(QDir::tempPath() + QStringLiteral("/ToviConvert-zip-")
                 + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".txt"))
    {
    }
    ~ListFile() { ::unlink(encoded(m_path).constData()); }
    ListFile(const ListFile &) = delete;
    ListFile &operator=(const ListFile &) = delete;

    const QString &path() const { return m_path; }

    void write(const QByteArray &content)
    {
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | (m_created ? 0 : O_EXCL);
        const int fd = ::open(encoded(m_path).constData(), flags, 0600);
        if (fd < 0)
            throw SaveError::fromErrno(errno, m_path);
        m_created = true;
        qsizetype written = 0;
        while (written < content.size()) {
            const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                ::close(fd);
                throw SaveError::fromErrno(error, m_path);
            }
            written += n;
        }
        if (::close(fd) != 0)
            throw SaveError::fromErrno(errno, m_path);
    }

private:
    QString m_path;
    bool m_created = false;
};

// The zip tool reads one name a line: a name holding a line feed would split
// in two, so it is refused before any tool runs.
void refuseLineFeeds(const QList<ArchiveGroup> &groups)
{
    for (const ArchiveGroup &group : groups) {
        for (const QByteArray &path : group.paths) {
            if (path.contains('\n'))
                ProcessRunner::ensureNoLineFeeds({group.directory + u'/' + QFile::decodeName(path)});
        }
    }
}

// ---------------------------------------------------------------- extraction

const QStringList packageExtensions = {
    QStringLiteral("app"),       QStringLiteral("appex"),      QStringLiteral("bundle"),
    QStringLiteral("framework"), QStringLiteral("plugin"),     QStringLiteral("kext"),
    QStringLiteral("prefpane"),  QStringLiteral("saver"),      QStringLiteral("qlgenerator"),
    QStringLiteral("mdimporter"), QStringLiteral("rtfd"),      QStringLiteral("pages"),
    QStringLiteral("numbers"),   QStringLiteral("key"),        QStringLiteral("xcodeproj"),
    QStringLiteral("xcworkspace"), QStringLiteral("playground"), QStringLiteral("photoslibrary"),
    QStringLiteral("scptd"),     QStringLiteral("band"),       QStringLiteral("logicx"),
    QStringLiteral("fcpbundle"), QStringLiteral("imovielibrary"), QStringLiteral("lpdf"),
};

// The text after the last dot of a name, unless the dot starts or ends it.
QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1);
}

// Refuses what no archive may leave behind: a hard link to a file outside the
// staging folder, or a device node. bsdtar refuses both already; this holds
// even if it did not.
void verifyExtracted(const QString &staging, const QString &archive, const CancelToken &cancel)
{
    const QByteArray root = encoded(staging);
    const auto rootStatus = linkStatus(root);
    if (!rootStatus || !S_ISDIR(rootStatus->st_mode))
        throw damaged(archive);

    struct Linked
    {
        nlink_t links;
        nlink_t seen;
    };
    std::unordered_map<ino_t, Linked> linked;
    walk(root, false, cancel, [&](const QByteArray &relative) {
        const auto st = linkStatus(root + '/' + relative);
        if (!st)
            return;
        if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode) || st->st_dev != rootStatus->st_dev)
            throw damaged(archive);
        if (S_ISREG(st->st_mode) && st->st_nlink > 1) {
            Linked &entry = linked.try_emplace(st->st_ino, Linked{st->st_nlink, 0}).first->second;
            ++entry.seen;
        }
    });
    for (const auto &[inode, entry] : linked) {
        if (entry.seen < entry.links)
            throw damaged(archive);
    }
}

// A name for `name` in `folder`: "<stem>.<extension>" for a package, the whole
// name otherwise, visible and cut to 226 bytes. Returns (path, extension) for
// OutputFile::publish, which numbers it when taken.
std::pair<QString, QString> resultName(const QString &name, bool package, const QString &folder)
{
    const QString extension = package ? pathExtension(name) : QString();
    if (!extension.isEmpty()) {
        const QString base = name.left(name.size() - extension.size() - 1);
        const QString stem = OutputNaming::truncated(OutputNaming::visibleName(base),
                                                     OutputNaming::maximumBytes - 1 - utf8Length(extension));
        return {OutputNaming::numbered(folder, stem, extension, 1), extension};
    }
    const QString stem = OutputNaming::truncated(OutputNaming::visibleName(name), OutputNaming::maximumBytes);
    return {OutputNaming::numbered(folder, stem, {}, 1), QString()};
}

// Turns the filled staging folder into the result: its lone top-level folder
// moves out under its own name; anything else becomes a folder named after
// the archive.
QString placeExtracted(OutputFile::StagingFolder &staging, const QString &stem, const QString &folder)
{
    const QByteArray root = encoded(staging.path());
    const auto listing = [&] {
        std::vector<QByteArray> names;
        DIR *dir = ::opendir(root.constData());
        if (!dir)
            throw SaveError::fromErrno(errno, staging.path());
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        return names;
    };

    std::vector<QByteArray> remaining;
    for (const QByteArray &name : listing()) {
        if (isMetadataName(name))
            removeAll(QFile::decodeName(root + '/' + name));
        else
            remaining.push_back(name);
    }

    if (remaining.size() == 1) {
        const QString entry = QFile::decodeName(root + '/' + remaining.front());
        if (isPlainFolder(entry, false)) {
            const QString name = QFile::decodeName(remaining.front());
            const auto [destination, extension] = resultName(name, isPackage(entry), folder);
            return OutputFile::publish(entry, destination, extension);
        }
    }

    // The staging folder itself becomes the result: give it the mode a new
    // folder would have.
    ::chmod(root.constData(), 0777 & ~currentUmask());
    const auto [destination, extension] = resultName(stem, false, folder);
    const QString published = OutputFile::publish(staging.path(), destination, extension);
    staging.release();
    return published;
}

} // namespace

// ---------------------------------------------------------------- public

Setup setup()
{
    const std::lock_guard lock(setupMutex);
    return currentSetup;
}

void setSetup(const Setup &value)
{
    const std::lock_guard lock(setupMutex);
    currentSetup = value;
}

bool isMetadataName(const QByteArray &name)
{
    return name == ".DS_Store" || name == "__MACOSX" || name.startsWith("._");
}

QString archiveStem(const QString &archiveName)
{
    QString stem = archiveName;
    const qsizetype dot = stem.lastIndexOf(u'.');
    if (dot > 0)
        stem.truncate(dot);
    if (stem.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive))
        stem.chop(4);
    return stem;
}

bool isPackage(const QString &path)
{
    return isPlainFolder(path, true)
           && packageExtensions.contains(pathExtension(lastComponent(path)), Qt::CaseInsensitive);
}

QList<ArchiveGroup> archiveEntries(const QStringList &items, const CancelToken &cancel)
{
    QStringList seen;
    QList<ArchiveGroup> groups;
    for (const QString &item : items) {
        const QString path = absoluteClean(item);
        const QString name = lastComponent(path);
        const QString comparable = name.normalized(QString::NormalizationForm_C);
        if (seen.contains(comparable))
            throw ConversionError::failed(
                tr("Two of the items are named “%1”, so they can’t go in one archive. Rename one and try again.",
                   name));
        seen.append(comparable);

        const QByteArray encodedName = encoded(name);
        QList<QByteArray> paths{encodedName};
        if (isPlainFolder(path, true)) {
            walk(encoded(path), true, cancel,
                 [&](const QByteArray &relative) { paths.append(encodedName + '/' + relative); });
        }

        const QString folder = QFileInfo(path).path();
        const auto group = std::find_if(groups.begin(), groups.end(),
                                        [&](const ArchiveGroup &g) { return g.directory == folder; });
        if (group != groups.end())
            group->paths.append(paths);
        else
            groups.append(ArchiveGroup{folder, paths});
    }
    return groups;
}

QString zip(const QStringList &sources, const Progress &progress, const CancelToken &cancel)
{
    if (sources.isEmpty())
        throw ConversionError::failed(tr("Nothing to compress."));
    const QString destination = archiveDestination(sources, QStringLiteral("zip"));
    const QString folder = QFileInfo(destination).path();
    try {
        throwIfCancelled(cancel);
        requireItems(sources);
        const QList<ArchiveGroup> groups = archiveEntries(sources, cancel);
        refuseLineFeeds(groups);

        qint64 total = 0;
        for (const ArchiveGroup &group : groups)
            total += group.paths.size();
        CountProgress counter(progress, total);

        // zip replaces its archive through a temporary file of its own: both
        // stay in a private folder until the finished archive is claimed.
        throwIfCancelled(cancel);
        OutputFile::StagingFolder staging(folder, stagingPrefix);
        const QString archive = staging.path() + QStringLiteral("/archive.zip");
        ListFile list;
        for (const ArchiveGroup &group : groups) {
            list.write(group.paths.join('\n'));
            std::mutex mutex;
            QString unmatched;
            ToolRun run;
            run.tool = setup().zipTool;
            run.arguments = {QStringLiteral("-y"), archive, QStringLiteral("-@")};
            run.options.workingDirectory = group.directory;
            run.options.standardInputFile = list.path();
            run.options.onOutputLine = [&](const QString &line) {
                if (line.startsWith(QLatin1String("  adding: ")))
                    counter.step();
                else if (const qsizetype at = line.indexOf(QLatin1String("name not matched: ")); at >= 0) {
                    const std::lock_guard lock(mutex);
                    if (unmatched.isEmpty())
                        unmatched = line.mid(at + 18);
                }
            };
            run.outputFolder = staging.path();
            run.outputProgressPrefix = QStringLiteral("  adding: ");
            runTool(std::move(run), cancel);
            // A name that vanished since the walk: zip skips it and succeeds.
            if (!unmatched.isEmpty())
                throw ConversionError::unreadable(group.directory + u'/' + unmatched);
        }
        throwIfCancelled(cancel);
        return OutputFile::publish(archive, destination, QStringLiteral("zip"));
    } catch (...) {
        rethrowDescribed(absoluteClean(sources.first()));
    }
}

QString tar(const QStringList &sources, bool gzip, const Progress &progress, const CancelToken &cancel)
{
    if (sources.isEmpty())
        throw ConversionError::failed(tr("Nothing to archive."));
    const QString extension = gzip ? QStringLiteral("tar.gz") : QStringLiteral("tar");
    const QString destination = archiveDestination(sources, extension);
    const QString folder = QFileInfo(destination).path();
    try {
        throwIfCancelled(cancel);
        requireItems(sources);

        QStringList members;
        qint64 total = 0;
        for (const QString &item : sources) {
            const QString path = absoluteClean(item);
            QString member = QFileInfo(path).path() == folder ? lastComponent(path) : path;
            if (member.startsWith(u'-') || member.startsWith(u'@'))
                member.prepend(QStringLiteral("./"));
            members.append(member);
            ++total;
            if (isPlainFolder(path, true))
                walk(encoded(path), true, cancel, [&](const QByteArray &) { ++total; });
        }
        CountProgress counter(progress, total);

        throwIfCancelled(cancel);
        OutputFile::Partial partial(destination, extension);
        ToolRun run;
        run.tool = setup().tarTool;
        // -v names each member on its own line once it is written.
        run.arguments = {gzip ? QStringLiteral("-czvf") : QStringLiteral("-cvf"),
                         partial.path(),
                         QStringLiteral("--no-mac-metadata"),
                         QStringLiteral("--exclude"), QStringLiteral(".DS_Store"),
                         QStringLiteral("--exclude"), QStringLiteral("._*"),
                         QStringLiteral("--exclude"), QStringLiteral("__MACOSX"),
                         QStringLiteral("-C"), folder};
        run.arguments += members;
        run.options.onErrorLine = [&](const QString &line) {
            if (line.startsWith(QLatin1String("a ")))
                counter.step();
        };
        run.outputFolder = folder;
        run.verbosePrefix = QStringLiteral("a ");
        runTool(std::move(run), cancel);
        return partial.publish();
    } catch (...) {
        rethrowDescribed(absoluteClean(sources.first()));
    }
}

QString extract(const QString &archive, const Progress &progress, const CancelToken &cancel)
{
    Q_UNUSED(progress);
    throwIfCancelled(cancel);
    const QString path = absoluteClean(archive);
    const QString name = lastComponent(path);
    const QString lower = name.toLower();
    const QString stem = archiveStem(name);
    const QString folder = QFileInfo(path).path();

    {
        const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw ConversionError::unreadable(path);
        ::close(fd);
    }

    if (lower.endsWith(QLatin1String(".gz")) && !lower.endsWith(QLatin1String(".tar.gz"))) {
        const QString destination = resultName(stem, false, folder).first;
        OutputFile::Partial partial(destination, {});
        ToolRun run;
        run.tool = setup().gzipTool;
        run.arguments = {QStringLiteral("-dc"), path};
        run.options.standardOutputFile = partial.path();
        run.outputFolder = folder;
        run.watchSpace = true;
        runTool(std::move(run), cancel);
        return partial.publish();
    }

    OutputFile::StagingFolder staging(folder, stagingPrefix);
    ToolRun run;
    run.tool = setup().tarTool;
    // bsdtar's defaults refuse "..", absolute paths and writes through
    // symbolic links; the result is checked again before it is published.
    run.arguments = {QStringLiteral("-xf"), path, QStringLiteral("-C"), staging.path()};
    run.outputFolder = staging.path();
    run.watchSpace = true;
    runTool(std::move(run), cancel);
    verifyExtracted(staging.path(), path, cancel);
    throwIfCancelled(cancel);
    return placeExtracted(staging, stem, folder);
}

} // namespace tovi::ArchiveConversion
