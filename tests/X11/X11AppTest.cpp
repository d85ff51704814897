// The running application under a private X server with a window manager: files
// dragged from a Qt and a GTK drag source with a chord tapped, the shortcut over a
// file manager, and `toviconvert --wheel` from a second process.
#include "AppTrace.h"
#include "Foundation/FileTool.h"
#include "Wheel/WheelGeometry.h"
#include "Wheel/WheelOrdering.h"
#include "XServer.h"

#include "support/Installed.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace tovi;
using tovi::test::AppTrace;
using tovi::test::XServer;

namespace {

constexpr std::uint32_t shiftL = 0xffe1, controlL = 0xffe3, altL = 0xffe9, returnKey = 0xff0d, escapeKey = 0xff1b;
const QString wheelTitle = QStringLiteral("Tovi Convert wheel");

class X11AppTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::installed({QStringLiteral("Xvfb"), QStringLiteral("openbox")}));
        x = std::make_unique<XServer>(true, trayHost());
        if (!x->problem().isEmpty())
            FAIL() << "the X server did not start: " << x->problem().toStdString();
        QDir(dir.path()).mkdir("runtime");
        ::chmod(QFile::encodeName(dir.file("runtime")).constData(), 0700);
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("DISPLAY", QString::fromLatin1(x->display()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("XDG_RUNTIME_DIR", dir.file("runtime"));
        environment.insert("XDG_CONFIG_HOME", dir.file("config"));
        environment.insert("HOME", dir.path());
        // The tour opens on a first launch; most tests are about the wheel.
        if (!firstLaunch())
            dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
        environment.insert("TOVI_TRACE", dir.file("trace"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launch();
    }
    virtual bool firstLaunch() const { return false; }
    virtual bool trayHost() const { return true; }
    void launch()
    {
        const int before = traced("ready");
        app.start(TOVICONVERT_BINARY, {});
        ASSERT_TRUE(waitFor([&] { return traced("ready") == before + 1; }, 20000)) << "the application started";
    }
    void TearDown() override
    {
        for (QProcess *p : {&app, &helper}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished();
        }
    }

    static bool waitFor(const std::function<bool()> &done, int ms = 10000) { return XServer::waitFor(done, ms); }
    int traced(const char *event) const { return AppTrace(dir.file("trace")).count(event); }
    // The processes of this test's session (its runtime folder) other than `app`.
    QList<pid_t> instances() const
    {
        const QByteArray marker = "XDG_RUNTIME_DIR=" + QFile::encodeName(dir.file("runtime"));
        QList<pid_t> found;
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number || pid == pid_t(app.processId()))
                continue;
            QFile variables(QStringLiteral("/proc/%1/environ").arg(pid));
            if (variables.open(QIODevice::ReadOnly) && variables.readAll().split('\0').contains(marker))
                found.append(pid);
        }
        return found;
    }
    // The whole trace, for failure messages.
    std::string traceText() const { return AppTrace(dir.file("trace")).text(); }
    // The last traced event starting with `prefix`.
    QByteArray lastTrace(const char *prefix) const { return AppTrace(dir.file("trace")).last(prefix); }
    std::optional<std::uint32_t> waitForWindow(const QString &title, int ms = 10000)
    {
        std::optional<std::uint32_t> found;
        waitFor([&] { return (found = x->findWindow(title)).has_value(); }, ms);
        return found;
    }
    void startHelper(const QString &program, const QStringList &arguments, const QString &resourceName = {})
    {
        QProcessEnvironment env = environment;
        if (!resourceName.isEmpty())
            env.insert("RESOURCE_NAME", resourceName);
        helper.setProcessEnvironment(env);
        helper.start(program, arguments);
        ASSERT_TRUE(helper.waitForStarted());
    }
    // Runs toviconvert with arguments and returns its exit status.
    int runTovi(const QStringList &arguments, QString *errors = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(TOVICONVERT_BINARY, arguments);
        waitFor([&] { return process.state() == QProcess::NotRunning; }, 40000);
        if (errors)
            *errors = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString note(const QString &name = QStringLiteral("notes.md"))
    {
        return dir.write(name, "# Field notes\n\nThe *wheel* converts this.\n");
    }
    bool fileAppears(const QString &path, int ms = 30000)
    {
        return waitFor([&] { return QFileInfo(path).size() > 0; }, ms);
    }

    // Drags `files` out of the source window, taps Shift on the way, and drops
    // them on the wedge of `format`.
    void dragAndDrop(const QString &sourceTitle, const QStringList &files, OutputFormat format)
    {
        const std::optional<std::uint32_t> source = waitForWindow(sourceTitle);
        ASSERT_TRUE(source) << sourceTitle.toStdString();
        const QList<OutputFormat> formats = WheelOrdering::convertWheelFormats(files);
        ASSERT_LE(formats.size(), 7);
        dragToWedge(x->geometry(*source).center(), {shiftL}, int(formats.indexOf(format)), int(formats.size()));
    }

    // Presses at `from`, moves until the drag began, taps the chord's keys at the
    // screen's centre and drops on wedge `index` of `count`.
    void dragToWedge(QPoint from, const QList<std::uint32_t> &chord, int index, int count)
    {
        ASSERT_GE(index, 0);
        // Away from the press until the source owns the drag selection. A source
        // that dragged before keeps owning it, so it is cleared first; should that not
        // hold, a few steps past the drag distance then.
        // A press on a file not draggable yet is let go and made again, as a hand would,
        // but only after a while: a source slow to answer (a loaded machine) is still
        // starting its drag, and letting go then breaks that drag.
        x->clearSelectionOwner("XdndSelection");
        const std::uint32_t before = x->selectionOwner("XdndSelection");
        QPoint at = from;
        int steps = 0;
        QElapsedTimer held;
        ASSERT_TRUE(waitFor(
            [&] {
                if (!held.isValid() || held.hasExpired(3000)) {
                    if (held.isValid())
                        x->button(false);
                    at = from;
                    x->movePointer(at);
                    x->button(true);
                    held.start();
                    steps = 0;
                }
                // Past the drag distance, then small moves that keep the drag going.
                at += steps < 10 ? QPoint(3, 2) : QPoint(steps % 2 == 0 ? 1 : -1, 0);
                x->movePointer(at);
                ++steps;
                return before == 0 ? x->selectionOwner("XdndSelection") != before : steps == 10;
            },
            20000));
        const QPoint centre(700, 430);
        x->glidePointer(at, centre);

        const int presented = traced("presented");
        for (std::uint32_t k : chord)
            x->key(k, true);
        const std::optional<std::uint32_t> panel = waitForWindow(wheelTitle);
        for (std::uint32_t k : chord)
            x->key(k, false);
        ASSERT_TRUE(panel) << "the wheel opened during the drag";
        // The wedges are known once the drag reached the panel (Qt sources tell
        // their files only there).
        ASSERT_TRUE(waitFor([&] { return traced("presented") > presented; })) << traceText();

        const QRect frame = x->geometry(*panel);
        const QPointF middle(frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0);
        const WheelGeometry geometry{count};
        const QPoint wedge =
            polarPoint(middle, (geometry.innerRadius + geometry.outerRadius) / 2, geometry.centerAngle(index))
                .toPoint();
        x->glidePointer(centre, wedge);
        // A source sends one position at a time and waits for the answer: small
        // moves, as a hand makes, until the panel has taken the position over the wedge.
        const QByteArray highlighted = "highlight-" + QByteArray::number(index);
        int jitter = 0;
        ASSERT_TRUE(waitFor([&] {
            x->movePointer(wedge + QPoint(++jitter % 2, 0));
            return lastTrace("highlight") == highlighted;
        }));
        x->button(false);
    }

    // Opens the wheel on `source` by the command line, steps to `format` with
    // the arrow key and starts it with Return, until its progress toast shows.
    void convertFromTheKeyboard(const QString &source, OutputFormat format)
    {
        const int index = int(WheelOrdering::convertWheelFormats({source}).indexOf(format));
        ASSERT_GE(index, 0);
        const int toasts = traced("toast-arrow.triangle.2.circlepath");
        EXPECT_EQ(runTovi({"--wheel", source}), 0);
        const std::optional<std::uint32_t> panel = waitForWindow(wheelTitle);
        ASSERT_TRUE(panel);
        ASSERT_TRUE(waitFor([&] { return x->activeWindow() == *panel; }));
        for (int step = 0; step < index; ++step) {
            x->key(0xff53, true);
            x->key(0xff53, false);
            const QByteArray expected = "highlight-" + QByteArray::number(step + 1);
            ASSERT_TRUE(waitFor([&] { return lastTrace("highlight") == expected; })) << traceText();
        }
        x->key(returnKey, true);
        x->key(returnKey, false);
        ASSERT_TRUE(waitFor([&] { return traced("toast-arrow.triangle.2.circlepath") > toasts; })) << traceText();
    }

    std::unique_ptr<XServer> x;
    test::TempDir dir;
    QProcessEnvironment environment;
    QProcess app;
    QProcess helper;
};

TEST_F(X11AppTest, FilesDraggedFromAQtSourceConvertOnTheWedge)
{
    const QString notes = note();
    startHelper(TOVI_QT_DRAG_SOURCE, {notes});
    dragAndDrop("Qt drag source", {notes}, OutputFormat::html);
    ASSERT_TRUE(fileAppears(dir.file("notes.html")));
    QFile html(dir.file("notes.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_TRUE(html.readAll().contains("Field notes"));
    // The source was not moved or changed.
    EXPECT_TRUE(QFileInfo::exists(notes));
}

TEST_F(X11AppTest, FilesDraggedFromAGtkSourceConvertOnTheWedge)
{
    ASSERT_FALSE(QString(TOVI_GTK_DRAG_SOURCE).isEmpty())
        << "built without GTK 3: libgtk-3-dev is not installed (scripts/bootstrap --test installs it)";
    const QString notes = note("gtk notes.md");
    const QString other = dir.write("more.md", "more\n");
    startHelper(TOVI_GTK_DRAG_SOURCE, {notes, other});
    dragAndDrop("GTK drag source", {notes, other}, OutputFormat::zip);
    // Two files to zip make one archive in the first file's folder.
    ASSERT_TRUE(fileAppears(dir.file("Archive.zip")));
    QProcess list;
    list.start("unzip", {"-Z1", dir.file("Archive.zip")});
    ASSERT_TRUE(list.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              QStringList({"gtk notes.md", "more.md"}));
}

// The wheel takes the files read when the drag began: it never asks the source again
// (a source whose drag was cancelled may keep it waiting for seconds).
TEST_F(X11AppTest, AGtkSourceAskedOnceForItsFilesHasThemConverted)
{
    ASSERT_FALSE(QString(TOVI_GTK_DRAG_SOURCE).isEmpty())
        << "built without GTK 3: libgtk-3-dev is not installed (scripts/bootstrap --test installs it)";
    const QString notes = note();
    startHelper(TOVI_GTK_DRAG_SOURCE, {"--answer-once", notes});
    dragAndDrop("GTK drag source", {notes}, OutputFormat::html);
    ASSERT_TRUE(fileAppears(dir.file("notes.html")));
    EXPECT_EQ(helper.readAllStandardOutput().count("data-get"), 1);
}

TEST_F(X11AppTest, TheShortcutOpensTheWheelForTheFileManagersSelection)
{
    const QString notes = note();
    startHelper(TOVI_FAKE_FILE_MANAGER, {"--clipboard", "before", notes}, "nautilus");
    const std::optional<std::uint32_t> fm = waitForWindow("Fake file manager");
    ASSERT_TRUE(fm);
    ASSERT_TRUE(waitFor([&] { return x->activeWindow() == *fm && x->selectionOwner("CLIPBOARD") != 0; }));

    for (std::uint32_t k : {controlL, altL, std::uint32_t(' ')})
        x->key(k, true);
    for (std::uint32_t k : {std::uint32_t(' '), altL, controlL})
        x->key(k, false);
    const std::optional<std::uint32_t> panel = waitForWindow(wheelTitle);
    ASSERT_TRUE(panel) << "the keyboard wheel opened";
    ASSERT_TRUE(waitFor([&] { return x->activeWindow() == *panel; })) << "and took the keyboard";
    x->key(returnKey, true);
    x->key(returnKey, false);
    // The first wedge of a Markdown file is PDF.
    ASSERT_TRUE(fileAppears(dir.file("notes.pdf")));

    // The clipboard holds what it held before the copy.
    QProcess print;
    print.setProcessEnvironment(environment);
    print.start(TOVI_FAKE_FILE_MANAGER, {"--print-clipboard"});
    ASSERT_TRUE(print.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(print.readAllStandardOutput()).trimmed(), "before");
}

TEST_F(X11AppTest, TheShortcutWithNothingSelectedLeavesTheClipboardAlone)
{
    startHelper(TOVI_FAKE_FILE_MANAGER, {"--clipboard", "untouched"}, "nautilus");
    const std::optional<std::uint32_t> fm = waitForWindow("Fake file manager");
    ASSERT_TRUE(fm);
    ASSERT_TRUE(waitFor([&] { return x->activeWindow() == *fm && x->selectionOwner("CLIPBOARD") != 0; }));
    const std::uint32_t owner = x->selectionOwner("CLIPBOARD");

    for (std::uint32_t k : {controlL, altL, std::uint32_t(' ')})
        x->key(k, true);
    for (std::uint32_t k : {std::uint32_t(' '), altL, controlL})
        x->key(k, false);
    // "Select files in the file manager first" shows near the pointer.
    ASSERT_TRUE(waitFor([&] {
        const auto toast = x->findWindow("Tovi Convert");
        return toast && !x->findWindow(wheelTitle) && x->geometry(*toast).width() < 416;
    }));
    EXPECT_FALSE(x->findWindow(wheelTitle));
    EXPECT_EQ(x->selectionOwner("CLIPBOARD"), owner);
}

TEST_F(X11AppTest, ASecondProcessReachesTheRunningOne)
{
    const QString notes = note("with space & 'quote'.md");
    const QPoint pointer(700, 430);
    x->movePointer(pointer);
    EXPECT_EQ(runTovi({"--wheel", notes}), 0);
    const std::optional<std::uint32_t> panel = waitForWindow(wheelTitle);
    ASSERT_TRUE(panel);
    // The first wheel of the run opens around the pointer too.
    const QRect frame = x->geometry(*panel);
    EXPECT_LE((frame.center() - pointer).manhattanLength(), 2) << frame.x() << "," << frame.y();
    ASSERT_TRUE(waitFor([&] { return x->activeWindow() == *panel; }));
    x->key(returnKey, true);
    x->key(returnKey, false);
    ASSERT_TRUE(fileAppears(dir.file("with space & 'quote'.pdf")));

    // A second start asks the running instance to reopen, and ends: the running
    // one shows Settings at its first pane.
    EXPECT_EQ(runTovi({}), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(waitForWindow("General")) << "Settings opened";
    // A missing file is named by the sender and by the running instance's notice.
    const int failures = traced("toast-exclamationmark.triangle");
    QString errors;
    EXPECT_EQ(runTovi({"--wheel", dir.file("missing.md")}, &errors), 1);
    EXPECT_TRUE(errors.contains("missing.md")) << errors.toStdString();
    EXPECT_TRUE(waitFor([&] { return traced("toast-exclamationmark.triangle") == failures + 1; })) << traceText();
}

} // namespace

// Where X11 allows it during another application's drag: the arrow keys step the
// highlight and Return runs the wedge (a GTK source then drops, and the wheel's
// panel takes that drop).
TEST_F(X11AppTest, ArrowKeysAndReturnDuringADragRunTheHighlightedWedge)
{
    ASSERT_FALSE(QString(TOVI_GTK_DRAG_SOURCE).isEmpty())
        << "built without GTK 3: libgtk-3-dev is not installed (scripts/bootstrap --test installs it)";
    const QString notes = note();
    startHelper(TOVI_GTK_DRAG_SOURCE, {notes});
    const std::optional<std::uint32_t> source = waitForWindow("GTK drag source");
    ASSERT_TRUE(source);
    QPoint at = x->geometry(*source).center();
    x->movePointer(at);
    x->button(true);
    const std::uint32_t before = x->selectionOwner("XdndSelection");
    ASSERT_TRUE(waitFor([&] {
        at += QPoint(3, 2);
        x->movePointer(at);
        return x->selectionOwner("XdndSelection") != before;
    }));
    x->glidePointer(at, QPoint(700, 430));
    x->key(shiftL, true);
    x->key(shiftL, false);
    ASSERT_TRUE(waitFor([&] { return traced("presented") >= 1; }));

    // PDF, DOCX, TXT, HTML: four steps clockwise from no highlight.
    const int html = int(WheelOrdering::convertWheelFormats({notes}).indexOf(OutputFormat::html));
    ASSERT_EQ(html, 3);
    for (int step = 0; step <= html; ++step) {
        x->key(0xff53, true);
        x->key(0xff53, false);
        const QByteArray expected = "highlight-" + QByteArray::number(step);
        ASSERT_TRUE(waitFor([&] { return lastTrace("highlight") == expected; })) << step;
    }
    x->key(returnKey, true);
    x->key(returnKey, false);
    ASSERT_TRUE(fileAppears(dir.file("notes.html"))) << traceText();
    x->button(false);
    EXPECT_TRUE(waitFor([&] { return !x->findWindow(wheelTitle); }));
}

// A file-manager action when no instance runs starts one under the program's own
// name, which shows the failure for a missing file and then opens the wheel.
TEST_F(X11AppTest, AWheelRequestStartsTheApplicationWhenNoneRuns)
{
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const int failures = traced("toast-exclamationmark.triangle");
    QString errors;
    EXPECT_EQ(runTovi({"--wheel", dir.file("missing.md")}, &errors), 1);
    EXPECT_TRUE(errors.contains("missing.md")) << errors.toStdString();
    EXPECT_TRUE(waitFor([&] { return traced("toast-exclamationmark.triangle") == failures + 1; }, 20000))
        << "the started instance showed the failure\n"
        << traceText();

    const QList<pid_t> started = instances();
    ASSERT_EQ(started.size(), 1);
    const QString proc = QStringLiteral("/proc/%1/").arg(started.front());
    QFile comm(proc + "comm");
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    EXPECT_EQ(comm.readAll().trimmed(), QFileInfo(TOVICONVERT_BINARY).fileName().left(15).toUtf8());
    QFile cmdline(proc + "cmdline");
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    EXPECT_EQ(cmdline.readAll().split('\0').value(0),
              QFile::encodeName(QFileInfo(TOVICONVERT_BINARY).canonicalFilePath()));

    const QString notes = note();
    EXPECT_EQ(runTovi({"--wheel", notes}), 0);
    ASSERT_TRUE(waitForWindow(wheelTitle, 20000)) << "the started instance opened the wheel";
    EXPECT_EQ(instances(), started) << "the running one took the request";
    for (pid_t pid : started)
        ::kill(pid, SIGTERM);
}

// Quitting while a GIF is being made ends the process (status 0) and leaves
// nothing beside the clip. Meanwhile the job's threads run at a lower priority
// than the interface, and the allocator's background thread returns what jobs free.
TEST_F(X11AppTest, QuittingDuringAGifEndsCleanly)
{
    const QString clip = dir.file("clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi",
                            "-i", "sine=f=440", "-t", "20", "-c:v", "libx264", "-c:a", "aac", clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << "ffmpeg made the clip";
    ASSERT_NO_FATAL_FAILURE(convertFromTheKeyboard(clip, OutputFormat::gif));

    // The threads of the running job, and the allocator's.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(app.processId());
    bool lowered = false, allocator = false;
    ASSERT_TRUE(waitFor([&] {
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, id_t(task.toInt()));
            lowered = lowered || (errno == 0 && nice >= 10);
            QFile comm(tasks + "/" + task + "/comm");
            allocator = allocator || (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("jemalloc_bg"));
        }
        return lowered;
    })) << "a job thread runs below the interface";
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libjemalloc")) {
        EXPECT_TRUE(allocator) << "jemalloc's background thread runs";
    }
    EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(app.processId())), 0) << "the interface keeps its priority";

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const QStringList left = QDir(dir.path()).entryList({"clip*", ".toviconvert*"}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList({"clip.mp4"}));
}

