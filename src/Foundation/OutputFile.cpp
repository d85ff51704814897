#include "Foundation/OutputFile.h"

#include "Foundation/OutputNaming.h"
#include "Foundation/SaveError.h"
#include "Foundation/UnfinishedRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::OutputFile {

namespace {

// Past this many taken names something is wrong with the folder.
constexpr int lastNumber = 100000;
constexpr int fileNameMax = 255;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

struct Parts
{
    QString folder;
    QString name;
    QString extension;
};

// The destination as folder, name without ".<extension>", extension.
Parts split(const QString &destination, const QString &extension)
{
    const QFileInfo info(destination);
    QString name = info.fileName();
    QString ext = extension;
    const QString dotted = u'.' + extension;
    if (!ext.isEmpty() && name.endsWith(dotted) && name.size() > dotted.size())
        name.chop(dotted.size());
    else
        ext.clear();
    return {info.absolutePath(), name, ext};
}

bool isDirectory(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// fsync that ignores what file systems without it answer.
bool syncDescriptor(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// Flushes a finished file, or the file system holding a finished folder with
// everything in it, before it takes its name. Errno is kept on failure.
bool syncContent(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ELOOP; // a symbolic link published as is holds no data
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISDIR(st.st_mode))
        ok = ::syncfs(fd) == 0 || errno == EINVAL || errno == EROFS;
    else if (ok && S_ISREG(st.st_mode))
        ok = syncDescriptor(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

enum class Claim { Published, Taken, Unsupported, Failed };

// One attempt at moving `from` to the free name `to`; errno is kept on failure.
Claim claim(const QByteArray &from, const QByteArray &to, bool fallback)
{
    if (!fallback) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return Claim::Published;
        if (errno == EEXIST)
            return Claim::Taken;
        if (errno == EINVAL || errno == ENOSYS)
            return Claim::Unsupported;
        return Claim::Failed;
    }
    if (isDirectory(from)) {
        // Claim the name with an empty folder, then replace that folder.
        if (::mkdir(to.constData(), 0700) != 0)
            return errno == EEXIST ? Claim::Taken : Claim::Failed;
        if (::rename(from.constData(), to.constData()) == 0)
            return Claim::Published;
        const int saved = errno;
        ::rmdir(to.constData());
        errno = saved;
        return (saved == ENOTEMPTY || saved == EEXIST) ? Claim::Taken : Claim::Failed;
    }
    if (::link(from.constData(), to.constData()) != 0)
        return errno == EEXIST ? Claim::Taken : Claim::Failed;
    // The hidden name must go too; one more try before the owner's clean-up.
    if (::unlink(from.constData()) != 0 && errno != ENOENT)
        ::unlink(from.constData());
    return Claim::Published;
}

void removeTree(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(native(path).toStdString()), ignored);
}

// The partials and staging folders that exist now, for removeUnfinished().
std::mutex unfinishedMutex;
// Never destroyed: a partial freed on a helper thread may go while the process exits.
std::set<QString> &unfinished()
{
    static auto *const paths = new std::set<QString>;
    return *paths;
}

// Creates `path` with `make` (which returns false with errno set on failure)
// and keeps it among the unfinished ones, named in the record before it exists.
// Call with unfinishedMutex held: leaving at once in between would miss it.
template <typename Make> bool makeTracked(const QString &path, Make make)
{
    UnfinishedRecord::creating(path);
    if (!make()) {
        const int saved = errno;
        UnfinishedRecord::ended(path);
        errno = saved;
        return false;
    }
    UnfinishedRecord::created(path);
    unfinished().insert(path);
    return true;
}

void untrack(const QString &path)
{
    const std::lock_guard lock(unfinishedMutex);
    if (unfinished().erase(path) > 0)
        UnfinishedRecord::ended(path);
}

// Freeing a removed file's blocks and cached pages takes its last close about
// 0.4 s per GB; past this size that close goes to a helper thread.
constexpr off_t slowCloseBytes = 64 << 20;

void closeRemoved(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0 && off_t(st.st_blocks) * 512 >= slowCloseBytes) {
        try {
            std::thread([fd] { ::close(fd); }).detach();
            return;
        } catch (const std::system_error &) {
            // No thread to spare: close here.
        }
    }
    ::close(fd);
}

} // namespace

