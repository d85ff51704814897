#include "Convert/ArchiveConversion.h"

#include "Convert/ArchiveExtraction.h"
#include "Convert/TreeTar.h"
#include "Convert/TreeZip.h"

#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/SaveError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tovi::ArchiveConversion {

namespace {

std::mutex setupMutex;
Setup currentSetup;

const QString stagingPrefix = QStringLiteral(".ToviConvert-");

using ArchiveExtraction::damaged;
using ArchiveExtraction::notEnoughSpace;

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

// Every item must exist before packing starts.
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
template <typename Visit> void walk(const QByteArray &root, bool skipMetadata, const CancelToken &cancel, Visit &&visit)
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
        std::sort(children.begin(), children.end(), [](const Node &a, const Node &b) { return a.path > b.path; });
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

// Removes a file or a folder with everything in it, names taken as bytes;
// failures are ignored.
void removeAll(const QByteArray &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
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

// Reports done / total, at most once per percent, never going back.
class ByteProgress
{
public:
    explicit ByteProgress(const Progress &progress)
        : m_progress(progress)
    {
        if (m_progress)
            m_progress(0.0);
    }

    void reach(qint64 done, qint64 total)
    {
        if (!m_progress || total <= 0)
            return;
        done = std::clamp<qint64>(done, 0, total);
        const int percent = int(done * 100 / total);
        int reported = m_reported.load();
        while (percent > reported) {
            if (m_reported.compare_exchange_weak(reported, percent)) {
                m_progress(double(done) / double(total));
                return;
            }
        }
    }

    void finish() { reach(1, 1); }

private:
    const Progress &m_progress;
    std::atomic<int> m_reported{0};
};

// Rethrows the error in flight as the user should read it, the first item
// named as its source.
[[noreturn]] void rethrowDescribed(const QString &source)
{
    std::rethrow_exception(FailureMessage::describe(std::current_exception(), source));
}

// ---------------------------------------------------------------- extraction

const QStringList packageExtensions = {
    QStringLiteral("app"),         QStringLiteral("appex"),         QStringLiteral("bundle"),
    QStringLiteral("framework"),   QStringLiteral("plugin"),        QStringLiteral("kext"),
    QStringLiteral("prefpane"),    QStringLiteral("saver"),         QStringLiteral("qlgenerator"),
    QStringLiteral("mdimporter"),  QStringLiteral("rtfd"),          QStringLiteral("pages"),
    QStringLiteral("numbers"),     QStringLiteral("key"),           QStringLiteral("xcodeproj"),
    QStringLiteral("xcworkspace"), QStringLiteral("playground"),    QStringLiteral("photoslibrary"),
    QStringLiteral("scptd"),       QStringLiteral("band"),          QStringLiteral("logicx"),
    QStringLiteral("fcpbundle"),   QStringLiteral("imovielibrary"), QStringLiteral("lpdf"),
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
// staging folder, a device, a FIFO or a socket, anything on another file
// system. The unpacking refuses them already; this holds even if it did not.
// Every entry is looked at from an open folder, never by a path that could be
// too long; one that cannot be looked at fails the extraction.
void verifyExtracted(const QString &staging, const QString &archive, const CancelToken &cancel)
{
    const int root = ::open(encoded(staging).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        throw damaged(archive);
    const auto closeRoot = qScopeGuard([root] { ::close(root); });
    struct stat rootStatus;
    if (::fstat(root, &rootStatus) != 0)
        throw damaged(archive);

    struct Linked
    {
        nlink_t links;
        nlink_t seen;
    };
    std::unordered_map<ino_t, Linked> linked;
    // Folders still to read, by their path inside the staging folder.
    std::vector<QByteArray> folders{QByteArray(".")};
    qint64 seen = 0;
    while (!folders.empty()) {
        const QByteArray relative = std::move(folders.back());
        folders.pop_back();
        const int fd = ::openat(root, relative.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw damaged(archive);
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            throw damaged(archive);
        }
        const auto closeDir = qScopeGuard([dir] { ::closedir(dir); });
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            if ((++seen & 0x3ff) == 0)
                throwIfCancelled(cancel);
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            struct stat st;
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                throw damaged(archive);
            if (st.st_dev != rootStatus.st_dev || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
                throw damaged(archive);
            if (S_ISDIR(st.st_mode))
                folders.push_back(relative + '/' + name);
            else if (S_ISREG(st.st_mode) && st.st_nlink > 1)
                ++linked.try_emplace(st.st_ino, Linked{st.st_nlink, 0}).first->second.seen;
            errno = 0;
        }
        if (errno != 0)
            throw damaged(archive);
    }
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
            removeAll(root + '/' + name);
        else
            remaining.push_back(name);
    }

    // (A name that is not text keeps its bytes inside a folder named after the archive.)
    const bool text =
        remaining.size() == 1 && QFile::encodeName(QFile::decodeName(remaining.front())) == remaining.front();
    if (text) {
        const QString entry = QFile::decodeName(root + '/' + remaining.front());
        if (isPlainFolder(entry, false)) {
            const QString name = QFile::decodeName(remaining.front());
            const auto [destination, extension] = resultName(name, isPackage(entry), folder);
            return OutputFile::publish(entry, destination, extension);
        }
    }

    // The staging folder itself becomes the result: give it the mode a new
    // folder would have.
    ::chmod(root.constData(), 0777 & ~ArchiveExtraction::currentUmask());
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
            throw ConversionError::failed(tr(
                "Two of the items are named “%1”, so they can’t go in one archive. Rename one and try again.", name));
        seen.append(comparable);

        const QByteArray encodedName = encoded(name);
        QList<QByteArray> paths{encodedName};
        if (isPlainFolder(path, true)) {
            walk(encoded(path), true, cancel,
                 [&](const QByteArray &relative) { paths.append(encodedName + '/' + relative); });
        }

        const QString folder = QFileInfo(path).path();
        const auto group =
            std::find_if(groups.begin(), groups.end(), [&](const ArchiveGroup &g) { return g.directory == folder; });
        if (group != groups.end())
            group->paths.append(paths);
        else
            groups.append(ArchiveGroup{folder, paths});
    }
    return groups;
}

namespace {

// Writes an archive with `write` (given its file and path) in a staging folder
// beside the destination, then gives it its name.
QString packStaged(const QString &folder, const QString &destination, const QString &extension,
                   const std::function<void(int fd, const QString &archive)> &write, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    OutputFile::StagingFolder staging(folder, stagingPrefix);
    const QString archive = staging.path() + QStringLiteral("/archive.") + extension;
    const int fd = ::open(encoded(archive).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        throw SaveError::fromErrno(errno, archive);
    auto closing = qScopeGuard([fd] { ::close(fd); });
    try {
        write(fd, archive);
        closing.dismiss();
        if (::close(fd) != 0)
            throw SaveError::fromErrno(errno, archive);
    } catch (const SaveError &) {
        // Read while the partial archive still holds its space.
        const qint64 free = freeBytes(folder);
        if (free >= 0 && free < SaveError::lowSpaceBytes)
            throw notEnoughSpace();
        throw;
    }
    throwIfCancelled(cancel);
    return OutputFile::publish(archive, destination, extension);
}

} // namespace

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
        std::vector<TreeZip::Item> items;
        for (const ArchiveGroup &group : groups) {
            const QByteArray directory = encoded(group.directory);
            for (const QByteArray &path : group.paths)
                items.push_back({directory + '/' + path, path});
        }
        ByteProgress counter(progress);

        const QString published = packStaged(
            folder, destination, QStringLiteral("zip"),
            [&](int fd, const QString &archive) {
                TreeZip::write(
                    fd, archive, items, [&](qint64 done, qint64 total) { counter.reach(done, total); }, cancel);
            },
            cancel);
        counter.finish();
        return published;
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

        // Items beside the archive go in under their names, others under
        // their full paths without the leading "/"; a folder with everything
        // in it, metadata names left out.
        std::vector<TreeTar::Item> items;
        for (const QString &item : sources) {
            const QString path = absoluteClean(item);
            const QByteArray source = encoded(path);
            QByteArray member = QFileInfo(path).path() == folder ? encoded(lastComponent(path)) : source;
            while (member.startsWith('/'))
                member.remove(0, 1);
            items.push_back({source, member});
            if (isPlainFolder(path, true)) {
                walk(source, true, cancel, [&](const QByteArray &relative) {
                    items.push_back({source + '/' + relative, member + '/' + relative});
                });
            }
        }
        ByteProgress counter(progress);

        TreeTar::Options options;
        options.gzip = gzip;
        const QString published = packStaged(
            folder, destination, extension,
            [&](int fd, const QString &archive) {
                TreeTar::write(
                    fd, archive, items, [&](qint64 done, qint64 total) { counter.reach(done, total); }, cancel,
                    options);
            },
            cancel);
        counter.finish();
        return published;
    } catch (...) {
        rethrowDescribed(absoluteClean(sources.first()));
    }
}

QString extract(const QString &archive, const Progress &progress, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    const QString path = absoluteClean(archive);
    const QString name = lastComponent(path);
    const QString lower = name.toLower();
    const QString stem = archiveStem(name);
    const QString folder = QFileInfo(path).path();

    const ArchiveExtraction::Source source(path);
    ByteProgress counter(progress);
    ArchiveExtraction::Watch watch;
    watch.cancel = cancel;
    watch.progress = [&counter](qint64 done, qint64 total) { counter.reach(done, total); };
    // Stop before the volume fills: keep the reserve, or half of what was free.
    if (const qint64 start = freeBytes(folder); start >= 0)
        watch.spaceLimit = std::min(setup().reserveBytes, start / 2);

    if (lower.endsWith(QLatin1String(".gz")) && !lower.endsWith(QLatin1String(".tar.gz"))) {
        OutputFile::Partial partial(resultName(stem, false, folder).first, {});
        ArchiveExtraction::gunzip(source, partial.fd(), folder, watch);
        const QString published = partial.publish();
        counter.finish();
        return published;
    }

    OutputFile::StagingFolder staging(folder, stagingPrefix);
    // The unpacking writes by absolute paths, which must not pass through a
    // symbolic link (it refuses those): the folder's real path.
    char real[PATH_MAX];
    if (!::realpath(encoded(staging.path()).constData(), real))
        throw SaveError::fromErrno(errno, staging.path());
    const std::vector<ArchiveExtraction::Skipped> skipped =
        ArchiveExtraction::unpack(source, QFile::decodeName(real), watch);
    verifyExtracted(staging.path(), path, cancel);
    throwIfCancelled(cancel);
    const QString published = placeExtracted(staging, stem, folder);
    counter.finish();
    if (!skipped.empty())
        throw PartlySaved({published}, ArchiveExtraction::skippedText(path, skipped));
    return published;
}

} // namespace tovi::ArchiveConversion
