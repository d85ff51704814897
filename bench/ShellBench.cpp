// The running application under Xvfb and openbox:
//  - RSS once started, and its CPU over 60 s of idling (pidstat);
//  - from the chord's key release to the wheel panel painted, 50 tries from each
//    drag source (GTK and Qt), the very first wheel of the run included;
//  - the CPU of following a held button (a drag in progress) for 20 s, alone and
//    with Shift held (the fast sampling, the wheel open).
//
//   tovi_shell_bench TOVICONVERT GTK_DRAG_SOURCE QT_DRAG_SOURCE [TRIES] [IDLE_SECONDS]
#include "X11/XServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using tovi::test::XServer;

namespace {

// These are X11 keysyms, the layout-independent names of keys, not the keycodes of one keyboard.
constexpr std::uint32_t shiftL = 0xffe1, escape = 0xff1b;

// The monotonic clock is shared by all processes of the machine and is not moved by changes to the
// wall clock. chordTry() subtracts its readings from the times in the trace, so both must count
// nanoseconds of this same clock.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads the whole trace afresh on each call and keeps the numbers of the lines named `event`, in
// file order. A file that does not exist yet gives an empty list, so a caller can poll before the
// application has written anything. Callers compare list sizes before and after an action to find
// what is new.
QList<qint64> traced(const QString &path, const char *event)
{
    QList<qint64> times;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return times;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts[0] == event)
            times.append(parts[1].toLongLong());
    }
    return times;
}

// User and system CPU of a process, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name sits in parentheses and may itself hold spaces or a ')', so the split
    // starts after the last ')' and the space that follows. Index 0 is then the third field of the
    // line, the state, which makes 11 and 12 the user and system times.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// Resident memory as the kernel reports it: "VmRSS:   51200 kB" loses its six-character label, is
// trimmed and split, and gives 51200. The result is -1 when the process has no status file or the
// line is absent.
qint64 rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Takes the samples by value because it sorts them; the caller's list keeps the order of the
// tries.
void summarize(const char *name, QList<double> ms)
{
    if (ms.isEmpty()) {
        std::printf("%s: no samples\n", name);
        return;
    }
    // Taken before the sort, while index 0 is still the earliest sample and not the smallest.
    const double first = ms.first();
    std::sort(ms.begin(), ms.end());
    // Picks a sample and does not interpolate: with 50 samples, 0.5 gives index 25 and 0.9 gives
    // index 45. The minimum with size - 1 keeps the index in range for a q near 1.
    const auto at = [&](double q) { return ms[std::min<qsizetype>(ms.size() - 1, qsizetype(q * double(ms.size())))]; };
    std::printf("%s: %lld tries, median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms, first %.1f ms\n", name,
                qlonglong(ms.size()), at(0.5), at(0.9), ms.first(), ms.last(), first);
}