namespace {

thread_local ClaimTurn *currentTurn = nullptr;
thread_local const std::function<void()> *currentWait = nullptr;

void waitForTurn()
{
    if (currentWait && *currentWait)
        (*currentWait)();
}

// `flushed`: the partial's content is on disk already.
QString claimName(const QString &partial, const QString &destination, const QString &extension, bool fallback,
                  bool flushed = false, FolderSync folder = FolderSync::now)
{
    const Parts parts = split(destination, extension);
    const QByteArray from = native(partial);
    if (!flushed && !syncContent(from))
        throw SaveError::fromErrno(errno, destination);
    waitForTurn();
    for (int n = 1; n <= lastNumber; ++n) {
        const QString candidate = OutputNaming::numbered(parts.folder, parts.name, parts.extension, n);
        const QByteArray to = native(candidate);
        Claim result = claim(from, to, fallback);
        if (result == Claim::Unsupported) {
            fallback = true;
            result = claim(from, to, fallback);
        }
        if (result == Claim::Published) {
            if (folder == FolderSync::now)
                syncFolder(parts.folder);
            return candidate;
        }
        if (result != Claim::Taken)
            throw SaveError::fromErrno(errno, candidate);
    }
    throw SaveError::failed(QFileInfo(destination).fileName());
}

} // namespace

void syncFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    syncDescriptor(fd);
    ::close(fd);
}

ClaimTurn::ClaimTurn(std::function<void()> wait)
    : m_wait(std::move(wait))
    , m_previous(currentTurn)
{
    currentTurn = this;
    currentWait = &m_wait;
}

ClaimTurn::~ClaimTurn()
{
    currentTurn = m_previous;
    currentWait = m_previous ? &m_previous->m_wait : nullptr;
}

QString publish(const QString &partial, const QString &destination, const QString &extension)
{
    return claimName(partial, destination, extension, false);
}

QString publishWithoutRenameat2(const QString &partial, const QString &destination, const QString &extension)
{
    return claimName(partial, destination, extension, true);
}

void writeFile(const QString &path, const QByteArray &bytes, const QString &reportedAs, bool sync)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw SaveError::fromErrno(errno, reportedAs);
    if (!writeAll(fd, bytes)) {
        const int error = errno;
        ::close(fd);
        throw SaveError::fromErrno(error, reportedAs);
    }
    if (sync && !syncDescriptor(fd)) {
        const int error = errno;
        ::close(fd);
        throw SaveError::fromErrno(error, reportedAs);
    }
    if (::close(fd) != 0 && errno != EINTR)
        throw SaveError::fromErrno(errno, reportedAs);
}

QString writeNew(const QString &destination, const QString &extension, const QByteArray &bytes,
                 const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    Partial partial(destination, extension);
    partial.write(bytes);
    return partial.publish(cancel);
}

QString createFolder(const QString &destination)
{
    const Parts parts = split(destination, {});
    waitForTurn();
    for (int n = 1; n <= lastNumber; ++n) {
        const QString candidate = OutputNaming::numbered(parts.folder, parts.name, {}, n);
        if (::mkdir(native(candidate).constData(), 0755) == 0)
            return candidate;
        if (errno != EEXIST)
            throw SaveError::fromErrno(errno, candidate);
    }
    throw SaveError::failed(QFileInfo(destination).fileName());
}

