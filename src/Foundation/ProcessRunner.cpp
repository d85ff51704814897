/*
 * Runs an external tool as a child process and turns its end into a plain return or an exception.
 * run() checks the tool and its folder, opens the streams, spawns the child in its own process
 * group, then sits in one poll loop that handles output, exit, cancellation and deadlines
 * together. ChildEnvironment decides which variables the child sees. Child objects register in a
 * shared set, through which killAll() reaches the tools that other threads are running.
 * Descriptors and the child belong to scoped objects, so an exception at any step closes, kills
 * and reaps what exists by then.
 */
#include "Foundation/ProcessRunner.h"

#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/Localized.h"
#include "Foundation/SaveError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tovi {

QString ProcessFailure::description() const
{
    // A crash takes precedence over the message, so text the tool printed before dying is not
    // shown. Other failures show the sanitized message when there is one.
    if (crashed)
        return tr("%1 crashed.", tool);
    if (!message.isEmpty())
        return tr("%1 failed: %2", tool, FailureMessage::sanitized(message));
    return tr("%1 failed.", tool);
}

QString MissingToolError::description() const
{
    return tr("%1 isn’t installed any more.", name);
}

namespace ChildEnvironment {

// Matches without regard to case, with the words anywhere in the name and the prefixes only at its
// start. "Api_Token" is caught by TOKEN and "GH_HOST" by its prefix; "KEYBOARD" is caught too,
// since it contains KEY.
bool isCredential(const QString &name)
{
    static const char *const words[] = {"TOKEN", "SECRET", "PASSWORD",   "PASSWD",  "_PASS",
                                        "KEY",   "AUTH",   "CREDENTIAL", "SESSION", "COOKIE"};
    static const char *const prefixes[] = {"AWS_", "GITHUB_", "GH_", "OP_", "SSH_"};
    const QString upper = name.toUpper();
    for (const char *word : words) {
        if (upper.contains(QLatin1String(word)))
            return true;
    }
    for (const char *prefix : prefixes) {
        if (upper.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool passes(const QString &name)
{
    static const QStringList allowed = {u"HOME"_qs,  u"TMPDIR"_qs, u"USER"_qs, u"LOGNAME"_qs,
                                        u"SHELL"_qs, u"LANG"_qs,   u"TERM"_qs};
    // The LC_ rule admits names by prefix alone, so the credential test still has to reject one
    // such as LC_TOKEN.
    return (allowed.contains(name) || name.startsWith(QLatin1String("LC_"))) && !isCredential(name);
}

QMap<QString, QString> minimal(const QMap<QString, QString> &environment, const QMap<QString, QString> &extra)
{
    QMap<QString, QString> result;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (passes(it.key()))
            result.insert(it.key(), it.value());
    }
    // Set after the filter, so the parent's own PATH is not passed on. The extra variables come
    // last and unfiltered: they can replace PATH or anything copied before.
    result.insert(u"PATH"_qs, QString::fromLatin1(searchPath));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QMap<QString, QString> current()
{
    QMap<QString, QString> result;
    for (char **entry = environ; entry && *entry; ++entry) {
        // The first '=' ends the name, so "A=b=c" gives A with the value "b=c". Entries without a
        // name or without '=' are skipped.
        const char *equals = std::strchr(*entry, '=');
        if (!equals || equals == *entry)
            continue;
        result.insert(QFile::decodeName(QByteArray(*entry, equals - *entry)), QFile::decodeName(equals + 1));
    }
    return result;
}

} // namespace ChildEnvironment

namespace ProcessRunner {

namespace {

using Clock = std::chrono::steady_clock;

// Time the streams may stay open once the tool itself has ended. A process it started may have
// inherited the pipes and would otherwise hold run() up for as long as it lives.
constexpr auto drainLimit = std::chrono::seconds(2);
// Time a tool gets to end after SIGTERM before the group gets SIGKILL.
constexpr auto terminateGrace = std::chrono::seconds(3);
// Size of the read buffer. drain() takes a shorter read as a sign that the pipe is empty for now.
constexpr qsizetype readChunk = 256 * 1024;
// Only the end of the error output matters (its last line).
constexpr qsizetype errorTailLimit = 64 * 1024;

// Closes a descriptor when it goes out of scope.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes the descriptor held so far and takes ownership of the new one; without an argument
    // the object ends up empty.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// One pipe's unterminated tail; complete lines go to the callback.
class LineSplitter
{
public:
    // Keeps only the pointer, so the function must outlive the splitter. A null pointer or an
    // empty function turns splitting off.
    explicit LineSplitter(const std::function<void(const QString &)> *onLine)
        : m_onLine(onLine)
    {}

    bool wantsLines() const { return m_onLine && *m_onLine; }

    // Lines are split on bytes and decoded whole, so a character cut by a
    // chunk boundary arrives intact.
    void append(const char *data, qsizetype size)
    {
        if (!wantsLines())
            return;
        const char *end = data + size;
        const char *start = data;
        while (start < end) {
            const char *newline = static_cast<const char *>(std::memchr(start, '\n', size_t(end - start)));
            if (!newline) {
                m_pending.append(start, end - start);
                return;
            }
            // A line that lies wholly in this chunk is decoded straight from the buffer. Otherwise
            // the saved start is completed first: "ab" followed by "c\nd" delivers "abc" and
            // leaves "d" pending.
            if (m_pending.isEmpty()) {
                (*m_onLine)(QString::fromUtf8(start, newline - start));
            } else {
                m_pending.append(start, newline - start);
                // The pending bytes are taken out before the callback runs, so the next line
                // starts empty even if the callback throws.
                const QByteArray line = std::exchange(m_pending, {});
                (*m_onLine)(QString::fromUtf8(line));
            }
            start = newline + 1;
        }
    }

private:
    const std::function<void(const QString &)> *m_onLine;
    QByteArray m_pending;
};

// The read end of one pipe and what happens to its bytes: they go to the line splitter and, when
// keep is set, to that buffer as well. An invalid descriptor means the stream has ended or was
// never piped, and the poll loop leaves it out.
struct Stream
{
    Fd fd;
    LineSplitter lines;
    QByteArray *keep = nullptr; // error tail, when kept
    bool open() const { return fd.valid(); }
};

// Reads what is there; false at the end of the stream (descriptor closed).
bool drain(Stream &stream, std::vector<char> &buffer)
{
    for (;;) {
        const ssize_t got = ::read(stream.fd.get(), buffer.data(), buffer.size());
        if (got > 0) {
            if (stream.keep) {
                stream.keep->append(buffer.data(), got);
                // Trimming waits until the tail passes 128 KiB and then cuts it to the last 64
                // KiB, so the bytes are not moved on every read.
                if (stream.keep->size() > 2 * errorTailLimit)
                    stream.keep->remove(0, stream.keep->size() - errorTailLimit);
            }
            stream.lines.append(buffer.data(), got);
            // A short read has most likely emptied the pipe, which saves a read that would return
            // EAGAIN. Bytes arriving meanwhile are not lost, because poll reports them again.
            if (size_t(got) < buffer.size())
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // End of stream or a real read error. Closing the descriptor takes the stream out of the
        // next poll, which would otherwise keep reporting it.
        stream.fd.reset();
        return false;
    }
}

// A descriptor that becomes readable when the process ends, so poll can wait for the exit together
// with the pipes. It is -1 where the system has none, and run() then checks for the exit every 20
// ms.
int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// The child and its process group, killed and reaped on every way out.
class Child
{
public:
    explicit Child(pid_t pid)
        : m_pid(pid)
    {
        std::lock_guard lock(liveMutex);
        liveChildren().insert(this);
    }
    // Leaves the set first, under its lock, so killAll() cannot reach an object that is being
    // destroyed. A child not reaped yet is killed and waited for, which leaves no zombie when
    // run() exits through an exception, such as one from a line callback.
    ~Child()
    {
        {
            std::lock_guard lock(liveMutex);
            liveChildren().erase(this);
        }
        if (!m_reaped) {
            signalGroup(SIGKILL);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Every child running now, for killAll().
    static std::mutex liveMutex;
    static std::set<Child *> &liveChildren()
    {
        static std::set<Child *> children;
        return children;
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return m_pid; }

    // The child has its own group, whose id is its pid; the id cannot be reused
    // while the group has members or the child is unreaped. After the drain the
    // group is left alone.
    void signalGroup(int signal)
    {
        // The cancel callback and killAll() come from other threads. The lock makes closeGroup()
        // final: once it returns, no signal goes out to the group.
        std::lock_guard lock(m_mutex);
        if (!m_groupClosed)
            ::kill(-m_pid, signal);
    }
    // To be called once the group is finished with. From then on its id may belong to unrelated
    // processes.
    void closeGroup()
    {
        std::lock_guard lock(m_mutex);
        m_groupClosed = true;
    }
    // Waits for the child to end.
    void reap()
    {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        m_status = got == m_pid ? status : 0;
    }
    // waitpid without blocking; true once reaped.
    bool tryReap()
    {
        if (m_reaped)
            return true;
        int status = 0;
        // WNOHANG returns 0 while the child still runs, which matches neither branch and leaves it
        // unreaped.
        const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
        if (got == m_pid) {
            m_reaped = true;
            m_status = status;
        } else if (got < 0 && errno == ECHILD) {
            // Reaped behind our back (SIGCHLD ignored): the status is lost.
            m_reaped = true;
            m_status = 0;
        }
        return m_reaped;
    }
    bool reaped() const { return m_reaped; }
    int status() const { return m_status; }

private:
    pid_t m_pid;
    std::mutex m_mutex;
    bool m_groupClosed = false;
    bool m_reaped = false;
    int m_status = 0;
};

std::mutex Child::liveMutex;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// The tool's standard input: the file given, else /dev/null. -1 when
// /dev/null cannot be opened (the caller cannot start the tool then).
int openInput(const QString &path)
{
    const QString file = path.isEmpty() ? u"/dev/null"_qs : path;
    const int fd = ::open(nativePath(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && !path.isEmpty())
        throw ConversionError::unreadable(file);
    return fd;
}

// ChildEnvironment::minimal of this process's environment, built from its
// bytes: a value the locale cannot decode (a path with Latin-1 bytes in HOME)
// reaches the child unchanged. Extra variables are encoded as paths are.
std::vector<QByteArray> environmentBlock(const QMap<QString, QString> &extra)
{
    QMap<QByteArray, QByteArray> environment;
    for (char **entry = environ; entry && *entry; ++entry) {
        const char *equals = std::strchr(*entry, '=');
        if (!equals || equals == *entry)
            continue;
        const QByteArray name(*entry, equals - *entry);
        if (ChildEnvironment::passes(QFile::decodeName(name)))
            environment.insert(name, QByteArray(equals + 1));
    }
    // Same order as in minimal(): filtered variables, then the fixed PATH, then the additions.
    // LC_ALL is C.UTF-8 unless the extra variables name another value. The map keeps one entry for
    // each name.
    environment.insert("PATH", ChildEnvironment::searchPath);
    QMap<QString, QString> additions{{u"LC_ALL"_qs, u"C.UTF-8"_qs}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        additions.insert(it.key(), it.value());
    for (auto it = additions.cbegin(); it != additions.cend(); ++it)
        environment.insert(QFile::encodeName(it.key()), QFile::encodeName(it.value()));
    std::vector<QByteArray> block;
    block.reserve(size_t(environment.size()));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        block.push_back(it.key() + '=' + it.value());
    return block;
}

// A tool that could not be started (no descriptors, no memory, no processes
// left); the system's own wording never reaches the user.
ProcessFailure notStarted(const QString &tool)
{
    ProcessFailure failure(tool, tr("%1 couldn’t be started.", tool));
    failure.notStarted = true;
    return failure;
}

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because folders usually have the execute permission too.
bool isExecutableFile(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.constData(), X_OK) == 0;
}

} // namespace

void killAll()
{
    // Holding liveMutex keeps the children in the set alive while they are signalled. Locks are
    // taken in the order liveMutex, then a child's own mutex; taking them the other way round
    // elsewhere could deadlock.
    std::lock_guard lock(Child::liveMutex);
    for (Child *child : Child::liveChildren())
        child->signalGroup(SIGKILL);
}

QString locate(const QString &name)
{
    // A name with a slash is a path and is tested as it stands. Others are looked up in the
    // folders of the child's PATH, where the first hit wins; an empty result means not found.
    if (name.contains(u'/'))
        return isExecutableFile(nativePath(name)) ? name : QString();
    for (const QString &folder : QString::fromLatin1(ChildEnvironment::searchPath).split(u':')) {
        const QString candidate = folder + u'/' + name;
        if (isExecutableFile(nativePath(candidate)))
            return candidate;
    }
    return {};
}

void ensureNoLineFeeds(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (path.contains(u'\n')) {
            // The message shows the file name when the break is in it, and the whole path when it
            // is in a folder name. "/x/a\nb.png" is shown as "a b.png", but "/a\nb/c.png" as "/a
            // b/c.png".
            QString name = QFileInfo(path).fileName();
            if (name.isEmpty() || !path.section(u'/', -1).contains(u'\n'))
                name = path;
            name.replace(u'\n', u' ');
            throw ConversionError::failed(
                tr("“%1” has a line break in its name, which the tool can’t handle. Rename it and try again.",
                   name.trimmed()));
        }
    }
}

QString lastErrorLine(const QByteArray &errorOutput)
{
    const QString text = QString::fromUtf8(errorOutput);
    // Split at every newline character; empty pieces do not count.
    qsizetype end = text.size();
    // Searches backwards, so only the end of the text is looked at. For "one\n  two \n\n" the two
    // empty pieces at the end are skipped, then "  two " is found and returned as "two".
    while (end > 0) {
        qsizetype start = end;
        while (start > 0) {
            const char16_t c = text.at(start - 1).unicode();
            if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029)
                break;
            --start;
        }
        if (start < end) {
            qsizetype from = start;
            qsizetype to = end;
            // Only blanks at both ends are dropped; those inside the line stay.
            auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
            while (from < to && blank(text.at(from)))
                ++from;
            while (to > from && blank(text.at(to - 1)))
                --to;
            return text.mid(from, to - from);
        }
        end = start - 1;
    }
    return {};
}

void run(const QString &executable, const QStringList &arguments, const ProcessOptions &options,
         const CancelToken &cancel)
{
    const QString tool = QFileInfo(executable).fileName();
    const QByteArray program = nativePath(executable);
    // The first of the checks made before anything is opened: a tool that is gone is reported even
    // if the run has already been cancelled.
    if (!isExecutableFile(program))
        throw MissingToolError(tool);
    throwIfCancelled(cancel);
    // posix_spawn would report a missing working folder as a missing tool.
    if (!options.workingDirectory.isEmpty() && !QFileInfo(options.workingDirectory).isDir())
        throw SaveError::folderMissing(QFileInfo(options.workingDirectory).fileName());

    Fd input(openInput(options.standardInputFile));
    if (!input.valid())
        throw notStarted(tool);

    // Both ends go into Fd objects straight away, so the exceptions below leak neither. O_CLOEXEC
    // keeps them out of other children that this process may start at the same moment.
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throw notStarted(tool);
    Stream error{Fd(errorPipe[0]), LineSplitter(&options.onErrorLine)};
    Fd errorWrite(errorPipe[1]);
    QByteArray errorTail;
    error.keep = &errorTail;

    Stream output{Fd(), LineSplitter(&options.onOutputLine)};
    Fd outputWrite;
    if (options.standardOutputFile.isEmpty()) {
        int outputPipe[2];
        if (::pipe2(outputPipe, O_CLOEXEC) != 0)
            throw notStarted(tool);
        output.fd.reset(outputPipe[0]);
        outputWrite.reset(outputPipe[1]);
        // Fewer wake-ups for chatty tools; the default size stays where refused.
        ::fcntl(outputPipe[1], F_SETPIPE_SZ, 1 << 20);
    } else {
        // The tool writes to the file directly, so output.fd stays invalid and onOutputLine gets
        // nothing. The file is emptied before the tool starts, and a failed run leaves it in
        // place.
        const int fd =
            ::open(nativePath(options.standardOutputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw SaveError::fromErrno(errno, options.standardOutputFile);
        outputWrite.reset(fd);
    }
    // Only the reading ends become non-blocking, which drain() needs in order to stop when a pipe
    // is empty. The tool's ends keep blocking, so it waits as usual when a pipe is full.
    for (const Stream *stream : {&error, &output}) {
        if (stream->open())
            ::fcntl(stream->fd.get(), F_SETFL, ::fcntl(stream->fd.get(), F_GETFL) | O_NONBLOCK);
    }

    // Arguments and environment as C strings.
    std::vector<QByteArray> argumentBytes;
    argumentBytes.reserve(size_t(arguments.size()) + 1);
    argumentBytes.push_back(program);
    for (const QString &argument : arguments)
        argumentBytes.push_back(nativePath(argument));
    std::vector<char *> argv;
    // argv points into the bytes of argumentBytes, as envp does into environmentBytes. Neither
    // vector may change or go away before posix_spawn has returned.
    for (QByteArray &a : argumentBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes = environmentBlock(options.extraEnvironment);
    std::vector<char *> envp;
    for (QByteArray &e : environmentBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so exactly these three reach the tool.
    // They must be made before the closefrom action below, which closes the originals.
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorWrite.get(), STDERR_FILENO);
    // Descriptors this process inherited without close-on-exec stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const QByteArray workingDirectory = nativePath(options.workingDirectory);
    if (!options.workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive exec. An empty mask and default actions keep the tool
    // from inheriting this process's choices, such as an ignored SIGTERM that would defeat
    // cancelling.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Group 0 means a new group named after the child's pid, the one signalGroup() addresses.
    // Processes the tool starts join it unless they leave on purpose. The attributes take effect
    // only through the flags set next.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its copies; ours would keep the streams from ending.
    input.reset();
    outputWrite.reset();
    errorWrite.reset();
    if (spawnError != 0) {
        // The tool passed the check above but may have been removed or changed since, or may not
        // be a runnable format; these errors count as a missing tool, others as a failed start.
        if (spawnError == ENOENT || spawnError == EACCES || spawnError == ENOEXEC)
            throw MissingToolError(tool);
        throw notStarted(tool);
    }

    // Declared before the stop callback, which is therefore destroyed first; its destructor waits
    // for a callback running on another thread, so the callback does not touch a dead child or
    // wake descriptor.
    Child child(pid);
    Fd exited(pidfdOpen(pid));
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::atomic<bool> cancelled = false;
    // Runs on the thread that requests the stop, or right here if that has already happened. The
    // flag is set before the wake-up, so the loop sees it when poll returns. Without the eventfd
    // write, poll could sleep on while a tool ignores SIGTERM, and the grace period would not
    // start.
    std::stop_callback onCancel(cancel, [&] {
        cancelled = true;
        child.signalGroup(SIGTERM);
        if (wake.valid()) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto ignored = ::write(wake.get(), &one, sizeof one);
        }
    });

    std::vector<char> buffer(static_cast<size_t>(readChunk));
    std::optional<Clock::time_point> killAt;
    std::optional<Clock::time_point> drainUntil;
    bool wakeSeen = false;
    bool pollFailed = false;
    // One turn reaps if possible, checks the ends and deadlines, then polls until the next event
    // or deadline. The usual end is a reaped child with both streams closed, so the last output is
    // read before the result is judged.
    for (;;) {
        // The drain deadline is set once, on the turn that reaps the child; later turns stop at
        // the first condition.
        if (!child.reaped() && child.tryReap())
            drainUntil = Clock::now() + drainLimit;
        if (child.reaped() && !error.open() && !output.open())
            break;
        const auto now = Clock::now();
        if (drainUntil && now >= *drainUntil)
            break;
        // The grace period counts from the turn that notices the cancellation. A tool still alive
        // 3 seconds later gets SIGKILL, and the deadline then moves an hour ahead so that the
        // signal is not repeated on every turn.
        if (cancelled && !killAt && !child.reaped())
            killAt = now + terminateGrace;
        if (killAt && !child.reaped() && now >= *killAt) {
            child.signalGroup(SIGKILL);
            killAt = now + std::chrono::hours(1);
        }

        pollfd fds[4];
        int count = 0;
        Stream *streams[2] = {nullptr, nullptr};
        for (Stream *stream : {&error, &output}) {
            if (stream->open()) {
                streams[count] = stream;
                fds[count++] = {stream->fd.get(), POLLIN, 0};
            }
        }
        const int streamCount = count;
        if (!child.reaped() && exited.valid())
            fds[count++] = {exited.get(), POLLIN, 0};
        // The eventfd is not read, so it stays readable once written. Leaving it out after the
        // first sight keeps poll from returning at once on every turn.
        if (wake.valid() && !wakeSeen)
            fds[count++] = {wake.get(), POLLIN, 0};

        // -1 waits without limit; limitTo() keeps the nearest deadline, so 1500 ms and then 20 ms
        // gives 20. Rounding up turns 0.4 ms into 1 instead of 0, which would spin until the
        // deadline. The cap of one minute keeps the value within int and only costs an extra turn.
        int timeout = -1;
        auto limitTo = [&](Clock::time_point when) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
            const int value = int(std::clamp<long long>(ms, 0, 60'000));
            timeout = timeout < 0 ? value : std::min(timeout, value);
        };
        if (drainUntil)
            limitTo(*drainUntil);
        if (killAt && !child.reaped())
            limitTo(*killAt);
        if (!child.reaped() && !exited.valid())
            limitTo(now + std::chrono::milliseconds(20)); // no pidfd: look again soon

        const int ready = ::poll(fds, nfds_t(count), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Nothing can be watched any more: end the tool rather than wait for it.
            if (!child.reaped()) {
                child.signalGroup(SIGKILL);
                child.reap();
            }
            pollFailed = true;
            break;
        }
        // A hang-up can arrive while bytes are still in the pipe, so it leads to drain() as well,
        // which reads them and then closes the stream.
        for (int i = 0; i < streamCount; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))
                drain(*streams[i], buffer);
        }
        // Only the wake-up is noted here. An event on the exit descriptor needs no handling,
        // because the next turn starts with tryReap().
        for (int i = streamCount; i < count; ++i) {
            if (fds[i].fd == wake.get() && (fds[i].revents & POLLIN))
                wakeSeen = true;
        }
    }
    // Must come before the result is judged: from here on, a late cancel or killAll() can no
    // longer signal an id that may have been reused.
    child.closeGroup();

    if (!child.reaped()) {
        // Unreachable in practice: the loop ends after the reap or the drain.
        throw ProcessFailure(tool, QString());
    }
    // Tested before the status, because a tool ended by our SIGTERM would otherwise be reported as
    // crashed. A cancelled run throws even if the tool still managed to exit with 0.
    if (cancelled || cancel.stop_requested())
        throw Cancelled();
    // The status may stem from our own SIGKILL after poll failed, so it is not judged, and the
    // failure is not called a crash.
    if (pollFailed)
        throw ProcessFailure(tool, QString(), false);
    const int status = child.status();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    // Exit code 2 after the error output "x\nbad file\n" gives the message "bad file", exitStatus
    // 2 and no crash. Death by SIGSEGV sets the crash flag and the signal number and leaves
    // exitStatus at 0.
    ProcessFailure failure(tool, lastErrorLine(errorTail), WIFSIGNALED(status),
                           WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    failure.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    throw failure;
}

} // namespace ProcessRunner
} // namespace tovi