class Bench
{
public:
    // Starts the application in a private environment, waits for its "ready" line in the trace,
    // then subscribes to changes of the drag selection's owner. startSource() must follow before
    // any drag is tried.
    Bench(XServer &x, const QString &tovi, const QString &workDir)
        : m_x(x)
        , m_trace(workDir + QStringLiteral("/trace"))
    {
        // The runtime directory must be accessible to its owner alone, hence mode 0700 whatever
        // the umask gave.
        QDir(workDir).mkdir(QStringLiteral("runtime"));
        ::chmod(QFile::encodeName(workDir + QStringLiteral("/runtime")).constData(), 0700);
        m_env = QProcessEnvironment::systemEnvironment();
        // With this variable left in, a toolkit could connect to the desktop's Wayland session and
        // not to the test's X server. The drag sources get the same environment.
        m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display()));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), workDir + QStringLiteral("/runtime"));
        // An empty configuration directory keeps the settings of whoever runs the bench out of the
        // measurements.
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), workDir + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("TOVI_TRACE"), m_trace);
        m_app.setProcessEnvironment(m_env);
        // APP_CORES pins the application (taskset replaces itself with it: the pid stays).
        const QString cores = qEnvironmentVariable("APP_CORES");
        if (cores.isEmpty())
            m_app.start(tovi, {});
        else
            m_app.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cores, tovi});
        m_app.waitForStarted();
        XServer::waitFor([&] { return !traced(m_trace, "ready").isEmpty(); }, 30000);
        // Notices of new drag-selection owners, to know when a drag has begun.
        xcb_connection_t *c = x.connection();
        // XFixes wants a client to negotiate the version before its other requests. The reply's
        // content is not needed, but it is allocated and has to be freed.
        xcb_xfixes_query_version_reply_t *v =
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
        std::free(v);
        m_window = xcb_generate_id(c);
        // The window is never mapped; it exists because selection notices must be addressed to
        // one. An input-only window takes no depth and no border, hence the zeros.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_xfixes_select_selection_input(c, m_window, x.atom("XdndSelection"),
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        // The server assigns extension event numbers when it runs, so the base has to be asked for
        // and cannot be a constant.
        m_xfixesEvent = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
        x.sync();
    }
    ~Bench()
    {
        // Both children are asked to end and waited for here, before the members are destroyed; a
        // QProcess destroyed while its program runs kills it.
        m_source.terminate();
        m_source.waitForFinished();
        m_app.terminate();
        m_app.waitForFinished();
    }
    qint64 pid() const { return m_app.processId(); }

    // Replaces the running source, if there is one, and finds the new one's window by its title.
    // chordTry() and heldCpu() dereference m_sourceWindow without a test, so this must have
    // succeeded before they are called.
    void startSource(const QString &program, const QStringList &files, const QString &title)
    {
        m_source.terminate();
        m_source.waitForFinished();
        m_source.setProcessEnvironment(m_env);
        m_source.start(program, files);
        // The assignment is inside the condition, so each poll stores what it found and the last,
        // successful one leaves the window's id behind.
        XServer::waitFor([&] { return (m_sourceWindow = m_x.findWindow(title)).has_value(); }, 20000);
    }

    struct Try
    {
        double ms = -1; // from the key's release to the paint; negative when no wheel showed in time
        QString why;    // why no wheel showed
    };

    // One drag from the source with Shift tapped: the time from the key's release to
    // the panel's paint, or why it did not show within 5 s.
    Try chordTry()
    {
        // The last try's wheel still up: the application has not yet handled its end.
        const bool leftover = m_x.findWindow(QStringLiteral("Tovi Convert wheel")).has_value();
        // Read again for each try, so a source that has been moved is still pressed at its centre.
        const QRect source = m_x.geometry(*m_sourceWindow);
        QPoint at = source.center();
        m_x.movePointer(at);
        // Notices left over from an earlier drag would otherwise pass for the start of this one.
        drainOwnerNotices();
        m_x.button(true);
        bool began = false;
        // Each poll moves the pointer another 5 pixels, (4, 3), until the toolkit's drag threshold
        // is passed and the source takes the XdndSelection. The notice of that new owner is the
        // proof that a drag has begun, and the same test works for both toolkits.
        XServer::waitFor(
            [&] {
                at += QPoint(4, 3);
                m_x.movePointer(at);
                return began = ownerNoticed();
            },
            5000);
        if (!began) {
            // The button must be up again, or the next try would press one that is already held.
            m_x.button(false);
            return {-1, QStringLiteral("the source began no drag")};
        }
        // Both sources' wheels are asked for at this same point, whatever the place of the
        // source's window.
        m_x.glidePointer(at, QPoint(760, 440));
        // The trace grows over the whole run, so the counts are taken just before the chord and
        // only later lines belong to this try: with 7 paints here, an eighth ends the wait.
        const qsizetype painted = traced(m_trace, "painted").size();
        const qsizetype known = traced(m_trace, "chord-files-known").size();
        const qsizetype unknown = traced(m_trace, "chord-files-unknown").size();
        m_x.key(shiftL, true);
        // Stamped before the release is sent, so the time of delivering the key is part of the
        // result.
        const qint64 released = monotonicNs();
        m_x.key(shiftL, false);
        QList<qint64> times;
        // Leaves the list it read in `times`, where the code below finds the paint that ended the
        // wait.
        const auto paintedSince = [&] {
            times = traced(m_trace, "painted");
            return times.size() > painted;
        };
        Try result;
        if (XServer::waitFor(paintedSince, 5000)) {
            // The application stamps the paint itself, so the interval at which the trace is
            // polled adds nothing. A release at 5,000,000,000 ns and a paint at 5,042,000,000 ns
            // give 42.0 ms.
            result.ms = double(times.last() - released) / 1e6;
        } else {
            // Why: was the chord seen, did the drag's files come, is the application busy?
            const bool sawKnown = traced(m_trace, "chord-files-known").size() > known;
            const bool sawUnknown = traced(m_trace, "chord-files-unknown").size() > unknown;
            // The order of the tests matters. A leftover wheel explains the miss by itself;
            // otherwise 10 more seconds tell a late paint from none, and only then do the chord
            // lines, read at the 5 s mark, decide. A late paint still counts as a miss: its time
            // goes into the text and ms stays negative.
            if (leftover)
                result.why = QStringLiteral("the last try's wheel was still up when this one began (the application "
                                            "was busy)");
            else if (XServer::waitFor(paintedSince, 10000))
                result.why = QStringLiteral("the application was busy: painted %1 ms after the release")
                                 .arg(double(times.last() - released) / 1e6, 0, 'f', 0);
            else if (!sawKnown && !sawUnknown)
                result.why = QStringLiteral("no chord seen during the drag");
            else if (sawUnknown)
                result.why = QStringLiteral("chord seen; the drag's files were unknown and never reached the panel");
            else
                result.why = QStringLiteral("chord seen with the drag's files; the panel never painted");
        }
        // End the drag: Escape closes the wheel and cancels the source's drag.
        m_x.key(escape, true);
        m_x.key(escape, false);
        // Released only after Escape, because letting go first would be a drop on whatever lies
        // under the pointer.
        m_x.button(false);
        // Gives the wheel up to 5 s to go, so that the next try does not find it. If it stays
        // longer, that try records it as `leftover`.
        XServer::waitFor([&] { return !m_x.findWindow(QStringLiteral("Tovi Convert wheel")); }, 5000);
        return result;
    }

    // Holds the button in a drag for `seconds` (with Shift held too when `shift`); the
    // CPU of the application as a percentage of one core.
    double heldCpu(int seconds, bool shift)
    {
        const QRect source = m_x.geometry(*m_sourceWindow);
        QPoint at = source.center();
        m_x.movePointer(at);
        m_x.button(true);
        // Twenty steps of (4, 3) take the pointer 100 pixels from the press, past the toolkits'
        // usual drag thresholds. Unlike chordTry(), this does not wait for the owner notice.
        for (int i = 0; i < 20; ++i) {
            at += QPoint(4, 3);
            m_x.movePointer(at);
        }
        // Shift stays down for the whole measurement here, where chordTry() taps it.
        if (shift)
            m_x.key(shiftL, true);
        // The first reading comes after the press, the moves and Shift, so starting the drag is
        // not counted, only holding it.
        const qint64 before = cpuTicks(pid());
        const qint64 start = monotonicNs();
        QThread::sleep(unsigned(seconds));
        const qint64 ticks = cpuTicks(pid()) - before;
        // The time really slept is used and not `seconds`, since a sleep may last longer than
        // asked.
        const double elapsed = double(monotonicNs() - start) / 1e9;
        if (shift)
            m_x.key(shiftL, false);
        m_x.key(escape, true);
        m_x.key(escape, false);
        m_x.button(false);
        XServer::waitFor([&] { return !m_x.findWindow(QStringLiteral("Tovi Convert wheel")); }, 5000);
        // Ticks become seconds through the system's tick rate. At 100 ticks per second, 50 ticks
        // over 20 s are 0.5 s of CPU, or 2.5 % of one core; several busy threads can exceed 100 %.
        return 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / elapsed;
    }

