#include "Convert/ArchiveConversion.h"

#include "Convert/ArchiveExtraction.h"
#include "Convert/TreeZip.h"

#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputFile.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/ProcessRunner.h"
#include "Foundation/SaveError.h"
#include "Foundation/ZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tovi::ArchiveConversion {

namespace {

using namespace std::chrono_literals;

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

// Every item must exist before packing starts (bsdtar would skip a missing
// name with a warning).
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

// The sizes of the regular files in an open folder and beneath it, metadata
// names left out, links not followed. Takes the descriptor over.
qint64 regularBytesBelow(int folder, int depth, const CancelToken &cancel)
{
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return 0;
    }
    qint64 total = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (cancel.stop_requested())
            break;
        const QByteArray name = QByteArray::fromRawData(entry->d_name, qsizetype(std::strlen(entry->d_name)));
        if (name == "." || name == ".." || isMetadataName(name))
            continue;
        if (entry->d_type == DT_DIR) {
            // Deeper than this the estimate just stops growing.
            if (depth >= 200)
                continue;
            const int inner = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0)
                total += regularBytesBelow(inner, depth + 1, cancel);
        } else if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISREG(st.st_mode))
                    total += st.st_size;
                else if (S_ISDIR(st.st_mode) && depth < 200) {
                    const int inner =
                        ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (inner >= 0)
                        total += regularBytesBelow(inner, depth + 1, cancel);
                }
            }
        }
    }
    ::closedir(dir);
    return total;
}

// What a tool reads to archive an item: the sizes of its regular files.
qint64 bytesToRead(const QString &item, const CancelToken &cancel)
{
    const QByteArray path = encoded(item);
    const auto st = linkStatus(path);
    if (!st)
        return 0;
    if (S_ISREG(st->st_mode))
        return st->st_size;
    if (!S_ISDIR(st->st_mode))
        return 0;
    const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return folder < 0 ? 0 : regularBytesBelow(folder, 0, cancel);
}

// The bytes the tools of one operation will read, measured on an idle-priority
// thread of its own while the first tool already runs: one sum per group.
class InputMeasure
{
public:
    explicit InputMeasure(const QList<QStringList> &groups)
        : m_bytes(std::size_t(groups.size()), 0)
    {
        m_thread = std::jthread([this, groups](std::stop_token token) {
            // Only spare processor time: the tool must not wait for this.
            const sched_param idle{};
            ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
            qint64 total = 0;
            for (qsizetype i = 0; i < groups.size(); ++i) {
                qint64 bytes = 0;
                for (const QString &item : groups[i])
                    bytes += bytesToRead(item, token);
                if (token.stop_requested())
                    return;
                m_bytes[std::size_t(i)] = bytes;
                total += bytes;
            }
            m_total = total;
            m_ready.store(true, std::memory_order_release);
        });
    }

    bool ready() const { return m_ready.load(std::memory_order_acquire); }
    // Only once ready():
    qint64 total() const { return m_total; }
    qint64 bytes(qsizetype group) const { return m_bytes[std::size_t(group)]; }
    qint64 before(qsizetype group) const
    {
        return std::accumulate(m_bytes.begin(), m_bytes.begin() + group, qint64(0));
    }

private:
    std::vector<qint64> m_bytes;
    qint64 m_total = 0;
    std::atomic<bool> m_ready{false};
    std::jthread m_thread; // declared last: stopped and joined first
};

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

// ---------------------------------------------------------------- tool runs