// Quit (Ctrl+Q in Settings, the menus' Quit), SIGTERM, SIGINT and SIGHUP
// during a conversion: the running job is stopped and waited for, its partial
// file or staging folder is removed, and the process is gone within 3 s with
// status 0.
TEST_F(X11AppTest, AQuitOrASignalDuringAConversionEndsCleanly)
{
    // Noise that deflate cannot shrink, long to compress: a zip job.
    const QString big = dir.file("noise.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint32 state = 2463534242u;
        for (int mb = 0; mb < 384; ++mb) {
            auto *words = reinterpret_cast<quint32 *>(block.data());
            for (qsizetype i = 0; i < block.size() / 4; ++i) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                words[i] = state;
            }
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    // Video that an MP4 has to encode again (Motion JPEG, which MP4 cannot hold): a media job.
    const QString clip = dir.file("clip.mkv");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30", "-t", "60",
                            "-c:v", "mjpeg", "-q:v", "5", clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << "ffmpeg made the clip";

    struct Case
    {
        int signal; // 0: Quit
        QString source;
        OutputFormat format;
    };
    const Case cases[] = {
        {0, clip, OutputFormat::mp4},     {SIGTERM, big, OutputFormat::zip},  {SIGINT, clip, OutputFormat::mp4},
        {SIGHUP, big, OutputFormat::zip}, {SIGTERM, clip, OutputFormat::mp4},
    };
    const QStringList sources =
        QDir(dir.path())
            .entryList({"noise*", "clip*", ".toviconvert*", ".ToviConvert*"}, QDir::Files | QDir::Dirs | QDir::Hidden);
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("signal %1 on %2").arg(c.signal).arg(QFileInfo(c.source).fileName()).toStdString());
        if (!first)
            launch();
        first = false;
        ASSERT_NO_FATAL_FAILURE(convertFromTheKeyboard(c.source, c.format));
        // The job has begun its output.
        ASSERT_TRUE(waitFor(
            [&] {
                return !QDir(dir.path())
                            .entryList({".toviconvert*", ".ToviConvert*"}, QDir::Files | QDir::Dirs | QDir::Hidden)
                            .isEmpty();
            },
            20000))
            << "a partial file or staging folder appeared";

        std::optional<std::uint32_t> settings;
        if (c.signal == 0) {
            runTovi({});
            settings = waitForWindow("General");
            ASSERT_TRUE(settings) << "a second start opened Settings";
            ASSERT_TRUE(waitFor([&] { return x->activeWindow() == *settings; }));
        }
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        if (c.signal == 0) {
            x->key(controlL, true);
            x->key(0x71, true); // q
            x->key(0x71, false);
            x->key(controlL, false);
        } else {
            ::kill(pid_t(app.processId()), c.signal);
        }
        const bool ended = waitFor([&] { return app.state() == QProcess::NotRunning; }, 3000);
        const qint64 took = sinceSignal.elapsed();
        if (!ended) {
            app.kill();
            app.waitForFinished();
        }
        ASSERT_TRUE(ended) << "the application was still running 3 s after it was asked to end";
        std::printf("%s during %s: gone after %lld ms\n",
                    c.signal == 0 ? "Quit" : qPrintable(QStringLiteral("signal %1").arg(c.signal)),
                    qPrintable(Formats::rawValue(c.format)), took);
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        const QStringList left = QDir(dir.path())
                                     .entryList({"noise*", "clip*", ".toviconvert*", ".ToviConvert*"},
                                                QDir::Files | QDir::Dirs | QDir::Hidden);
        EXPECT_EQ(left, sources);
    }
}

