// The LibreOffice runner against stand-in tools: arguments, workspace, profile
// template, time limit, cancel and failures.
#include "Convert/LibreOffice.h"

#include "Foundation/ConversionError.h"
#include "Foundation/ProcessRunner.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <thread>

using namespace tovi;
using namespace std::chrono_literals;

namespace {

// Runs LibreOffice::convert and convertInto against small bash scripts that take the place of
// soffice, then checks the arguments they got, the files that came out and what was left on disk.
// The fixture writes each script into a temporary folder and a LibreOffice::Override hands it to
// the runner. Each script overwrites one log with its arguments and working folder, so logged()
// describes the latest run only. Tests that stop or overlap runs first poll for a file the script
// makes, so that the tool is known to be at work.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a process ends (or is left a zombie) within a few seconds.
bool ends(int pid)
{
    // Up to 100 looks 50 ms apart, about five seconds in all. A stat file that can't be opened
    // means that the pid is gone.
    for (int i = 0; i < 100; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may hold spaces or a ')' itself, so the state
        // letter is looked for after the last one. In "42 (a) b) Z 1" the last ')' is followed by
        // a space, and close + 2 lands on the Z. A zombie counts as ended, as it runs no more
        // code.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || line.mid(close + 2, 1) == "Z")
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class LibreOfficeRunner : public testing::Test
{
protected:
    void SetUp() override
    {
        // Keep the profile template out of the real cache.
        m_cache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.file(QStringLiteral("cache"))));
        // The spaces, the '#' and the literal "%20" would expose code that splits the path or
        // takes it for a URL.
        source = dir.write(QStringLiteral("docs/My report #1 %20.docx"), "word bytes");
    }
    void TearDown() override
    {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing, so each state is put back as it was.
        if (m_cache.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_cache);
    }

    // A stand-in soffice: records its arguments and working folder, then runs `body`
    // with $out (the --outdir), $in (the last argument) and $profile set.
    QString tool(const QByteArray &body)
    {
        // The counter gives each script of a test its own file. In the script, prev trails one
        // argument behind a, so the argument after --outdir becomes out, while in is overwritten
        // on each turn and ends as the last argument.
        const QString path =
            dir.write(QStringLiteral("bin/soffice-") + QString::number(++m_tools),
                      "#!/bin/bash\n"
                      "log="
                          + QFile::encodeName(dir.file(QStringLiteral("log")))
                          + "\n"
                            "printf '%s\\n' \"$@\" > \"$log\"; pwd >> \"$log\"\n"
                            "prev=; for a in \"$@\"; do\n"
                            "  [ \"$prev\" = --outdir ] && out=$a\n"
                            "  case $a in -env:UserInstallation=file://*) profile=${a#*file://};; esac\n"
                            "  prev=$a; in=$a\n"
                            "done\n"
                          + body + "\n");
        // Without the execute bit the script couldn't be started as a program.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // The log ends with a newline, so the last element is an empty string and the working folder
    // is the one before it. A log that doesn't exist yet gives a list of one empty string.
    QStringList logged() const { return QString::fromUtf8(contents(dir.file(QStringLiteral("log")))).split(u'\n'); }

    test::TempDir dir;
    QString source;

private:
    // Null when the variable was not set before the test.
    QByteArray m_cache;
    int m_tools = 0;
};

} // namespace

TEST_F(LibreOfficeRunner, ConvertsThroughALinkInAPrivateWorkspaceAndPublishesACopy)
{
    // Copying $in proves that the link leads to the source's bytes. The second file in the output
    // folder checks that only the wanted result is published.
    LibreOffice::Override tool(this->tool("cat \"$in\" > \"$out/document.pdf\"; echo made > \"$out/document.pdf.x\""));
    const QString destination = dir.file(QStringLiteral("docs/My report #1 %20.pdf"));
    EXPECT_EQ(LibreOffice::convert(source, QStringLiteral("pdf"), QStringLiteral("pdf"), destination, {}), destination);
    EXPECT_EQ(contents(destination), "word bytes");

    const QStringList arguments = logged();
    // Stops the test before the at() calls below could run past the end of a short log.
    ASSERT_GE(arguments.size(), 6);
    EXPECT_TRUE(arguments.contains(QStringLiteral("--headless")));
    EXPECT_TRUE(arguments.contains(QStringLiteral("--norestore")));
    // If the option were missing, indexOf would give -1 and at(0) would be the profile argument,
    // so the comparison still fails cleanly.
    EXPECT_EQ(arguments.at(arguments.indexOf(QStringLiteral("--convert-to")) + 1), QStringLiteral("pdf"));
    // No user file name reaches the command line: the source is a link named "document".
    const QString link = arguments.at(arguments.indexOf(QStringLiteral("--outdir")) + 2);
    // The source follows the value of --outdir, hence the index + 2 above. The extension is kept,
    // the rest of the name is not.
    EXPECT_EQ(QFileInfo(link).fileName(), QStringLiteral("document.docx"));
    const QString workspace = arguments.last().isEmpty() ? arguments.at(arguments.size() - 2) : arguments.last();
    EXPECT_TRUE(link.startsWith(workspace + u'/')) << link.toStdString();
    const QString profile = arguments.first();
    EXPECT_EQ(profile, QStringLiteral("-env:UserInstallation=file://") + workspace + QStringLiteral("/profile"));
    // The workspace is gone; beside the source stands only the result.
    EXPECT_FALSE(QFileInfo::exists(workspace));
    // Hidden entries are listed too, so a leftover dot file beside the source would fail the test.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("docs"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("My report #1 %20.docx"), QStringLiteral("My report #1 %20.pdf")}));

    // A taken name is numbered, never replaced.
    EXPECT_EQ(LibreOffice::convert(source, QStringLiteral("pdf"), QStringLiteral("pdf"), destination, {}),
              dir.file(QStringLiteral("docs/My report #1 %20 2.pdf")));
    EXPECT_EQ(contents(destination), "word bytes");
}

TEST_F(LibreOfficeRunner, TheFirstProfileBecomesTheTemplateOfLaterRuns)
{
    // The script leaves a marker in its profile and reports whether one was there at the start,
    // which shows if a run began from an earlier run's profile.
    LibreOffice::Override tool(
        this->tool("if [ -f \"$profile/user/made\" ]; then w=warm; else w=cold; fi\n"
                   "mkdir -p \"$profile/user\"; echo x > \"$profile/user/made\"; echo $w > \"$out/document.txt\""));
    QString folder = dir.file(QStringLiteral("out1"));
    QDir().mkpath(folder);
    EXPECT_EQ(contents(LibreOffice::convertInto(source, QStringLiteral("txt"), folder, {})), "cold\n");
    EXPECT_TRUE(QFileInfo(LibreOffice::profileTemplate() + QStringLiteral("/user/made")).isFile());
    EXPECT_TRUE(LibreOffice::profileTemplate().startsWith(dir.file(QStringLiteral("cache/toviconvert/"))));
    // A folder of its own for the second run, so that its answer can't be mistaken for the first
    // one's file.
    folder = dir.file(QStringLiteral("out2"));
    QDir().mkpath(folder);
    EXPECT_EQ(contents(LibreOffice::convertInto(source, QStringLiteral("txt"), folder, {})), "warm\n");
}

TEST_F(LibreOfficeRunner, FailuresAreReadable)
{
    const QString destination = dir.file(QStringLiteral("docs/out.pdf"));
    struct Case
    {
        const char *body;
        // The expected description of a ConversionError. An empty text marks a case that must end
        // in a ProcessFailure instead.
        const char *text;
    };
    const Case cases[] = {
        // LibreOffice says it cannot load a file and still exits with 0.
        {"echo 'Error: source file could not be loaded' >&2", "“My report #1 %20.docx” couldn’t be read."},
        {"echo 'something broke' >&2; exit 3", ""},
        {"kill -SEGV $$", ""},
    };
    for (const Case &c : cases) {
        LibreOffice::Override tool(this->tool(c.body));
        try {
            LibreOffice::convert(source, QStringLiteral("pdf"), QStringLiteral("pdf"), destination, {});
            ADD_FAILURE() << c.body << ": no error";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.text)) << c.body;
        } catch (const ProcessFailure &failure) {
            // Fails for the first case if it arrives here, since that one has a text and should
            // have been a ConversionError.
            EXPECT_EQ(std::string(c.text), "") << c.body;
            // The killed script counts as crashed; the one that exits with 3 must pass on its
            // error output as the message.
            EXPECT_TRUE(failure.crashed || failure.message == u"something broke") << c.body;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(destination));