private:
    void drainOwnerNotices() { ownerNoticed(); }
    // Empties the connection's queue and does not stop at the first match, so one call both
    // answers and drains. Events of other kinds on this connection are discarded with the rest.
    bool ownerNoticed()
    {
        bool seen = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_x.connection())) {
            // The top bit of the type marks events sent by another client and is masked off before
            // the comparison.
            seen = seen || (event->response_type & 0x7f) == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY;
            std::free(event);
        }
        return seen;
    }

    // Held by reference: the server must outlive the bench, which main() ensures by declaring it
    // first.
    XServer &m_x;
    QString m_trace;
    QProcessEnvironment m_env;
    QProcess m_app;
    QProcess m_source;
    // Empty until startSource() has found a window.
    std::optional<std::uint32_t> m_sourceWindow;
    std::uint32_t m_window = 0;
    std::uint8_t m_xfixesEvent = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: %s TOVICONVERT GTK_DRAG_SOURCE QT_DRAG_SOURCE [TRIES] [IDLE_SECONDS]\n", argv[0]);
        return 2;
    }
    const int tries = args.value(4, QStringLiteral("50")).toInt();
    const int idleSeconds = args.value(5, QStringLiteral("60")).toInt();
    XServer x(true);
    if (!x.problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(x.problem()));
        return 1;
    }
    // Declared before the bench and so destroyed after it: the application has been stopped by the
    // time its runtime and configuration directories are removed.
    QTemporaryDir work;
    QFile note(work.filePath(QStringLiteral("notes.md")));
    note.open(QIODevice::WriteOnly);
    note.write("# Notes\n\nSome text.\n");
    note.close();
    Bench bench(x, args[1], work.path());

    // Lets the work that follows "ready" settle before the memory is read.
    QThread::sleep(2);
    std::printf("RSS after start: %.1f MB\n", double(rssKiB(bench.pid())) / 1024.0);
    if (idleSeconds > 0) {
        QProcess pidstat;
        // One report over an interval of idleSeconds, so pidstat prints an average of the whole
        // period and not a line per second.
        pidstat.start(QStringLiteral("pidstat"),
                      {QStringLiteral("-h"), QStringLiteral("-u"), QStringLiteral("-w"), QStringLiteral("-p"),
                       QString::number(bench.pid()), QString::number(idleSeconds), QStringLiteral("1")});
        // The limit is given because waitForFinished() stops after 30 s by default, short of a 60
        // s measurement.
        pidstat.waitForFinished((idleSeconds + 30) * 1000);
        std::printf("pidstat over %d s idle:\n%s", idleSeconds, pidstat.readAllStandardOutput().constData());
    }

    // The title is what startSource() looks for, so it must match the window title the program
    // sets.
    const struct
    {
        const char *name;
        QString program;
        QString title;
    } sources[] = {{"GTK source", args[2], QStringLiteral("GTK drag source")},
                   {"Qt source", args[3], QStringLiteral("Qt drag source")}};
    // The GTK source goes first, so the run's very first wheel is its try 1, and is the "first"
    // figure of its summary if it showed in time.
    for (const auto &source : sources) {
        bench.startSource(source.program, {note.fileName()}, source.title);
        QList<double> ms;
        QStringList missed;
        for (int i = 0; i < tries; ++i) {
            // The sign of ms sorts the tries: misses go to their own list with a number counted
            // from 1, and do not enter the median or the percentiles.
            const auto t = bench.chordTry();
            if (t.ms < 0)
                missed.append(QStringLiteral("try %1: %2").arg(i + 1).arg(t.why));
            else
                ms.append(t.ms);
        }
        summarize(qPrintable(QStringLiteral("chord release to painted wheel, %1").arg(source.name)), ms);
        if (!missed.isEmpty())
            std::printf("  %lld tries showed no wheel:\n", qlonglong(missed.size()));
        for (const QString &line : missed)
            std::printf("    %s\n", qPrintable(line));
    }
    // Both held measurements use the source started last, the Qt one.
    std::printf("CPU while a drag holds the button (20 s): %.2f %% of a core\n", bench.heldCpu(20, false));
    std::printf("CPU while a drag holds the button and Shift (20 s, the wheel open): %.2f %% of a core\n",
                bench.heldCpu(20, true));
    std::printf("RSS at the end: %.1f MB\n", double(rssKiB(bench.pid())) / 1024.0);
    return 0;
}