// With a tray host the start opens no window.
TEST_F(X11AppTest, AStartWithATrayOpensNothing)
{
    ASSERT_TRUE(waitFor([&] { return traced("tray") == 1; })) << traceText();
    EXPECT_FALSE(x->findWindow("General"));
    EXPECT_EQ(traced("no-tray"), 0);
}

namespace {

// A desktop without a tray host (GNOME on Xorg without an extension).
class X11NoTrayTest : public X11AppTest
{
protected:
    bool trayHost() const override { return false; }
};

// A start without a tray says so and opens Settings, which reaches everything.
TEST_F(X11NoTrayTest, AStartWithoutATrayShowsANoticeAndOpensSettings)
{
    ASSERT_TRUE(waitFor([&] { return traced("no-tray") == 1; }, 20000)) << traceText();
    EXPECT_TRUE(waitForWindow("General")) << "Settings opened";
    EXPECT_EQ(lastTrace("toast-"), "toast-info.circle");
    EXPECT_EQ(traced("tray"), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
}

const QString tourTitle = QStringLiteral("Introduction to Tovi Convert");
// Notices near the pointer carry the application's name.
const QString noticeTitle = QStringLiteral("Tovi Convert");

// A first launch in a fresh home: the tour opens by itself and is walked through
// with the pointer and the keys, on the real wheels.
class X11TourTest : public X11AppTest
{
protected:
    bool firstLaunch() const override { return true; }

    // Points of the 760 × 520 tour window: the footer's right pill (Get Started,
    // Continue, Done) and the practice photo's card.
    static constexpr QPoint primaryPill{652, 485};
    static constexpr QPoint photoCard{638, 200};

    // The tour window's point, where the window manager has put it now.
    QPoint onTour(QPoint local) const { return x->geometry(window).topLeft() + local; }
    void click(QPoint local)
    {
        x->movePointer(onTour(local));
        x->button(true);
        x->button(false);
    }
    QString defaults() const
    {
        QFile file(dir.file("config/toviconvert/defaults.json"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool isViewable(std::uint32_t w) const
    {
        xcb_get_window_attributes_reply_t *reply =
            xcb_get_window_attributes_reply(x->connection(), xcb_get_window_attributes(x->connection(), w), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    QStringList practiceFiles() const
    {
        return QDir(practice).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    std::uint32_t window = 0;
    const QString practice = dir.file(".toviconvert/Practice");
    const QString photo = practice + "/Mountain Lake.jpg";
};

TEST_F(X11TourTest, AFirstLaunchWalksThroughTheTourOnTheRealWheels)
{
    const std::optional<std::uint32_t> shown = waitForWindow(tourTitle);
    ASSERT_TRUE(shown) << "the tour opened on the first launch";
    window = *shown;
    ASSERT_EQ(x->geometry(window).size(), QSize(760, 520));
    // Framed by the window manager and given the focus.
    ASSERT_TRUE(waitFor([&] { return x->activeWindow() == window; }));
    ASSERT_TRUE(fileAppears(photo)) << "the practice photo was made";
    EXPECT_TRUE(defaults().contains(QStringLiteral("\"introductionShown\": true"))) << defaults().toStdString();

    click(primaryPill);
    ASSERT_TRUE(waitFor([&] { return traced("tour-convert") == 1; })) << traceText();

    // The photo dragged out of the tour window, Shift tapped, dropped on PNG.
    const QList<OutputFormat> formats = WheelOrdering::convertWheelFormats({photo});
    dragToWedge(onTour(photoCard), {shiftL}, int(formats.indexOf(OutputFormat::png)), int(formats.size()));
    EXPECT_EQ(traced("tour-underway"), 1) << "the wheel opened for the tour's own drag";
    ASSERT_TRUE(waitFor([&] { return traced("tour-done-convert") == 1; })) << traceText();
    ASSERT_TRUE(fileAppears(practice + "/Mountain Lake.png"));
    QImage converted(practice + "/Mountain Lake.png");
    EXPECT_EQ(converted.size(), QSize(1600, 1066));
    EXPECT_TRUE(QFileInfo::exists(photo)) << "the photo stays";

    // Continue, then the Tools wheel with Shift+Alt and Crop: the step is done as
    // the editor opens. The "Saved" notice near the drop may lie over the photo:
    // gone before the next drag.
    ASSERT_TRUE(waitFor([&] { return !x->findWindow(noticeTitle); }, 20000));
    click(primaryPill);
    ASSERT_TRUE(waitFor([&] { return traced("tour-tools") == 1; })) << traceText();
    const QList<FileTool> tools = WheelOrdering::toolsWheelTools({photo});
    dragToWedge(onTour(photoCard), {shiftL, altL}, int(tools.indexOf(FileTool::crop)), int(tools.size()));
    ASSERT_TRUE(waitFor([&] { return traced("tour-done-tools") == 1; })) << traceText();
    // The editor, a frameless tool window, opens with the keyboard.
    std::uint32_t editor = 0;
    ASSERT_TRUE(waitFor([&] { return !x->findWindow(wheelTitle); }));
    ASSERT_TRUE(waitFor([&] {
        editor = x->activeWindow();
        return editor != 0 && editor != window && isViewable(editor);
    })) << "the crop editor has the keyboard";
    // Its 1:1 segment, then Apply (the 440-point wide crop editor's layout), once it
    // has grown to its size and stays there: a square copy is saved next to the photo
    // and the editor closes.
    const QSize size = FileTools::windowSize(FileTool::crop, 1);
    QRect frame;
    int still = 0;
    ASSERT_TRUE(waitFor([&] {
        const QRect now = x->geometry(editor);
        still = now == frame && now.size() == size ? still + 1 : 0;
        frame = now;
        return still >= 10;
    })) << "the editor grew to "
        << size.width() << " × " << size.height();
    const QPoint corner = frame.topLeft();
    const auto clickAt = [&](QPoint at) {
        x->movePointer(corner + at);
        x->button(true);
        x->button(false);
    };
    // 1:1 makes a crop, which enables Apply; a click lost to a busy machine is made again.
    int tries = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            if (lastTrace("tool-primary") == "tool-primary-enabled")
                return true;
            if (tries++ % 100 == 0)
                clickAt(QPoint(193, 470));
            return false;
        },
        20000))
        << traceText();
    clickAt(QPoint(390, 574));
    const QString cropped = practice + "/Mountain Lake Cropped.jpg";
    ASSERT_TRUE(fileAppears(cropped)) << practiceFiles().join(", ").toStdString();
    EXPECT_EQ(QImage(cropped).size(), QSize(1066, 1066));
    ASSERT_TRUE(waitFor([&] { return !isViewable(editor); })) << "the editor closed";
    ASSERT_TRUE(waitFor([&] { return !x->findWindow(noticeTitle); }, 20000));

    // The finish page, then Done closes the tour.
    click(primaryPill);
    ASSERT_TRUE(waitFor([&] { return traced("tour-finish") == 1; })) << traceText();
    click(primaryPill);
    ASSERT_TRUE(waitFor([&] { return traced("tour-closed") == 1; })) << traceText();
    EXPECT_TRUE(waitFor([&] { return !x->findWindow(tourTitle); }));
    const QString stored = defaults();
    EXPECT_TRUE(stored.contains(QStringLiteral("\"introductionShown\": true"))) << stored.toStdString();
    EXPECT_TRUE(stored.contains(QStringLiteral("\"convert\"")) && stored.contains(QStringLiteral("\"tools\"")))
        << stored.toStdString();

    // A second launch does not show it again.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    launch();
    EXPECT_EQ(traced("tour-shown"), 1);
}

} // namespace