    LibreOffice::Override missing(QStringLiteral("/nonexistent/soffice"));
    try {
        LibreOffice::convert(source, QStringLiteral("pdf"), QStringLiteral("pdf"), destination, {});
        ADD_FAILURE() << "no error";
    } catch (const MissingToolError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("LibreOffice isn’t installed any more."));
    }
    // A pipe or a folder is never handed over.
    LibreOffice::Override any(this->tool("touch \"$out/document.pdf\""));
    // The script leaves an output file whatever its source is, so the error can't come from a
    // missing result.
    EXPECT_THROW(LibreOffice::convert(dir.file(QStringLiteral("docs")), QStringLiteral("pdf"), QStringLiteral("pdf"),
                                      destination, {}),
                 ConversionError);
}

TEST_F(LibreOfficeRunner, TheTimeLimitStopsTheToolAndItsChildren)
{
    const QString pids = dir.file(QStringLiteral("pids"));
    // The script writes down the pid of its background sleep and waits for it, so both processes
    // are alive when the limit is reached.
    LibreOffice::Override tool(
        this->tool("sleep 30 & echo $! > " + QFile::encodeName(pids) + "; wait; touch \"$out/document.pdf\""),
        // Long enough for a loaded machine to start the tool's child.
        2000ms);
    QElapsedTimer timer;
    timer.start();
    try {
        LibreOffice::convert(source, QStringLiteral("pdf"), QStringLiteral("pdf"), dir.file(QStringLiteral("o.pdf")),
                             {});
        ADD_FAILURE() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("LibreOffice took too long to read “My report #1 %20.docx”."));
    }
    // Well above the 2 s limit and below the 30 s sleep: passing shows that the call didn't wait
    // for the child to finish.
    EXPECT_LT(timer.elapsed(), 20000);
    const int child = contents(pids).trimmed().toInt();
    // toInt gives 0 for a missing or empty file, and then there is no child to look for.
    ASSERT_GT(child, 0);
    // Stopping only the shell would leave the sleep running on its own.
    EXPECT_TRUE(ends(child)) << "the tool's child still runs";
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("o.pdf"))));
}