// Writes a partial file out while it grows, so that the flush before
// publishing finds little left to do. The kernel is asked to start writing
// what is dirty, and the file is flushed to the device each time it has grown
// by a step (4 MiB, or a sixteenth of what is flushed once that is more: some
// sixty flushes for a gigabyte), since the device's own cache flush is often
// the slow part (a virtual disk); this happens while the writer still works,
// and leaves at most a step for the last flush. Small files are flushed once,
// at publishing. Works on its own duplicate of the descriptor:
// any writer of the same file benefits.
class Writeback
{
public:
    explicit Writeback(int fd)
        : m_state(std::make_shared<State>())
    {
        m_state->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_state->fd < 0)
            return;
        try {
            m_thread = std::thread(run, m_state);
        } catch (const std::system_error &) {
            ::close(m_state->fd);
        }
    }
    ~Writeback() { finish(false); }
    Writeback(const Writeback &) = delete;
    Writeback &operator=(const Writeback &) = delete;

    // Stops the kicks; waits for the last one only when `wait`.
    void finish(bool wait)
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        m_state->wake.notify_one();
        if (wait)
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        int fd = -1;
    };

    static constexpr off_t smallestStep = 4 << 20;

    static bool stopped(State &state)
    {
        const std::lock_guard lock(state.mutex);
        return state.stop;
    }

    static void run(std::shared_ptr<State> state)
    {
        off_t flushed = 0;
        std::unique_lock lock(state->mutex);
        while (!state->wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return state->stop; })) {
            lock.unlock();
            // Starts writing what is dirty; never waits for the disk.
            ::sync_file_range(state->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            struct stat st;
            while (::fstat(state->fd, &st) == 0 && st.st_size - flushed >= std::max(smallestStep, flushed / 16)
                   && !stopped(*state)) {
                flushed = st.st_size;
                ::fdatasync(state->fd);
            }
            lock.lock();
        }
        ::close(state->fd);
    }

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

