#include "Foundation/UnfinishedRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tovi::UnfinishedRecord {

namespace {

// The first few KiB of a file (files of /proc have no size to go by).
QByteArray readSmallFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes(4096, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += got;
    }
    ::close(fd);
    bytes.truncate(size);
    return bytes;
}

// The boot this process runs in: a process of another boot is gone.
const QByteArray &bootId()
{
    static const QByteArray id = readSmallFile("/proc/sys/kernel/random/boot_id").trimmed();
    return id;
}

struct ProcessState
{
    bool exists = false;
    char state = 0;
    QByteArray startTime; // clock ticks after boot, as /proc gives it
};

// The state and start time of a process from /proc/<pid>/stat (fields 3 and 22;
// the name in field 2 may hold spaces and parentheses, so count after its end).
ProcessState processState(const QByteArray &pid)
{
    const QByteArray stat = readSmallFile("/proc/" + pid + "/stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    // fields[0] is field 3 (state); field 22 is fields[19].
    if (fields.size() < 20 || fields[0].isEmpty())
        return {};
    return {true, fields[0].at(0), fields[19]};
}

// "<pid>-<start time>-<boot id>": no other process, now or after a reboot, has this name.
const QByteArray &ownName()
{
    static const QByteArray name = []() -> QByteArray {
        return QByteArray::number(::getpid()) + '-' + processState("self").startTime + '-' + bootId();
    }();
    return name;
}

struct State
{
    std::mutex mutex;
    std::condition_variable wake;
    int fd = -1;
    QByteArray path;
    std::set<QString> live;
    bool beating = false;
};

// Never destroyed: partials are still ended on helper threads while the process exits.
State &state()
{
    static State *const s = new State;
    return *s;
}

// Renews the record's time every second while it exists.
void beat(State &s)
{
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.fd < 0)
            s.wake.wait(lock);
        else
            s.wake.wait_for(lock, std::chrono::seconds(1));
        if (s.fd >= 0)
            ::futimens(s.fd, nullptr);
    }
}

void openRecord(State &s)
{
    const QString where = folder();
    if (where.isEmpty() || !QDir().mkpath(QFileInfo(where).absolutePath()))
        return;
    const QByteArray encoded = QFile::encodeName(where);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return;
    s.path = encoded + '/' + ownName();
    // The name is this process's alone: anything there is an old record of ours.
    s.fd = ::open(s.path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.fd < 0)
        return;
    if (!s.beating) {
        try {
            std::thread([&s] { beat(s); }).detach();
            s.beating = true;
        } catch (const std::system_error &) {
            // No thread to spare: the record's time is that of its last entry.
        }
    }
    s.wake.notify_one();
}

void closeRecord(State &s)
{
    if (s.fd < 0)
        return;
    ::unlink(s.path.constData());
    ::close(s.fd);
    s.fd = -1;
}

void append(State &s, const QByteArray &entry)
{
    if (s.fd < 0)
        return;
    const QByteArray bytes = entry + '\0';
    // One write: O_APPEND keeps it whole. A record that cannot be written
    // costs only the clean-up after a crash.
    while (::write(s.fd, bytes.constData(), size_t(bytes.size())) < 0 && errno == EINTR) {
    }
}

// What tells a file or folder from another that took its name, or its inode
// after it was removed: device, inode, type and, where the file system keeps
// it, the time it was made.
struct Identity
{
    quint64 device = 0;
    quint64 inode = 0;
    quint32 type = 0;
    qint64 bornSeconds = 0; // 0 with bornNanoseconds: not known
    quint32 bornNanoseconds = 0;

    bool operator==(const Identity &other) const
    {
        const bool bornKnown =
            (bornSeconds != 0 || bornNanoseconds != 0) && (other.bornSeconds != 0 || other.bornNanoseconds != 0);
        return device == other.device && inode == other.inode && type == other.type
               && (!bornKnown || (bornSeconds == other.bornSeconds && bornNanoseconds == other.bornNanoseconds));
    }
};

// The identity and modification time of `path` itself (a link is not followed).
bool identify(const QByteArray &path, Identity &identity, timespec *modified = nullptr)
{
    struct statx st;
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MTIME | STATX_BTIME,
                &st)
        != 0)
        return false;
    identity.device = quint64(makedev(st.stx_dev_major, st.stx_dev_minor));
    identity.inode = quint64(st.stx_ino);
    identity.type = quint32(st.stx_mode & S_IFMT);
    if (st.stx_mask & STATX_BTIME) {
        identity.bornSeconds = qint64(st.stx_btime.tv_sec);
        identity.bornNanoseconds = quint32(st.stx_btime.tv_nsec);
    }
    if (modified)
        *modified = timespec{time_t(st.stx_mtime.tv_sec), long(st.stx_mtime.tv_nsec)};
    return true;
}

// An entry of a record: a path recorded as about to be made (no identity), or
// with the identity it was made with.
struct Entry
{
    std::optional<Identity> identity;
};