// How many bytes the child that `thread` started last has read so far, from
// /proc (-1 when unknown).
qint64 childBytesRead(pid_t thread)
{
    QFile children(QStringLiteral("/proc/self/task/%1/children").arg(thread));
    if (!children.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> pids = children.readAll().simplified().split(' ');
    if (pids.isEmpty() || pids.last().isEmpty())
        return -1;
    QFile io(QStringLiteral("/proc/%1/io").arg(QString::fromLatin1(pids.last())));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Reports, from beside a running tool, how much of its input it has read.
class RunMonitor
{
public:
    struct Watch
    {
        ByteProgress *progress = nullptr; // null: no progress
        // What the tools read: group `group` of a measure.
        const InputMeasure *measure = nullptr;
        qsizetype group = 0;
    };

    explicit RunMonitor(const Watch &watch)
    {
        if (!watch.progress || !watch.measure)
            return;
        const pid_t thread = ::gettid();
        m_thread = std::jthread([watch, thread](std::stop_token token) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!token.stop_requested()) {
                report(watch, thread);
                wake.wait_for(lock, token, 100ms, [] { return false; });
            }
        });
    }

private:
    static void report(const Watch &watch, pid_t thread)
    {
        if (!watch.measure->ready())
            return;
        const qint64 total = watch.measure->total();
        const qint64 before = watch.measure->before(watch.group);
        const qint64 cap = watch.measure->bytes(watch.group);
        if (const qint64 read = childBytesRead(thread); read >= 0)
            watch.progress->reach(before + std::min(read, cap), total);
    }

    std::jthread m_thread;
};

// What a run's error lines tell: its most useful line (an error before a
// warning; bsdtar ends a run with errors by a line that says nothing about
// them, and words errno 0 oddly), a full disk, and the first input the tool
// could not read.
class ErrorLog
{
public:
    void add(const QString &line)
    {
        QString text = line.trimmed();
        const std::lock_guard lock(m_mutex);
        if (text.contains(QLatin1String("no space left"), Qt::CaseInsensitive))
            m_noSpace = true;
        if (m_unreadable.isEmpty())
            m_unreadable = unreadableInput(text);
        if (text.endsWith(QLatin1String("Error exit delayed from previous errors.")))
            return;
        for (const QLatin1String noise : {QLatin1String(": Unknown error -1"), QLatin1String(": Success")}) {
            if (text.endsWith(noise))
                text.chop(noise.size());
        }
        if (text.isEmpty())
            return;
        if (isWarning(text))
            m_warning = text;
        else
            m_error = text;
    }

    bool noSpace() const
    {
        const std::lock_guard lock(m_mutex);
        return m_noSpace;
    }

    // The input named by the first "cannot read" line, or empty.
    QString unreadable() const
    {
        const std::lock_guard lock(m_mutex);
        return m_unreadable;
    }

    QString message(const QString &fallback) const
    {
        const std::lock_guard lock(m_mutex);
        return !m_error.isEmpty() ? m_error : !m_warning.isEmpty() ? m_warning : fallback;
    }

private:
    static bool isWarning(const QString &text)
    {
        return text.startsWith(QLatin1String("zip warning:")) || text.contains(QLatin1String("Removing leading '"));
    }

    // bsdtar: "tool: Can't open `name': …", "tool: name: Cannot stat: …",
    // "tool: name: Couldn't visit directory: …"; zip: "… could not open for
    // reading: name".
    static QString unreadableInput(const QString &text)
    {
        static const QRegularExpression patterns[] = {
            QRegularExpression(QStringLiteral("^[^:]*: Can't open `(.+)': ")),
            QRegularExpression(
                QStringLiteral("^[^:]*: (.+): (?:Cannot stat|Couldn't visit directory|Couldn't open|Can't read)")),
            QRegularExpression(QStringLiteral("could not open for reading: (.+)$")),
        };
        for (const QRegularExpression &pattern : patterns) {
            const QRegularExpressionMatch match = pattern.match(text);
            if (match.hasMatch())
                return match.captured(1);
        }
        return {};
    }

    mutable std::mutex m_mutex;
    QString m_error;
    QString m_warning;
    QString m_unreadable;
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
    // Progress by the bytes the tool has read, of group `group` of a measure.
    ByteProgress *progress = nullptr;
    const InputMeasure *measure = nullptr;
    qsizetype group = 0;
};