TEST_F(LibreOfficeRunner, CancelStopsTheRunAndLeavesNothing)
{
    LibreOffice::Override tool(this->tool("sleep 30; touch \"$out/document.pdf\""));
    std::stop_source stop;
    // Cancelled once the tool runs (it has written its arguments).
    std::thread canceller([&] {
        // Three elements mean that at least two lines are written. After 600 tries, about 30 s,
        // the stop is requested anyway, so a tool that never starts can't keep this thread
        // waiting.
        for (int i = 0; i < 600 && logged().size() < 3; ++i)
            std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    // convert blocks this thread until the run ends, so the stop has to come from the other one.
    EXPECT_THROW(LibreOffice::convert(source, QStringLiteral("pdf"), QStringLiteral("pdf"),
                                      dir.file(QStringLiteral("c.pdf")), stop.get_token()),
                 Cancelled);
    // The thread uses stop by reference and must end before it goes; destroying a thread that is
    // still joinable would end the process.
    canceller.join();
    const QStringList arguments = logged();
    const qsizetype outdir = arguments.indexOf(QStringLiteral("--outdir"));
    ASSERT_TRUE(outdir >= 0 && outdir + 2 < arguments.size());
    const QString link = arguments.at(outdir + 2);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(link).absolutePath())) << "workspace left behind";
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("c.pdf"))));
}

