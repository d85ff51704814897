/*
 * Runs small shell scripts through `ProcessRunner` and checks what comes back: output lines,
 * files, exceptions and the state of the processes left behind. The fixture writes a script into a
 * temporary folder, and `run` blocks until the tool is done, feeding the line callbacks on the
 * way. Cancellation comes from a second thread that waits for a file the script writes, so the
 * stop falls at a known point. Some tests change state of the whole process, such as its
 * environment or descriptor limit, and must put it back before others run. The remaining tests
 * cover the static helpers for environments, error lines, names and tool lookup.
 */
#include "Foundation/ProcessRunner.h"

#include "Foundation/ConversionError.h"
#include "Foundation/SaveError.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovi;

namespace {

// A shell script in a private folder, made executable.
class ProcessRunnerScripts : public ::testing::Test
{
protected:
    test::TempDir dir;

    // The executable bit is set after writing, because a file without it is reported as a missing
    // tool.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = dir.write(name, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Runs and collects the output lines.
    QStringList lines(const QString &path, ProcessOptions options = {}, const CancelToken &cancel = {})
    {
        QStringList out;
        std::mutex mutex;
        // Replaces any line callback the caller set, in the local copy of the options. The lock
        // lets the list be filled whichever thread delivers the lines. The lambda refers to
        // locals, so no line may arrive after `run` has returned.
        options.onOutputLine = [&](const QString &line) {
            std::lock_guard lock(mutex);
            out << line;
        };
        ProcessRunner::run(path, {}, options, cancel);
        return out;
    }