void runTool(ToolRun run, const CancelToken &cancel)
{
    throwIfCancelled(cancel);
    const auto log = std::make_shared<ErrorLog>();
    const auto previous = run.options.onErrorLine;
    run.options.onErrorLine = [log, previous](const QString &line) {
        log->add(line);
        if (previous)
            previous(line);
    };

    RunMonitor::Watch what;
    what.progress = run.progress;
    what.measure = run.measure;
    what.group = run.group;
    std::optional<RunMonitor> watch;
    watch.emplace(what);

    try {
        ProcessRunner::run(run.tool, run.arguments, run.options, cancel);
    } catch (const ProcessFailure &failure) {
        // Tools word a full disk in many ways ("Write error"); the volume
        // tells, while the partial output still holds its space.
        const qint64 free = run.outputFolder.isEmpty() ? -1 : freeBytes(run.outputFolder);
        if (log->noSpace() || (free >= 0 && free < SaveError::lowSpaceBytes))
            throw notEnoughSpace();
        // An input the tool could not read is that input's failure, not the
        // folder's.
        if (const QString input = log->unreadable(); !input.isEmpty())
            throw ConversionError::unreadable(input);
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

// ---------------------------------------------------------------- tar.gz

// Writes what the tool writes into a FIFO out as a gzip file, on a thread of
// its own: one gzip member (what gzip -6 would hold), its deflate stream made
// in chunks of 128 KiB on the deflate workers, each primed with the 32 KiB
// before it. The FIFO keeps a writer of ours until end(), so that the reader
// sees its end only once the tool has ended, never before the tool opens it.
class GzipFromFifo
{
public:
    GzipFromFifo(const QString &fifo, const QString &output, const CancelToken &cancel)
        : m_output(output)
        , m_cancel(cancel)
    {
        const QByteArray path = encoded(fifo);
        if (::mkfifo(path.constData(), 0600) != 0)
            throw SaveError::fromErrno(errno, output);
        m_in = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_in >= 0)
            m_keeper = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_in < 0 || m_keeper < 0 || ::fcntl(m_in, F_SETFL, 0) != 0) {
            const int error = errno;
            closeAll();
            throw SaveError::fromErrno(error, output);
        }
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            closeAll();
            throw;
        }
    }

    ~GzipFromFifo()
    {
        if (m_thread.joinable()) {
            closeKeeper();
            m_thread.join();
        }
        closeAll();
    }

    GzipFromFifo(const GzipFromFifo &) = delete;
    GzipFromFifo &operator=(const GzipFromFifo &) = delete;

    // Once the tool has ended: waits for the rest of the stream and the
    // file's end. Throws what the compression met (Cancelled included).
    void end()
    {
        closeKeeper();
        if (m_thread.joinable())
            m_thread.join();
        closeAll();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    // What the compression met so far (a failed write makes the tool fail).
    std::exception_ptr failure()
    {
        closeKeeper();
        if (m_thread.joinable())
            m_thread.join();
        return m_failure;
    }

private:
    void closeKeeper()
    {
        if (m_keeper >= 0)
            ::close(std::exchange(m_keeper, -1));
    }

    void closeAll()
    {
        closeKeeper();
        if (m_in >= 0)
            ::close(std::exchange(m_in, -1));
    }

    void writeOut(const char *data, qsizetype length)
    {
        while (length > 0) {
            const ssize_t n = ::write(m_out, data, size_t(length));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                if (error == ENOSPC || error == EDQUOT)
                    throw notEnoughSpace();
                throw SaveError::fromErrno(error, m_output);
            }
            data += n;
            length -= n;
            m_unsynced += n;
        }
        // Start writing back what is written, so that the flush before the
        // archive takes its name finds little left to do.
        if (m_unsynced >= (8 << 20)) {
            ::sync_file_range(m_out, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_unsynced = 0;
        }
    }

    void flush()
    {
        writeOut(m_buffer.constData(), m_buffer.size());
        m_buffer.clear();
    }

    void put(QByteArrayView bytes)
    {
        m_buffer.append(bytes.data(), bytes.size());
        if (m_buffer.size() >= (1 << 20))
            flush();
    }

    void run() noexcept
    {
        try {
            m_out = ::open(encoded(m_output).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (m_out < 0)
                throw SaveError::fromErrno(errno, m_output);
            // Magic, deflate, no flags, no time, no extra flags, Unix.
            put(QByteArrayView("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
            ZipWriter::Options options;
            options.level = 6;
            options.chunkBytes = 128 << 10;
            ZipWriter::DeflateStream stream([this](QByteArrayView bytes) { put(bytes); }, m_cancel, options);
            QByteArray block(1 << 20, Qt::Uninitialized);
            for (;;) {
                throwIfCancelled(m_cancel);
                const ssize_t n = ::read(m_in, block.data(), size_t(block.size()));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw SaveError::fromErrno(errno, m_output);
                if (n == 0)
                    break;
                stream.append(QByteArrayView(block.constData(), n));
            }
            const ZipWriter::Deflated done = stream.finish();
            char trailer[8];
            for (int i = 0; i < 4; ++i) {
                trailer[i] = char(done.crc >> (8 * i));
                trailer[4 + i] = char(quint64(done.size) >> (8 * i));
            }
            put(QByteArrayView(trailer, 8));
            flush();
            const int out = std::exchange(m_out, -1);
            if (::close(out) != 0)
                throw SaveError::fromErrno(errno, m_output);
        } catch (...) {
            m_failure = std::current_exception();
            // The tool writing on now meets a closed pipe and stops.
            if (m_in >= 0)
                ::close(std::exchange(m_in, -1));
        }
        if (m_out >= 0)
            ::close(std::exchange(m_out, -1));
    }

    QString m_output;
    CancelToken m_cancel;
    int m_in = -1;
    int m_keeper = -1;
    int m_out = -1;
    qint64 m_unsynced = 0;
    QByteArray m_buffer;
    std::exception_ptr m_failure;
    std::thread m_thread; // last: started once the rest is set
};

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

        throwIfCancelled(cancel);
        OutputFile::StagingFolder staging(folder, stagingPrefix);
        const QString archive = staging.path() + QStringLiteral("/archive.zip");
        const int fd = ::open(encoded(archive).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            throw SaveError::fromErrno(errno, archive);
        auto closing = qScopeGuard([fd] { ::close(fd); });
        try {
            TreeZip::write(
                fd, archive, items, [&](qint64 done, qint64 total) { counter.reach(done, total); }, cancel);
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
        const QString published = OutputFile::publish(archive, destination, QStringLiteral("zip"));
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

        QStringList paths;
        QStringList members;
        for (const QString &item : sources) {
            const QString path = absoluteClean(item);
            QString member = QFileInfo(path).path() == folder ? lastComponent(path) : path;
            if (member.startsWith(u'-') || member.startsWith(u'@'))
                member.prepend(QStringLiteral("./"));
            paths.append(path);
            members.append(member);
        }
        ByteProgress counter(progress);
        const InputMeasure measure({paths});

        // The tool creates the archive itself in a private folder: a file
        // made beforehand and truncated by the tool would make ext4 flush it
        // on close (its guard for files rewritten in place).
        throwIfCancelled(cancel);
        OutputFile::StagingFolder staging(folder, stagingPrefix);
        const QString archive = staging.path() + QStringLiteral("/archive.") + extension;
        // For tar.gz the tool writes the tar stream into a FIFO, compressed
        // here on several threads.
        const QString stream = gzip ? staging.path() + QStringLiteral("/archive.tar") : archive;
        std::optional<GzipFromFifo> compression;
        if (gzip)
            compression.emplace(stream, archive, cancel);
        ToolRun run;
        run.tool = setup().tarTool;
        // GNU tar's format: names are stored as the bytes they are (long ones
        // in its long-name records), so a reader neither composes their
        // accents nor fails on bytes that are not UTF-8, and GNU tar, the
        // system's default, reads the archive without a word (it warns of
        // every pax record it does not know, such as hdrcharset).
        run.arguments = {QStringLiteral("-cf"),
                         stream,
                         QStringLiteral("--no-mac-metadata"),
                         QStringLiteral("--format"),
                         QStringLiteral("gnutar"),
                         QStringLiteral("--exclude"),
                         QStringLiteral(".DS_Store"),
                         QStringLiteral("--exclude"),
                         QStringLiteral("._*"),
                         QStringLiteral("--exclude"),
                         QStringLiteral("__MACOSX"),
                         QStringLiteral("-C"),
                         folder};
        run.arguments += members;
        run.outputFolder = folder;
        run.progress = &counter;
        run.measure = &measure;
        try {
            runTool(std::move(run), cancel);
        } catch (...) {
            // A failed write of ours is why the tool failed.
            if (compression && !cancel.stop_requested()) {
                if (const std::exception_ptr failure = compression->failure())
                    std::rethrow_exception(failure);
            }
            throw;
        }
        if (compression)
            compression->end();
        throwIfCancelled(cancel);
        const QString published = OutputFile::publish(archive, destination, extension);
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