// The tool's temporary files (LibreOffice's lu*.tmp folders) go in a folder of
// the workspace, and with it, also when the run is stopped.
TEST_F(LibreOfficeRunner, TemporaryFilesGoWithTheWorkspace)
{
    const QString temporary = dir.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QByteArray previous = qgetenv("TMPDIR");
    // Set for the whole process, so that the runner and the tool it starts both see it.
    qputenv("TMPDIR", QFile::encodeName(temporary));
    // Searches at every depth, because the tool's folder is expected inside the workspace and not
    // directly in the temporary folder.
    const auto made = [&] {
        QStringList found;
        QDirIterator it(temporary, {QStringLiteral("lu*.tmp")}, QDir::Dirs | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(it.next());
        return found;
    };
    {
        // $$ is the script's pid. The sleep keeps the run going, so the folder still exists when
        // the cancel arrives.
        LibreOffice::Override tool(this->tool("mkdir \"${TMPDIR:-/tmp}/lu$$.tmp\"; sleep 30"));
        std::stop_source stop;
        std::thread canceller([&] {
            for (int i = 0; i < 600 && made().isEmpty(); ++i)
                std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        EXPECT_THROW(LibreOffice::convert(source, QStringLiteral("pdf"), QStringLiteral("pdf"),
                                          dir.file(QStringLiteral("t.pdf")), stop.get_token()),
                     Cancelled);
        canceller.join();
    }
    const QStringList arguments = logged();
    // Restored before the next ASSERT, which would leave the test at once and skip it.
    if (previous.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
    const qsizetype outdir = arguments.indexOf(QStringLiteral("--outdir"));
    ASSERT_TRUE(outdir >= 0 && outdir + 2 < arguments.size());
    // Two steps up from the link: tmp/w/in/document.docx gives tmp/w/in, then tmp/w. A link placed
    // less deep would give tmp itself and fail the next check.
    const QString workspace = QFileInfo(QFileInfo(arguments.at(outdir + 2)).absolutePath()).absolutePath();
    EXPECT_TRUE(workspace.startsWith(temporary + u'/')) << workspace.toStdString();
    EXPECT_EQ(made(), QStringList());
    EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(LibreOfficeRunner, WarmRunsReusePreparedProfilesOneRunAtATime)
{
    // Each run answers with its profile, how often the locked settings stand
    // in its registry and whether a run before it crashed there; the source's
    // name tells it to crash, or to wait until the test lets it go.
    LibreOffice::Override tool(this->tool(
        "reg=\"$profile/user/registrymodifications.xcu\"\n"
        "echo \"$profile $(grep -c BlockUntrustedRefererLinks \"$reg\") $([ -f \"$profile/user/half\" ] && echo "
        "half)\" > \"$out/document.txt\"\n"
        "echo run >> \"$profile/user/runs\"\n"
        "case $(readlink \"$in\") in *crash*) echo x > \"$profile/user/half\"; kill -SEGV $$;; esac\n"
        "case $(readlink \"$in\") in *wait*) echo started >> \"$profile/../started\"; for i in $(seq 400); do\n"
        "  [ -f \"$profile/../go\" ] && break; sleep 0.05; done;; esac"));
    int runs = 0;
    // Returns the answer split at spaces: profile, count and, after a crash in that profile,
    // "half". Trimming removes the blank left when there is no "half", so a clean run gives
    // exactly two fields.
    const auto run = [&](const QString &from) {
        const QString folder = dir.file(QStringLiteral("out") + QString::number(++runs));
        QDir().mkpath(folder);
        return QString::fromUtf8(contents(LibreOffice::convertInto(from, QStringLiteral("txt"), folder, {})))
            .trimmed()
            .split(u' ');
    };
    // The first run builds its own profile, which becomes the template.
    const QStringList cold = run(source);
    const QString templateFolder = LibreOffice::profileTemplate();
    EXPECT_FALSE(cold.first().startsWith(templateFolder)) << cold.first().toStdString();
    EXPECT_EQ(cold.at(1), "1");

    // Later runs one after another use one prepared profile beside the
    // template; the settings stand once however often it is locked again,
    // and the template itself is never run in.
    const QString reused = templateFolder + QStringLiteral(".run-0");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(source), (QStringList{reused, QStringLiteral("1")}));
    // One line came along from the template, written by the cold run, and the two runs since added
    // one each.
    EXPECT_EQ(contents(reused + QStringLiteral("/user/runs")), "run\nrun\nrun\n");
    // Still the cold run's single line, so no later run wrote here.
    EXPECT_EQ(contents(templateFolder + QStringLiteral("/user/runs")), "run\n");

    // Runs at the same time each have a profile of their own.
    const QString waiting = dir.write(QStringLiteral("docs/wait.docx"), "word bytes");
    QStringList first;
    std::thread other([&] { first = run(waiting); });
    const QString started = QFileInfo(reused).absolutePath() + QStringLiteral("/started");
    // sizeof("started") is 8, seven letters and the terminating null, which equals the bytes echo
    // writes with its newline. So 8 bytes mean one waiting run and 16 mean two. Each wait gives up
    // after about 20 s.
    for (int i = 0; i < 400 && QFileInfo(started).size() < qint64(sizeof("started")); ++i)
        std::this_thread::sleep_for(50ms);
    QStringList second;
    std::thread another([&] { second = run(waiting); });
    for (int i = 0; i < 400 && QFileInfo(started).size() < 2 * qint64(sizeof("started")); ++i)
        std::this_thread::sleep_for(50ms);
    // Both scripts poll for this file beside their profiles. It is made only after the waits for
    // both starts, so that the two runs overlap.
    QFile go(QFileInfo(reused).absolutePath() + QStringLiteral("/go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    // first and second are filled by the threads and may be read only after both joins.
    other.join();
    another.join();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first.first(), second.first());
    EXPECT_TRUE(first.first().startsWith(templateFolder + QStringLiteral(".run-"))) << first.first().toStdString();
    EXPECT_TRUE(second.first().startsWith(templateFolder + QStringLiteral(".run-"))) << second.first().toStdString();

    // A run that crashed may have left its profile half written: the next
    // run gets it prepared from the template again.
    const QString crashing = dir.write(QStringLiteral("docs/crash.docx"), "word bytes");
    // The script finds "crash" in the link's target, marks the profile with "half" and kills
    // itself.
    EXPECT_THROW(run(crashing), ProcessFailure);
    EXPECT_EQ(run(source), (QStringList{reused, QStringLiteral("1")}));
    // One line from the template and one from this run. A profile kept from before the crash would
    // hold more.
    EXPECT_EQ(contents(reused + QStringLiteral("/user/runs")), "run\nrun\n");
}