    // Waits for a file the script writes; its content.
    QByteArray awaitFile(const QString &path)
    {
        // Up to 500 tries of 10 ms, about five seconds; after that the result is empty, and
        // callers have to check for it.
        for (int i = 0; i < 500; ++i) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = f.readAll().trimmed();
                // The shell creates the file before `echo` writes to it, so an empty file means
                // "not yet".
                if (!bytes.isEmpty())
                    return bytes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
};

bool processGone(pid_t pid)
{
    // Gone, or a zombie whose parent is not us (reaped by init soon).
    for (int i = 0; i < 300; ++i) {
        // Signal 0 sends nothing and only tests whether the process exists.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        QFile stat(u"/proc/%1/stat"_qs.arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // The line reads like "123 (sleep) Z 1". The name may itself contain a bracket, so the
            // last one is searched for; the state letter stands two characters after it.
            const qsizetype close = text.lastIndexOf(')');
            if (close > 0 && text.mid(close + 2, 1) == "Z")
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST_F(ProcessRunnerScripts, CompleteLinesOnlyAndUnterminatedLastLineDropped)
{
    // The carriage return stays part of the line, as only the line feed ends one, and "three" is
    // never delivered because none follows it.
    EXPECT_EQ(lines(script(u"t"_qs, "printf 'one\\ntwo\\r\\nthree'\n")), (QStringList{u"one"_qs, u"two\r"_qs}));
}

TEST_F(ProcessRunnerScripts, LinesAcrossChunkBoundariesArriveWhole)
{
    // The é (C3 A9) is cut between two writes.
    const QString path =
        script(u"t"_qs, "printf 'ab'; sleep 0.1; printf 'cd\\n\\303'; sleep 0.1; printf '\\251\\n\\n'\n");
    // The pauses make the pieces arrive in separate reads. "ab" waits for "cd", and the byte C3
    // must be held undecoded until A9 follows, or two replacement characters would appear. The
    // second line feed at the end gives an empty line, which is kept.
    EXPECT_EQ(lines(path), (QStringList{u"abcd"_qs, u"é"_qs, QString()}));
    // Invalid bytes become replacement characters.
    EXPECT_EQ(lines(script(u"u"_qs, "printf 'a\\377b\\n'\n")), QStringList{u"a\uFFFDb"_qs});
}

TEST_F(ProcessRunnerScripts, ManyLines)
{
    // About 1.3 MB, far more than a Linux pipe holds by default, so the runner has to read while
    // the tool is still writing; waiting for the exit first would block both.
    const QStringList out = lines(script(u"t"_qs, "seq 1 200000\n"));
    ASSERT_EQ(out.size(), 200000);
    EXPECT_EQ(out.first(), u"1"_qs);
    EXPECT_EQ(out.last(), u"200000"_qs);
}

TEST_F(ProcessRunnerScripts, ErrorLinesAndFailure)
{
    const QString path = script(u"convert-tool"_qs, "echo first >&2\necho 'tool: bad thing happened' >&2\nexit 1\n");
    QStringList errors;
    ProcessOptions options;
    options.onErrorLine = [&](const QString &line) { errors << line; };
    try {
        ProcessRunner::run(path, {}, options, {});
        FAIL() << "expected ProcessFailure";
    } catch (const ProcessFailure &failure) {
        // The message is the last error line. Equality leaves out the exit status: the same
        // three-argument form matches a failure with status 1 here and one with status 3 in the
        // next test.
        EXPECT_EQ(failure, ProcessFailure(u"convert-tool"_qs, u"tool: bad thing happened"_qs, false));
        EXPECT_EQ(failure.exitStatus, 1);
        // The "tool: " prefix is dropped and replaced by the script's own file name.
        EXPECT_EQ(failure.description(), u"convert-tool failed: bad thing happened"_qs);
    }
    EXPECT_EQ(errors, (QStringList{u"first"_qs, u"tool: bad thing happened"_qs}));
}

TEST_F(ProcessRunnerScripts, FailureWithoutErrorOutput)
{
    try {
        ProcessRunner::run(script(u"quiet"_qs, "echo out\nexit 3\n"), {}, {}, {});
        FAIL() << "expected ProcessFailure";
    } catch (const ProcessFailure &failure) {
        // The script wrote "out" to standard output, but only error output supplies a message, so
        // it stays empty.
        EXPECT_EQ(failure, ProcessFailure(u"quiet"_qs, QString(), false));
        EXPECT_EQ(failure.exitStatus, 3);
        EXPECT_EQ(failure.description(), u"quiet failed."_qs);
    }
}

TEST_F(ProcessRunnerScripts, KilledBySignalIsACrash)
{
    try {
        // `$$` is the script's own process, so the tool itself dies from the signal. Its last
        // words are left out of the description of a crash.
        ProcessRunner::run(script(u"crasher"_qs, "echo 'last words' >&2\nkill -SEGV $$\n"), {}, {}, {});
        FAIL() << "expected ProcessFailure";
    } catch (const ProcessFailure &failure) {
        EXPECT_TRUE(failure.crashed);
        EXPECT_EQ(failure.signal, SIGSEGV);
        EXPECT_EQ(failure.description(), u"crasher crashed."_qs);
    }
    // A SIGTERM that we did not send is a failure, not a cancellation.
    try {
        ProcessRunner::run(script(u"term"_qs, "kill -TERM $$\nsleep 5\n"), {}, {}, {});
        FAIL() << "expected ProcessFailure";
    } catch (const ProcessFailure &failure) {
        EXPECT_TRUE(failure.crashed);
        EXPECT_EQ(failure.signal, SIGTERM);
    }
}

TEST_F(ProcessRunnerScripts, CancelEndsTheWholeGroupAndReapsTheChild)
{
    const QString pids = dir.file(u"pids"_qs);
    // The script records its own id and that of a background child, then waits, so two processes
    // of one group are alive when the cancellation comes.
    const QString path = script(u"t"_qs, "sleep 300 &\necho $$ $! > '" + pids.toUtf8() + "'\nwait\n");
    std::stop_source stop;
    std::thread canceller([&] {
        // Stopping before the ids are written could end the script too early and leave nothing to
        // check.
        awaitFile(pids);
        stop.request_stop();
    });
    // This check doesn't leave the test when it fails, so the thread is still joined; destroying a
    // joinable thread would end the whole test program.
    EXPECT_THROW(ProcessRunner::run(path, {}, {}, stop.get_token()), Cancelled);
    canceller.join();
    const QList<QByteArray> ids = awaitFile(pids).split(' ');
    ASSERT_EQ(ids.size(), 2);
    const pid_t shell = ids[0].toInt();
    const pid_t sleeper = ids[1].toInt();
    int status = 0;
    // -1 with `ECHILD` means that the child has already been collected. A child still running
    // would give 0, and a zombie its own id.
    EXPECT_EQ(::waitpid(shell, &status, WNOHANG), -1) << "the child was not reaped";
    EXPECT_EQ(errno, ECHILD);
    // The sleeper is a grandchild, so `waitpid` can't be asked about it; its state is read from
    // outside instead.
    EXPECT_TRUE(processGone(sleeper));
}

TEST_F(ProcessRunnerScripts, CancelKillsAToolThatIgnoresTerm)
{
    const QString ready = dir.file(u"ready"_qs);
    // The ready file is written after the trap is set, so the stop can't arrive while SIGTERM
    // would still work. The loop has no end of its own, so `run` returns only if the runner goes
    // on to a signal that can't be ignored.
    const QString path =
        script(u"t"_qs, "trap '' TERM\necho go > '" + ready.toUtf8() + "'\nwhile :; do sleep 0.05; done\n");
    std::stop_source stop;
    std::thread canceller([&] {
        awaitFile(ready);
        stop.request_stop();
    });
    EXPECT_THROW(ProcessRunner::run(path, {}, {}, stop.get_token()), Cancelled);
    canceller.join();
}

TEST_F(ProcessRunnerScripts, CancelledBeforeLaunchNeverStartsTheTool)
{
    const QString marker = dir.file(u"ran"_qs);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ProcessRunner::run(script(u"t"_qs, "touch '" + marker.toUtf8() + "'\n"), {}, {}, stop.get_token()),
                 Cancelled);
    // The exception alone wouldn't tell a tool that never started from one that was started and
    // then ended; the absent marker does.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(ProcessRunnerScripts, ReturnsWhileADescendantHoldsThePipes)
{
    const QString pid = dir.file(u"pid"_qs);
    // The background `sleep` inherits both output pipes and keeps them open for a minute. Waiting
    // for the end of the stream would hang that long, so the exit of the tool itself must end the
    // run, with "done" still delivered.
    const QString path = script(u"t"_qs, "echo done\nsleep 60 &\necho $! > '" + pid.toUtf8() + "'\nexit 0\n");
    EXPECT_EQ(lines(path), QStringList{u"done"_qs});
    const pid_t sleeper = awaitFile(pid).toInt();
    // An unreadable id becomes 0, and `kill` with 0 would hit the test's own process group.
    ASSERT_GT(sleeper, 0);
    ::kill(sleeper, SIGKILL);
}

TEST_F(ProcessRunnerScripts, MissingOrNotExecutableTool)
{
    try {
        ProcessRunner::run(dir.file(u"no-such-tool"_qs), {}, {}, {});
        FAIL() << "expected MissingToolError";
    } catch (const MissingToolError &error) {
        EXPECT_EQ(error, MissingToolError(u"no-such-tool"_qs));
        EXPECT_EQ(error.description(), u"no-such-tool isn’t installed any more."_qs);
    }
    const QString plain = dir.write(u"plain"_qs, "#!/bin/sh\necho hi\n");
    // A file without the executable bit and a folder both count as a missing tool, just like a
    // path that doesn't exist.
    EXPECT_THROW(ProcessRunner::run(plain, {}, {}, {}), MissingToolError);
    EXPECT_THROW(ProcessRunner::run(dir.path(), {}, {}, {}), MissingToolError);
    // A missing working folder is not a missing tool.
    ProcessOptions nowhere;
    nowhere.workingDirectory = dir.file(u"gone"_qs);
    EXPECT_THROW(ProcessRunner::run(u"/usr/bin/true"_qs, {}, nowhere, {}), SaveError);
}

TEST_F(ProcessRunnerScripts, InputOutputAndWorkingFolder)
{
    // stdin is /dev/null unless given.
    EXPECT_TRUE(lines(script(u"cat"_qs, "exec cat\n")).isEmpty());
    ProcessOptions withInput;
    withInput.standardInputFile = dir.write(u"in.txt"_qs, "x\ny\n");
    // Uses the `cat` script written a few lines above, now with a file as its input.
    EXPECT_EQ(lines(dir.file(u"cat"_qs), withInput), (QStringList{u"x"_qs, u"y"_qs}));

    ProcessOptions toFile;
    toFile.standardOutputFile = dir.write(u"out.txt"_qs, "previous content");
    // The script prints its resolved folder, so a symbolic link in the temporary path would make
    // the comparison fail without this.
    toFile.workingDirectory = QFileInfo(dir.path()).canonicalFilePath();
    bool called = false;
    toFile.onOutputLine = [&](const QString &) { called = true; };
    ProcessRunner::run(script(u"pwd"_qs, "pwd\n"), {}, toFile, {});
    // With an output file set, lines go to the file and not to the callback.
    EXPECT_FALSE(called);
    QFile out(toFile.standardOutputFile);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // Compares the whole file, so the run must have replaced the previous content, not added to
    // it.
    EXPECT_EQ(out.readAll(), toFile.workingDirectory.toUtf8() + '\n');

    // Arguments arrive as given, one each.
    QStringList got;
    ProcessOptions collect;
    collect.onOutputLine = [&](const QString &line) { got << line; };
    // No shell stands between the runner and the tool: "a b" stays one argument and "$HOME" is not
    // expanded.
    ProcessRunner::run(script(u"args"_qs, "for a in \"$@\"; do echo \"[$a]\"; done\n"),
                       {u"a b"_qs, u"-x"_qs, u"$HOME"_qs, u"é"_qs}, collect, {});
    EXPECT_EQ(got, (QStringList{u"[a b]"_qs, u"[-x]"_qs, u"[$HOME]"_qs, u"[é]"_qs}));
}

TEST(ChildEnvironment, Minimal)
{
    const QMap<QString, QString> app{
        {u"HOME"_qs, u"/home/u"_qs},   {u"LC_ALL"_qs, u"de_DE.UTF-8"_qs}, {u"LC_AUTH_TOKEN"_qs, u"x"_qs},
        {u"GITHUB_TOKEN"_qs, u"y"_qs}, {u"PATH"_qs, u"/opt/bin"_qs},      {u"EDITOR"_qs, u"vi"_qs},
        {u"lc_lower"_qs, u"z"_qs},     {u"TERM"_qs, u"xterm"_qs},
    };
    // Only known names pass: `EDITOR` goes for not being one, `lc_lower` because case counts, and
    // `LC_AUTH_TOKEN` because it looks like a credential in spite of its prefix. `PATH` is always
    // present and is not taken from the app.
    const QMap<QString, QString> expected{
        {u"HOME"_qs, u"/home/u"_qs},
        {u"LC_ALL"_qs, u"de_DE.UTF-8"_qs},
        {u"PATH"_qs, u"/usr/bin:/bin:/usr/sbin:/sbin"_qs},
        {u"TERM"_qs, u"xterm"_qs},
    };
    EXPECT_EQ(ChildEnvironment::minimal(app, {}), expected);
    const auto withExtra = ChildEnvironment::minimal(app, {{u"PATH"_qs, u"/x"_qs}, {u"MY_SECRET"_qs, u"s"_qs}});
    // Extras are applied last, so they override even the fixed `PATH`.
    EXPECT_EQ(withExtra.value(u"PATH"_qs), u"/x"_qs);
    EXPECT_EQ(withExtra.value(u"MY_SECRET"_qs), u"s"_qs); // extras are not filtered

    // The check ignores case, as `ssh_auth_sock` shows, and also covers names known by their
    // prefix, such as `AWS_` and `GH_`.
    for (const char *name : {"API_KEY", "ssh_auth_sock", "AWS_REGION", "GH_HOST", "OP_X", "X_PASS", "MY_COOKIE",
                             "XDG_SESSION_ID", "DB_PASSWD", "CREDENTIALS"})
        EXPECT_TRUE(ChildEnvironment::isCredential(QString::fromLatin1(name))) << name;
    // `PASSAGE` is the near miss: "PASS" counts in `X_PASS` but not as the start of a longer word.
    for (const char *name : {"HOME", "LANG", "LC_CTYPE", "PASSAGE", "TERM"})
        EXPECT_FALSE(ChildEnvironment::isCredential(QString::fromLatin1(name))) << name;
}

TEST_F(ProcessRunnerScripts, ChildSeesTheStrippedEnvironment)
{
    ::setenv("TOVI_TEST_EDITOR", "vi", 1);
    ::setenv("LC_AUTH_TOKEN", "secret", 1);
    ::setenv("LC_PAPER", "en_GB.UTF-8", 1);
    ProcessOptions options;
    options.extraEnvironment = {{u"EXTRA"_qs, u"1"_qs}};
    // `exec` replaces the shell with `env`, which prints the environment it was given, one
    // variable to a line.
    QStringList env = lines(script(u"env"_qs, "exec /usr/bin/env\n"), options);
    ::unsetenv("TOVI_TEST_EDITOR");
    ::unsetenv("LC_AUTH_TOKEN");
    ::unsetenv("LC_PAPER");
    env.sort();
    EXPECT_TRUE(env.contains(u"LC_ALL=C.UTF-8"_qs));
    EXPECT_TRUE(env.contains(u"PATH=/usr/bin:/bin:/usr/sbin:/sbin"_qs));
    EXPECT_TRUE(env.contains(u"EXTRA=1"_qs));
    EXPECT_TRUE(env.contains(u"LC_PAPER=en_GB.UTF-8"_qs));
    for (const QString &line : env) {
        EXPECT_FALSE(line.startsWith(u"TOVI_TEST_EDITOR="_qs));
        EXPECT_FALSE(line.startsWith(u"LC_AUTH_TOKEN="_qs));
    }
}

TEST(ProcessRunner, LastErrorLine)
{
    struct Case
    {
        QByteArray output;
        QString expected;
    };
    // Empty lines at the end are skipped first, and the last line left is trimmed afterwards. So "
    // " is chosen and becomes empty, without falling back to "text". Line separator U+2028,
    // vertical tab and form feed also split lines, and a no-break space is trimmed like an
    // ordinary one.
    const Case cases[] = {
        {"", QString()},
        {"a\nb\n", u"b"_qs},
        {"a\nb", u"b"_qs},
        {"x\r\n  y \t\r\n\n\n", u"y"_qs},
        {"text\n   \n", QString()}, // a last line of only spaces
        {"one\xe2\x80\xa8two\xc2\xa0", u"two"_qs},
        {"a\vb\fc", u"c"_qs},
        {"bad \xff byte\n", u"bad \uFFFD byte"_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProcessRunner::lastErrorLine(c.output), c.expected) << c.output.toStdString();
}

TEST(ProcessRunner, LineFeedsInNamesAreRefused)
{
    // Spaces and tabs are fine; only the line feed is refused.
    EXPECT_NO_THROW(ProcessRunner::ensureNoLineFeeds({u"/tmp/a b"_qs, u"/tmp/c\td"_qs}));
    try {
        ProcessRunner::ensureNoLineFeeds({u"/tmp/ok"_qs, u"/tmp/bad\nname.txt"_qs});
        FAIL() << "expected ConversionError";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::Failed);
        // The message names the file without its folder and shows the line feed as a space, so the
        // text stays on one line.
        EXPECT_TRUE(error.description().contains(u"“bad name.txt”"_qs)) << error.description().toStdString();
    }
}

TEST(ProcessRunner, Locate)
{
    EXPECT_EQ(ProcessRunner::locate(u"sh"_qs), u"/usr/bin/sh"_qs);
    EXPECT_TRUE(ProcessRunner::locate(u"no-such-tool-here"_qs).isEmpty());
}

namespace {

// The sanitizers' runtime checks memory through a pipe of its own, which the
// tests that take the descriptors away would refuse it.
#ifdef __SANITIZE_ADDRESS__
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The soft limit of open descriptors set for as long as it lives.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        // Only the soft limit changes. The hard one stays as it was, so the destructor can raise
        // the soft limit again without privileges.
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace

// When the runner can no longer watch its tool, it ends it instead of waiting
// for it to end by itself.
TEST_F(ProcessRunnerScripts, ToolIsKilledWhenItCannotBeWatched)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers need descriptors this test takes away";
    const QString marker = dir.file(u"finished"_qs);
    const QString started = dir.file(u"started"_qs);
    // Ten ticks of 0.3 seconds, then the marker: left alone, the tool needs about three seconds to
    // create it.
    const QString tool = script(u"slow"_qs, "echo up > '" + QFile::encodeName(started)
                                                + "'\nfor i in 1 2 3 4 5 6 7 8 9 10; do echo tick; "
                                                  "sleep 0.3; done\ntouch '"
                                                + QFile::encodeName(marker) + "'\n");
    // Empty at first, since starting the tool needs descriptors itself. The first tick sets the
    // limit and later ones leave it alone.
    std::optional<DescriptorLimit> limit;
    ProcessOptions options;
    // Once the tool runs, poll() is refused: it watches more descriptors than
    // the process may now hold.
    options.onOutputLine = [&](const QString &) {
        if (!limit)
            limit.emplace(2);
    };
    EXPECT_THROW(ProcessRunner::run(tool, {}, options, {}), ProcessFailure);
    // Must come before the files are read, as opening them needs descriptors above the limit.
    limit.reset();
    EXPECT_EQ(awaitFile(started), "up");
    // Looked at right after `run` returns: had the runner waited for the tool to end by itself,
    // the marker would be there.
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the tool ran to its end";
}

TEST_F(ProcessRunnerScripts, InheritedDescriptorsAreClosedInTheChild)
{
    // Descriptors this process got without close-on-exec, as from a parent.
    const QString marker = dir.write(u"inherited-marker"_qs, "x");
    const int inherited = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    // `dup2` makes copies without close-on-exec, so they would survive into the tool. One number
    // is high and one low, so closing just a small range would not pass.
    ASSERT_EQ(::dup2(inherited, 251), 251);
    ASSERT_EQ(::dup2(inherited, 10), 10);
    ::close(inherited);
    // The script counts its own descriptors that point to the marker. `grep -c` prints 0 but exits
    // with 1 when nothing matches, hence the final `exit 0`.
    const QStringList open = lines(script(u"fds"_qs, "for f in /proc/$$/fd/*; do readlink \"$f\"; done | "
                                                     "grep -c inherited-marker; exit 0\n"));
    ::close(251);
    ::close(10);
    EXPECT_EQ(open, QStringList{u"0"_qs});
}

TEST_F(ProcessRunnerScripts, EnvironmentValuesKeepTheirBytes)
{
    const char *saved = std::getenv("HOME");
    // Copied, because changing the variable may invalidate the pointer from `getenv`.
    const QByteArray home = saved ? QByteArray(saved) : QByteArray();
    ::setenv("HOME", "/home/caf\xe9", 1);
    QByteArray seen;
    ProcessOptions options;
    // Written to a file because line callbacks deliver decoded text, where the lone byte E9,
    // invalid as UTF-8, would already be a replacement character.
    options.standardOutputFile = dir.file(u"home.out"_qs);
    ProcessRunner::run(script(u"home"_qs, "printf %s \"$HOME\"\n"), {}, options, {});
    // A variable that was unset must be unset again, not left empty.
    if (saved)
        ::setenv("HOME", home.constData(), 1);
    else
        ::unsetenv("HOME");
    QFile out(dir.file(u"home.out"_qs));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("/home/caf\xe9"));
}

TEST_F(ProcessRunnerScripts, ToolThatCannotStartIsWordedByUs)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers need descriptors this test takes away";
    const QString tool = script(u"tool"_qs, "exit 0\n");
    QString text;
    {
        // Descriptors 0 to 2 are normally taken, so with a limit of 3 no new one can be opened and
        // the launch fails. The block lifts the limit before the result is compared.
        const DescriptorLimit limit(3);
        try {
            ProcessRunner::run(tool, {}, {}, {});
        } catch (const Error &error) {
            text = error.description();
        }
    }
    // If nothing was thrown the text is still empty and the check fails. The reason is given in
    // the runner's own words, not in those of the system error.
    EXPECT_EQ(text, u"tool failed: tool couldn’t be started."_qs);
}