// The entries of a record that were never struck, by path.
std::map<QByteArray, Entry> openEntries(int fd)
{
    QByteArray bytes;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer.constData(), got);
    }
    std::map<QByteArray, Entry> entries;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\0', at);
        // An entry cut short was never completed.
        if (end < 0)
            break;
        const QByteArray entry = bytes.mid(at, end - at);
        at = end + 1;
        if (entry.size() < 3 || entry.at(1) != ' ')
            continue;
        const QByteArray rest = entry.mid(2);
        switch (entry.at(0)) {
        case 'c':
            entries[rest] = Entry{};
            break;
        case 'i': {
            // "i <device> <inode> <type> <born seconds> <born nanoseconds> <path>"
            const QList<QByteArray> fields = rest.split(' ');
            if (fields.size() < 6)
                break;
            bool ok[5] = {};
            const Identity identity{fields[0].toULongLong(&ok[0]), fields[1].toULongLong(&ok[1]),
                                    fields[2].toUInt(&ok[2]), fields[3].toLongLong(&ok[3]), fields[4].toUInt(&ok[4])};
            if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
                break;
            qsizetype at = 0;
            for (int i = 0; i < 5; ++i)
                at = rest.indexOf(' ', at) + 1;
            entries[rest.mid(at)] = Entry{identity};
            break;
        }
        case 'd':
            entries.erase(rest);
            break;
        default:
            break;
        }
    }
    return entries;
}

bool later(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether the process that wrote the record of this name is gone.
bool writerGone(const QByteArray &name)
{
    const qsizetype first = name.indexOf('-');
    const qsizetype second = first < 0 ? -1 : name.indexOf('-', first + 1);
    if (second < 0)
        return false;
    const QByteArray pid = name.left(first);
    const QByteArray startTime = name.mid(first + 1, second - first - 1);
    if (name.mid(second + 1) != bootId())
        return true;
    const ProcessState process = processState(pid);
    // A zombie holds no file open and writes nothing more.
    return !process.exists || process.startTime != startTime || process.state == 'Z' || process.state == 'X';
}

// Removes what one dead process's record names and is still its, then the record.
void clean(const QByteArray &record, QStringList &removed)
{
    const int fd = ::open(record.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat own;
    // Another start cleans it, or has cleaned it just now.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &own) != 0 || own.st_nlink == 0 || !S_ISREG(own.st_mode)) {
        ::close(fd);
        return;
    }
    timespec lastAlive = own.st_mtim;
    lastAlive.tv_sec += changeAllowanceSeconds;
    for (const auto &[path, entry] : openEntries(fd)) {
        Identity now;
        timespec modified{};
        if (!identify(path, now, &modified))
            continue;
        const bool same = entry.identity ? now == *entry.identity : (now.type == S_IFREG || now.type == S_IFDIR);
        if (!same || later(modified, lastAlive))
            continue;
        if (now.type == S_IFDIR) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
        } else {
            ::unlink(path.constData());
        }
        removed.append(QFile::decodeName(path));
    }
    ::unlink(record.constData());
    ::close(fd);
}

} // namespace

QString folder()
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (!stateHome.startsWith(u'/')) {
        const QString home = QDir::homePath();
        if (home.isEmpty())
            return {};
        stateHome = home + QStringLiteral("/.local/state");
    }
    return stateHome + QStringLiteral("/toviconvert/unfinished");
}

void creating(const QString &path)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    if (s.live.empty() && s.fd < 0)
        openRecord(s);
    s.live.insert(path);
    append(s, "c " + QFile::encodeName(path));
}

void created(const QString &path)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    Identity identity;
    if (s.live.count(path) == 0 || s.fd < 0 || !identify(QFile::encodeName(path), identity))
        return;
    append(s, "i " + QByteArray::number(identity.device) + ' ' + QByteArray::number(identity.inode) + ' '
                  + QByteArray::number(identity.type) + ' ' + QByteArray::number(identity.bornSeconds) + ' '
                  + QByteArray::number(identity.bornNanoseconds) + ' ' + QFile::encodeName(path));
}

void ended(const QString &path)
{
    State &s = state();
    const std::lock_guard lock(s.mutex);
    if (s.live.erase(path) == 0)
        return;
    if (s.live.empty())
        closeRecord(s);
    else
        append(s, "d " + QFile::encodeName(path));
}

QStringList removeLeftovers()
{
    QStringList removed;
    const QByteArray where = QFile::encodeName(folder());
    if (where.isEmpty())
        return removed;
    DIR *dir = ::opendir(where.constData());
    if (!dir)
        return removed;
    QList<QByteArray> records;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith('.') && name != ownName() && writerGone(name))
            records.append(where + '/' + name);
    }
    ::closedir(dir);
    for (const QByteArray &record : records)
        clean(record, removed);
    return removed;
}

void removeLeftoversInBackground()
{
    try {
        std::thread([] { removeLeftovers(); }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the next start removes them.
    }
}

} // namespace tovi::UnfinishedRecord