Partial::Partial(const QString &destination, const QString &extension, Content content)
    : m_destination(QFileInfo(destination).absoluteFilePath())
    , m_extension(extension)
{
    SaveError::checkWritable(m_destination);
    const Parts parts = split(m_destination, extension);
    // Keep the extension: tools choose their format by it.
    const QString prefix = QStringLiteral(".toviconvert-") + newUuid() + u'-';
    const QString dottedExtension = parts.extension.isEmpty() ? QString() : u'.' + parts.extension;
    const int room = fileNameMax - int(prefix.toUtf8().size()) - int(dottedExtension.toUtf8().size());
    QString stem = parts.name;
    while (!stem.isEmpty() && stem.toUtf8().size() > room)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    m_path = parts.folder + u'/' + prefix + stem + dottedExtension;

    {
        const std::lock_guard lock(unfinishedMutex);
        const bool made = makeTracked(m_path, [this] {
            m_fd = ::open(native(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            return m_fd >= 0;
        });
        if (!made)
            throw SaveError::fromErrno(errno, m_destination);
    }
    if (content == Content::growing)
        m_writeback = std::make_unique<Writeback>(m_fd);
    m_small = content == Content::small;
}

Partial::~Partial()
{
    discard();
}

void Partial::write(const QByteArray &bytes)
{
    if (m_fd < 0 || !writeAll(m_fd, bytes))
        throw SaveError::fromErrno(m_fd < 0 ? EBADF : errno, m_destination);
    // The flush that follows then mostly finds the data on its way.
    if (m_small)
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void Partial::flush()
{
    if (m_fd < 0)
        return;
    if (m_writeback)
        m_writeback->finish(true);
    struct stat st;
    const bool known = ::fstat(m_fd, &st) == 0;
    if (!syncDescriptor(m_fd))
        throw SaveError::fromErrno(errno, m_destination);
    if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR)
        throw SaveError::fromErrno(errno, m_destination);
    if (known)
        m_flushed = std::pair(quint64(st.st_dev), quint64(st.st_ino));
}

QString Partial::publish(const CancelToken &cancel, FolderSync folder)
{
    // Flushed before it gets its real name: a crash never leaves a short file there.
    flush();
    // The flush may take long: a stop heard meanwhile keeps the name free.
    if (cancel.stop_requested()) {
        discard();
        throw Cancelled();
    }
    // A writer may have put another file or a folder in the partial's place:
    // that one is flushed while it is published.
    struct stat now;
    const bool flushed = m_flushed && ::lstat(native(m_path).constData(), &now) == 0 && S_ISREG(now.st_mode)
                         && quint64(now.st_dev) == m_flushed->first && quint64(now.st_ino) == m_flushed->second;
    const QString published = claimName(m_path, m_destination, m_extension, false, flushed, folder);
    // Published by link where the file system has no exclusive rename: the
    // hidden name may still be there, and is removed with the partial.
    struct stat st;
    m_done = ::lstat(native(m_path).constData(), &st) != 0;
    if (m_done)
        untrack(m_path);
    return published;
}

int Partial::reopen(int flags) const
{
    struct stat made;
    if (m_fd < 0 || (flags & (O_TRUNC | O_CREAT)) != 0 || ::fstat(m_fd, &made) != 0) {
        errno = EBADF;
        return -1;
    }
    const int fd = ::open(native(m_path).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != made.st_dev || opened.st_ino != made.st_ino) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

void Partial::discard()
{
    if (m_writeback)
        m_writeback->finish(false);
    if (!m_done) {
        m_done = true;
        // Removed while still open, so that the unlink is quick: the last
        // close frees the content. A tool may have replaced the file with a folder.
        if (::unlink(native(m_path).constData()) != 0 && errno == EISDIR)
            removeTree(m_path);
        untrack(m_path);
    }
    if (m_fd >= 0)
        closeRemoved(std::exchange(m_fd, -1));
}

Scratch::Scratch(const QString &folder, const QString &reportedAs)
    : m_reportedAs(reportedAs)
{
    m_fd = ::open(native(QFileInfo(folder).absoluteFilePath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw SaveError::fromErrno(errno, reportedAs);
}

Scratch::~Scratch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Scratch::write(const QByteArray &bytes)
{
    if (m_fd < 0) {
        m_memory += bytes;
        return;
    }
    if (!writeAll(m_fd, bytes))
        throw SaveError::fromErrno(errno, m_reportedAs);
}

void Scratch::readBack(const std::function<void(const QByteArray &)> &piece, qsizetype pieceBytes)
{
    if (m_fd < 0) {
        for (qsizetype at = 0; at < m_memory.size(); at += pieceBytes)
            piece(m_memory.mid(at, pieceBytes));
        return;
    }
    QByteArray buffer(pieceBytes, Qt::Uninitialized);
    off_t offset = 0;
    while (true) {
        const ssize_t got = ::pread(m_fd, buffer.data(), size_t(buffer.size()), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SaveError::fromErrno(errno, m_reportedAs);
        if (got == 0)
            return;
        offset += got;
        piece(got == buffer.size() ? buffer : buffer.left(got));
    }
}

StagingFolder::StagingFolder(const QString &parentFolder, const QString &prefix)
{
    const QString parent = QFileInfo(parentFolder).absoluteFilePath();
    m_path = parent + u'/' + prefix + newUuid();
    const std::lock_guard lock(unfinishedMutex);
    if (!makeTracked(m_path, [this] { return ::mkdir(native(m_path).constData(), 0700) == 0; }))
        throw SaveError::fromErrno(errno, m_path);
}

StagingFolder::~StagingFolder()
{
    if (!m_released)
        removeTree(m_path);
    untrack(m_path);
}

void StagingFolder::release()
{
    m_released = true;
    untrack(m_path);
}

QString temporaryFolder()
{
    // QDir::tempPath() is empty when TMPDIR names no folder; scratch files
    // would then land at the root.
    const QString path = QDir::tempPath();
    return path.isEmpty() ? QStringLiteral("/tmp") : path;
}

void createScratch(const QString &path)
{
    const std::lock_guard lock(unfinishedMutex);
    if (!makeTracked(path, [&path] { return ::mkdir(native(path).constData(), 0700) == 0; }))
        throw SaveError::fromErrno(errno, path);
}

void forgetScratch(const QString &path)
{
    untrack(path);
}

void removeUnfinished()
{
    const std::lock_guard lock(unfinishedMutex);
    for (const QString &path : unfinished()) {
        // Twice: a writer still running may have made an entry in between.
        removeTree(path);
        removeTree(path);
        UnfinishedRecord::ended(path);
    }
    unfinished().clear();
}

} // namespace tovi::OutputFile
