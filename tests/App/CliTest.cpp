// Runs the built toviconvert and checks its streams and exit statuses.

#include "Foundation/FileTool.h"
#include "Foundation/OutputFormat.h"
#include "Wheel/WheelOrdering.h"

#include "support/Installed.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

using namespace tovi;

namespace {

struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

QProcessEnvironment environment(const QString &configHome)
{
    // A runtime folder of its own: a tray application the user runs must not
    // answer these runs' requests.
    static const QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_CONFIG_HOME", configHome);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    return env;
}

Outcome run(const QStringList &arguments, const QString &workingDirectory = {},
            const QString &configHome = QDir::tempPath())
{
    QProcess process;
    process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
    process.setArguments(arguments);
    process.setProcessEnvironment(environment(configHome));
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start();
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    Outcome result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

bool tool(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    return test::start(process, program, arguments) && process.waitForFinished(60000)
           && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList lines(const QString &text)
{
    QStringList list = text.split('\n');
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

QStringList hiddenEntries(const QString &folder)
{
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression("^\\."));
}

} // namespace

TEST(Cli, Help)
{
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains("toviconvert convert --to FORMAT FILE"));
    EXPECT_TRUE(r.out.contains("tgz"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST(Cli, UsageErrors)
{
    test::TempDir dir;
    const QString file = dir.write("a.txt", "text");
    const QList<QStringList> cases{
        {"convert"},
        {"convert", file},
        {"convert", "--to"},
        {"convert", "--to", "jpeg", file},
        {"convert", "--to", "ZIP", file},
        {"convert", "--to", "png"},
        {"convert", "--to", "zip", "--fast", file},
        {"formats"},
        {"tools"},
        {"frobnicate", file},
    };
    for (const QStringList &arguments : cases) {
        const Outcome r = run(arguments);
        EXPECT_EQ(r.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << arguments.join(' ').toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << arguments.join(' ').toStdString();
    }
    EXPECT_EQ(dir.entries(), QStringList({"a.txt"}));
}

TEST(Cli, UnsupportedPairFails)
{
    test::TempDir dir;
    const QString deck = dir.write("deck.pptx", "PK\x03\x04");
    const Outcome r = run({"convert", "--to", "pdf", deck});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, QString::fromUtf8("deck.pptx: This conversion isn’t supported: PPTX to PDF.\n"));
    EXPECT_EQ(dir.entries(), QStringList({"deck.pptx"}));
}

TEST(Cli, MissingFileFailsAndOthersStillRun)
{
    test::TempDir dir;
    const QString notes = dir.write("notes.txt", "hello");
    const Outcome r = run({"convert", "--to", "zip", dir.file("gone.txt"), notes});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QString::fromUtf8("gone.txt: “gone.txt” couldn’t be read.\n"));
    EXPECT_EQ(lines(r.out), QStringList({dir.file("notes.txt.zip")}));
}

TEST(Cli, ArchivesPrintAbsolutePathsOnly)
{
    test::TempDir dir;
    dir.write("one.txt", "one");
    dir.write("two.txt", "two");
    dir.write("folder/inner.txt", "inner");

    // Relative names: the printed paths are absolute.
    Outcome r = run({"convert", "--to", "zip", "one.txt", "two.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out), QStringList({dir.file("Archive.zip")}));
    EXPECT_EQ(r.err, "");

    r = run({"convert", "--to", "tgz", dir.file("folder")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out), QStringList({dir.file("folder.tar.gz")}));

    r = run({"convert", "--to=tar", dir.file("one.txt")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(lines(r.out), QStringList({dir.file("one.txt.tar")}));

    // A taken name is numbered, never replaced.
    r = run({"convert", "--to", "zip", "one.txt", "two.txt"}, dir.path());
    EXPECT_EQ(lines(r.out), QStringList({dir.file("Archive 2.zip")}));
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
}

TEST(Cli, ExtractEachArchiveAndReportFailures)
{
    test::TempDir dir;
    dir.write("src/readme.txt", "read me");
    ASSERT_TRUE(tool("zip", {"-qr", "../good.zip", "readme.txt"}, dir.file("src")));
    dir.write("broken.zip", "this is not a zip archive at all");

    const Outcome r = run({"convert", "--to", "extract", dir.file("good.zip"), dir.file("broken.zip")});
    EXPECT_EQ(r.status, 1);
    const QStringList saved = lines(r.out);
    ASSERT_EQ(saved.size(), 1) << r.out.toStdString();
    EXPECT_TRUE(saved.first().startsWith(dir.path() + "/good"));
    EXPECT_TRUE(QFile::exists(saved.first() + "/readme.txt") || QFile::exists(saved.first()));
    const QStringList errors = lines(r.err);
    ASSERT_EQ(errors.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(errors.first().startsWith("broken.zip: ")) << errors.first().toStdString();
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty()) << hiddenEntries(dir.path()).join(", ").toStdString();
}

TEST(Cli, FormatsAndToolsInWheelOrder)
{
    test::TempDir dir;
    const QString text = dir.write("notes.txt", "hello");
    const QString markdown = dir.write("read.md", "# Title\n");
    const QString photo = dir.write("photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    for (const QStringList &files : QList<QStringList>{{text}, {text, markdown}, {photo}, {dir.path()}}) {
        const Outcome formats = run(QStringList{"formats"} + files);
        EXPECT_EQ(formats.status, 0);
        QStringList expected;
        for (OutputFormat format : WheelOrdering::convertWheelFormats(files))
            expected.append(Formats::rawValue(format));
        EXPECT_EQ(lines(formats.out), expected) << files.join(' ').toStdString();
        EXPECT_EQ(formats.err, "");

        const Outcome tools = run(QStringList{"tools"} + files);
        EXPECT_EQ(tools.status, 0);
        expected.clear();
        for (FileTool tool : WheelOrdering::toolsWheelTools(files))
            expected.append(FileTools::caseName(tool));
        EXPECT_EQ(lines(tools.out), expected) << files.join(' ').toStdString();
    }
    // Nothing to offer prints nothing.
    EXPECT_EQ(run({"tools", text}).out, "");
}

// On a terminal, stderr also carries a progress line that is cleared before the result.
TEST(Cli, ProgressOnlyOnATerminal)
{
    test::TempDir dir;
    const QString notes = dir.write("notes.txt", "hello");
    QProcess process;
    process.setProcessEnvironment(environment(dir.file("config")));
    // util-linux script gives the command a pseudo-terminal; the quoted path has no quote in it.
    process.start("script",
                  {"-qec", QString("'%1' convert --to zip '%2'").arg(TOVICONVERT_BINARY, notes), "/dev/null"});
    ASSERT_TRUE(process.waitForStarted()) << "script(1) is part of bsdutils";
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString terminal = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_TRUE(terminal.contains("Compressing to ZIP")) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("\r\033[K")) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains(dir.file("notes.txt.zip"))) << terminal.toStdString();

    // Through a pipe the same run prints the path alone.
    QFile::remove(dir.file("notes.txt.zip"));
    const Outcome piped = run({"convert", "--to", "zip", notes});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, dir.file("notes.txt.zip") + "\n");
    EXPECT_EQ(piped.err, "");
}

TEST(Cli, TrayNeedsADisplay)
{
    Outcome r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("X11")) << r.err.toStdString();
    r = run({"--wheel", "/tmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

// The widgets, the media player and the X11 input libraries come with the
// tray module, which only the tray application and the wheel's request open:
// the headless commands never load them. The loader's own log says what a run
// loaded.
TEST(Cli, OnlyTheTrayModuleLoadsTheWidgets)
{
    test::TempDir dir;
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::white);
    ASSERT_TRUE(dot.save(dir.file("dot.png")));
    const QString note = dir.write("note.md", "# Note\n\nText.\n");
    const struct
    {
        QStringList arguments;
        int status;
        bool widgets;
    } cases[] = {
        {{"--help"}, 0, false},
        {{"formats", dir.file("dot.png")}, 0, false},
        {{"convert", "--to", "jpg", dir.file("dot.png")}, 0, false},
        {{"convert", "--to", "pdf", note}, 0, false},
        {{"--wheel"}, 2, true}, // its usage error comes from the module
    };
    const char *const uiLibraries[] = {"toviconvert-tray.so", "libQt6Widgets.so", "libQt6Multimedia.so",
                                       "libxcb-xinput.so"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        test::TempDir logs;
        QProcess process;
        process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
        process.setArguments(c.arguments);
        QProcessEnvironment env = environment(dir.path());
        env.insert("LD_DEBUG", "files");
        env.insert("LD_DEBUG_OUTPUT", logs.file("loader"));
        process.setProcessEnvironment(env);
        process.start();
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), c.status) << process.readAllStandardError().toStdString();
        QByteArray loaded;
        for (const QString &name : QDir(logs.path()).entryList(QDir::Files)) {
            QFile log(logs.file(name));
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            loaded += log.readAll();
        }
        ASSERT_TRUE(loaded.contains("libQt6Core.so")) << "the loader wrote its log";
        for (const char *library : uiLibraries)
            EXPECT_EQ(loaded.contains(library), c.widgets) << library;
    }
}

// A .tar.gz of one member of `gigabytes` GiB of zeros, made in a moment: a
// gzip stream may be several members, so one compressed 64 MiB block of
// zeros is repeated.
void writeZerosTarGz(const test::TempDir &dir, const QString &name, int gigabytes)
{
    ASSERT_TRUE(tool("sh", {"-c", "head -c 67108864 /dev/zero | gzip -1 > block.gz"}, dir.path()));
    QFile blockFile(dir.file("block.gz"));
    ASSERT_TRUE(blockFile.open(QIODevice::ReadOnly));
    const QByteArray block = blockFile.readAll();
    blockFile.remove();

    QByteArray header(512, '\0');
    const auto put = [&](int offset, const QByteArray &value) {
        std::copy(value.begin(), value.end(), header.begin() + offset);
    };
    put(0, "zeros");
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, QByteArray::number(qint64(gigabytes) << 30, 8).rightJustified(11, '0'));
    put(136, "00000000000");
    put(148, "        ");
    header[156] = '0';
    put(257, QByteArray("ustar\0"
                        "00",
                        8));
    unsigned sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    const auto gzipped = [&](const QByteArray &bytes) {
        const QString raw = dir.file("piece");
        QFile piece(raw);
        EXPECT_TRUE(piece.open(QIODevice::WriteOnly));
        piece.write(bytes);
        piece.close();
        EXPECT_TRUE(tool("gzip", {"-f", raw}, dir.path()));
        QFile packed(raw + ".gz");
        EXPECT_TRUE(packed.open(QIODevice::ReadOnly));
        const QByteArray result = packed.readAll();
        packed.remove();
        return result;
    };

    QFile out(dir.file(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(gzipped(header));
    for (int i = 0; i < gigabytes * 16; ++i)
        out.write(block);
    out.write(gzipped(QByteArray(1024, '\0')));
}

// A signal cancels the running job, which leaves no partial file; what was
// saved before stays and was printed. The job caught is a real extraction of
// an archive large enough to take a while.
TEST(Cli, SignalsCancelTheRunningJob)
{
    for (int signal : {SIGINT, SIGTERM}) {
        test::TempDir dir;
        dir.write("src/first.txt", "first");
        ASSERT_TRUE(tool("zip", {"-q", "../first.zip", "first.txt"}, dir.file("src")));
        ASSERT_TRUE(tool("cp", {"first.zip", "later.zip"}, dir.path()));
        writeZerosTarGz(dir, "big.tar.gz", 4);

        QProcess process;
        process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
        process.setArguments(
            {"convert", "--to", "extract", dir.file("first.zip"), dir.file("big.tar.gz"), dir.file("later.zip")});
        process.setProcessEnvironment(environment(dir.file("config")));
        process.start();
        ASSERT_TRUE(process.waitForStarted());

        // The first archive is extracted and printed, then the large one fills its staging folder.
        QByteArray out;
        ASSERT_TRUE(waitFor([&] {
            process.waitForReadyRead(10);
            out += process.readAllStandardOutput();
            return out.endsWith('\n') && !hiddenEntries(dir.path()).isEmpty();
        })) << out.toStdString();
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        out += process.readAllStandardOutput();

        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), signal == SIGINT ? 130 : 143);
        EXPECT_EQ(lines(QString::fromUtf8(out)), QStringList({dir.file("first")}));
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), "");
        EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty()) << hiddenEntries(dir.path()).join(", ").toStdString();
        // The job after the cancelled one never ran.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList({"big.tar.gz", "first", "first.zip", "later.zip", "src"}));
    }
}

// A second signal leaves at once, still without a partial file. (Two
// signals of one kind sent together arrive as one: an interrupt and a
// termination.)
TEST(Cli, SecondSignalLeavesAtOnceAndLeavesNothing)
{
    test::TempDir dir;
    writeZerosTarGz(dir, "big.tar.gz", 4);
    QProcess process;
    process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
    process.setArguments({"convert", "--to", "extract", dir.file("big.tar.gz")});
    process.setProcessEnvironment(environment(dir.file("config")));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !hiddenEntries(dir.path()).isEmpty(); }));
    const pid_t pid = pid_t(process.processId());
    ::kill(pid, SIGINT);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    // The first signal handled names the status.
    EXPECT_TRUE(process.exitCode() == 130 || process.exitCode() == 143) << process.exitCode();
    EXPECT_EQ(process.readAllStandardOutput(), "");
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty()) << hiddenEntries(dir.path()).join(", ").toStdString();
}

// The same with a real tool: SIGTERM during a large zip leaves no partial archive.
TEST(Cli, TerminatedZipLeavesNothing)
{
    test::TempDir dir;
    QByteArray noise(96 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    dir.write("big.bin", noise);
    noise.clear();

    QProcess process;
    process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
    process.setArguments({"convert", "--to", "zip", dir.file("big.bin")});
    process.setProcessEnvironment(environment(dir.file("config")));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    const pid_t pid = pid_t(process.processId());
    // Zip takes seconds over this much noise; its staging folder shows at once.
    ASSERT_TRUE(waitFor([&] { return !hiddenEntries(dir.path()).isEmpty(); }));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 143);
    EXPECT_EQ(process.readAllStandardOutput(), "");
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty()) << hiddenEntries(dir.path()).join(", ").toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("big.bin.zip")));
}

// SIGTERM while a picture becomes a DOCX (its page saved as PNG in a scratch
// folder, the package written as it goes) ends the command cleanly: the
// signal's status, nothing printed, no partial beside the source and no
// scratch folder left in the temporary folder.
TEST(Cli, TerminatedPictureDocumentLeavesNothing)
{
    test::TempDir dir;
    QDir().mkpath(dir.file("tmp"));
    // Noise of 6000 × 6000 pixels: seconds of PNG encoding in the scratch folder.
    ASSERT_TRUE(tool("vips", {"gaussnoise", dir.file("noise.jpg"), "6000", "6000"}, dir.path()));
    QProcess process;
    process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
    process.setArguments({"convert", "--to", "docx", dir.file("noise.jpg")});
    QProcessEnvironment env = environment(dir.file("config"));
    env.insert("TMPDIR", dir.file("tmp"));
    // Else Qt makes its runtime folder in TMPDIR.
    QDir().mkpath(dir.file("run"));
    QFile::setPermissions(dir.file("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", dir.file("run"));
    process.setProcessEnvironment(env);
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    const auto scratch = [&] {
        return QDir(dir.file("tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    ASSERT_TRUE(waitFor([&] {
        return process.state() != QProcess::Running
               || (!scratch().filter(QRegularExpression("^toviconvert-docx-")).isEmpty()
                   && !hiddenEntries(dir.path()).isEmpty());
    }));
    ASSERT_EQ(process.state(), QProcess::Running) << "the conversion ended before the signal";
    ASSERT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 143);
    EXPECT_EQ(process.readAllStandardOutput(), "");
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), "");
    EXPECT_TRUE(scratch().isEmpty()) << scratch().join(", ").toStdString();
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty()) << hiddenEntries(dir.path()).join(", ").toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("noise.docx")));
}

// A run killed in the middle of its job (SIGKILL: nothing of ours runs)
// leaves its staging folder or partial file beside the source; the next run
// removes it, and nothing of the same look that no record names.
TEST(Cli, WhatAKilledRunLeftGoesWithTheNextRun)
{
    test::TempDir dir;
    QByteArray noise(96 << 20, Qt::Uninitialized);
    QRandomGenerator generator(11);
    generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    dir.write("src/noise.bin", noise);
    noise.clear();
    // A gigabyte of zeros in sixteen gzip members: an extraction that writes for seconds.
    ASSERT_TRUE(tool("sh", {"-c", "head -c 67108864 /dev/zero | gzip -1 > block.gz"}, dir.path()));
    const QByteArray block = [&] {
        QFile file(dir.file("block.gz"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(block.isEmpty());
    dir.write("src/zeros.gz", block.repeated(16));
    const QString note = dir.write("other/note.txt", "a note");

    QProcessEnvironment env = environment(dir.file("config"));
    env.insert("XDG_STATE_HOME", dir.file("state"));
    const QString records = dir.file("state/toviconvert/unfinished");
    struct Case
    {
        const char *left;
        const char *format;
        const char *source;
    };
    for (const Case &c : {Case{"a zip's staging folder", "zip", "noise.bin"},
                          Case{"an extraction's partial file", "extract", "zeros.gz"}}) {
        SCOPED_TRACE(c.left);
        QProcess killed;
        killed.setProgram(QStringLiteral(TOVICONVERT_BINARY));
        killed.setArguments({"convert", "--to", c.format, dir.file("src/" + QString::fromLatin1(c.source))});
        killed.setProcessEnvironment(env);
        killed.start();
        ASSERT_TRUE(killed.waitForStarted());
        ASSERT_TRUE(
            waitFor([&] { return !hiddenEntries(dir.file("src")).isEmpty() || killed.state() != QProcess::Running; }));
        ASSERT_EQ(killed.state(), QProcess::Running) << "the conversion ended before it was killed";
        ::kill(pid_t(killed.processId()), SIGKILL);
        ASSERT_TRUE(killed.waitForFinished(30000));
        const QStringList left = hiddenEntries(dir.file("src"));
        ASSERT_FALSE(left.isEmpty());
        ASSERT_FALSE(QDir(records).isEmpty());

        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QStringList lookAlikes{".ToviConvert-" + uuid, ".toviconvert-" + uuid + "-zeros"};
        dir.write("src/" + lookAlikes[0] + "/archive.zip", "someone's");
        dir.write("src/" + lookAlikes[1], "someone's");

        QProcess next;
        next.setProgram(QStringLiteral(TOVICONVERT_BINARY));
        next.setArguments({"convert", "--to", "zip", note});
        next.setProcessEnvironment(env);
        next.start();
        ASSERT_TRUE(next.waitForFinished(60000));
        EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
        QStringList remaining = hiddenEntries(dir.file("src"));
        remaining.sort();
        EXPECT_EQ(remaining.join(", ").toStdString(), lookAlikes.join(", ").toStdString())
            << "left by the killed run: " << left.join(", ").toStdString();
        EXPECT_TRUE(QDir(records).isEmpty()) << QDir(records).entryList(QDir::Files).join(", ").toStdString();

        for (const QString &name : lookAlikes)
            QFileInfo(dir.file("src/" + name)).isDir() ? QDir(dir.file("src/" + name)).removeRecursively()
                                                       : QFile::remove(dir.file("src/" + name));
        QFile::remove(dir.file("other/note.txt.zip"));
    }
}

// An interrupted PDF to PNG keeps the pages written before the signal and
// reports them as saved: their paths on stdout, the interrupt's status.
TEST(Cli, InterruptedPdfPagesAreReportedSaved)
{
    test::TempDir dir;
    // Pages of noise, slow to encode as PNG: the interrupt comes long before the last.
    constexpr int pages = 120;
    {
        QImage noise(1275, 1650, QImage::Format_RGB32);
        QRandomGenerator generator(5);
        for (int y = 0; y < noise.height(); ++y)
            generator.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
        QPdfWriter writer(dir.file("Scans.pdf"));
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int p = 0; p < pages; ++p) {
            if (p > 0)
                writer.newPage();
            painter.drawImage(QRectF(0, 0, 612, 792), noise);
        }
    }
    const auto written = [&] {
        QStringList paths;
        for (const QString &name : QDir(dir.path()).entryList({"*.png"}, QDir::Files))
            paths.append(dir.file(name));
        paths.sort();
        return paths;
    };

    QProcess process;
    process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
    process.setArguments({"convert", "--to", "png", dir.file("Scans.pdf")});
    process.setProcessEnvironment(environment(dir.file("config")));
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !written().isEmpty() || process.state() != QProcess::Running; }));
    ASSERT_EQ(process.state(), QProcess::Running) << "the conversion ended before the signal";
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), "");

    QStringList printed = lines(QString::fromUtf8(process.readAllStandardOutput()));
    printed.sort();
    const QStringList pngs = written();
    ASSERT_FALSE(pngs.isEmpty());
    EXPECT_LT(pngs.size(), pages);
    EXPECT_EQ(printed.join('\n').toStdString(), pngs.join('\n').toStdString());
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty()) << hiddenEntries(dir.path()).join(", ").toStdString();
}

// How many bytes a process has read so far.
qint64 bytesRead(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

// Whether a signal sent to the process waits to be delivered.
bool signalPending(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("ShdPnd:") && (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1)
            return true;
    return false;
}

// A signal while a large Markdown document is converted stops every writer: the signal's
// status, no path printed, no partial file, nothing published. The signal comes once the
// source has been read and, where the writer writes its file as it goes, once that file's
// partial shows (the writers are busy then for seconds). An interrupt, two of them (the second
// leaves without waiting for the job), and a termination, for each writer.
TEST(Cli, InterruptedMarkdownWritersPublishNothing)
{
    test::TempDir dir;
    QByteArray markdown;
    for (int i = 0; markdown.size() < (20 << 20); ++i)
        markdown += "## Part " + QByteArray::number(i)
                    + "\n\nSome **bold** and *slanted* words with `code`, a [link](https://example.com) and more "
                      "plain words to make a paragraph of ordinary length.\n\n- one\n- two\n\n";
    const QString source = dir.write("in/doc.md", markdown);
    struct Signals
    {
        const char *name;
        std::vector<int> sent;
        int status;
    };
    const Signals sequences[] = {
        {"an interrupt", {SIGINT}, 130},
        {"two interrupts", {SIGINT, SIGINT}, 130},
        {"a termination", {SIGTERM}, 143},
    };
    for (const Signals &sequence : sequences) {
        for (const char *format : {"rtf", "txt", "pdf", "html", "docx"}) {
            const std::string what = std::string(format) + ", " + sequence.name;
            // RTF sets its body aside in an unnamed file until the end.
            const bool partialAsItGoes = std::strcmp(format, "rtf") != 0;
            QProcess process;
            process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
            process.setArguments({"convert", "--to", format, source});
            process.setProcessEnvironment(environment(dir.file("config")));
            process.start();
            ASSERT_TRUE(process.waitForStarted());
            const qint64 pid = process.processId();
            ASSERT_TRUE(waitFor([&] {
                return (bytesRead(pid) >= markdown.size()
                        && (!partialAsItGoes || !hiddenEntries(dir.file("in")).isEmpty()))
                       || process.state() != QProcess::Running;
            }));
            ASSERT_EQ(process.state(), QProcess::Running) << what;
            for (int signal : sequence.sent) {
                // One at a time: a signal sent while another of its kind is pending is lost.
                ASSERT_TRUE(waitFor([&] { return !signalPending(pid, signal); })) << what;
                ASSERT_EQ(::kill(pid_t(pid), signal), 0) << what;
            }
            ASSERT_TRUE(process.waitForFinished(60000)) << what;
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << what;
            EXPECT_EQ(process.exitCode(), sequence.status) << what;
            EXPECT_EQ(process.readAllStandardOutput(), "") << what;
            EXPECT_EQ(process.readAllStandardError(), "") << what;
            EXPECT_EQ(QDir(dir.file("in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{"doc.md"})
                << what;
        }
    }
}

// What users run holds no test seam.
// Libraries opened on first use that cannot be opened (an empty file found
// first under the library's name) fail their jobs with a text that names them,
// never the process.
TEST(Cli, UnloadableLibrariesFailTheirJobsByName)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the libraries are linked at start on this architecture";
#endif
    test::TempDir dir;
    dir.write("note.txt", "Hello\n");
    dir.write("data.csv", "a,b\n1,2\n");
    dir.write("folder/inner.txt", "inner");
    for (const auto &[format, source] : {std::pair{"pdf", "note.txt"}, {"xlsx", "data.csv"}, {"tgz", "folder"}}) {
        const Outcome made = run({"convert", "--to", format, dir.file(source)});
        ASSERT_EQ(made.status, 0) << made.err.toStdString();
    }
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::white);
    ASSERT_TRUE(dot.save(dir.file("dot.png")));
    // 0.1 s of 8 kHz mono silence.
    QByteArray wav("RIFF");
    const auto le = [&wav](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.append(char((value >> (8 * i)) & 0xff));
    };
    le(36 + 1600, 4);
    wav.append("WAVEfmt ");
    for (const auto &[value, bytes] : {std::pair{16, 4}, {1, 2}, {1, 2}, {8000, 4}, {16000, 4}, {2, 2}, {16, 2}})
        le(quint32(value), bytes);
    wav.append("data");
    le(1600, 4);
    wav.append(QByteArray(1600, '\0'));
    dir.write("tone.wav", wav);

    const struct
    {
        const char *library, *file, *format, *text;
    } cases[] = {
        {"libpoppler-cpp.so.0", "note.pdf", "txt", "The PDF library (poppler) couldn’t be loaded."},
        {"libzip.so.4", "data.xlsx", "csv", "The zip library (libzip) couldn’t be loaded."},
        {"libarchive.so.13", "folder.tar.gz", "extract", "The archive library (libarchive) couldn’t be loaded."},
        {"libvips.so.42", "dot.png", "jpg", "The image libraries (libvips) couldn’t be loaded."},
        {"libheif.so.1", "dot.png", "heic", "The image libraries (libheif) couldn’t be loaded."},
        {"libavformat.so.59", "tone.wav", "m4a", "The media libraries (FFmpeg) couldn’t be loaded."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.library);
        const QString broken = dir.file(QStringLiteral("broken-") + c.library);
        dir.write(QStringLiteral("broken-") + c.library + "/" + c.library, QByteArray());
        QProcess process;
        process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
        process.setArguments({"convert", "--to", c.format, dir.file(c.file)});
        QProcessEnvironment env = environment(dir.path());
        env.insert("LD_LIBRARY_PATH", broken);
        process.setProcessEnvironment(env);
        process.start();
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()),
                  QString::fromUtf8(c.file) + ": " + QString::fromUtf8(c.text) + "\n");
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

TEST(Cli, ShippedBinaryHasNoTestSeam)
{
    QFile binary(QStringLiteral(TOVICONVERT_BINARY));
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    EXPECT_FALSE(binary.readAll().contains("TOVICONVERT_TEST_HOLD"));
}

// Names with line breaks: each failure stays on one line, archives take the
// break as it is, and printed paths stay one a line.
TEST(Cli, LineBreaksInNames)
{
    test::TempDir dir;
    const QString deck = dir.write("two\nlines.pptx", "PK\x03\x04");
    Outcome r = run({"convert", "--to", "pdf", deck});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QString::fromUtf8("two\\nlines.pptx: This conversion isn’t supported: PPTX to PDF.\n"));

    const QString inner = dir.write("folder\nname/inner.md", "# Inner\n");
    r = run({"convert", "--to", "zip", inner});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\"" + dir.path() + "/folder\\nname/inner.md.zip\"\n");
    EXPECT_TRUE(QFile::exists(dir.file("folder\nname/inner.md.zip")));

    // An item whose own name holds the break: zip and tar keep the name byte for byte.
    const QString item = dir.write("a\nb.txt", "text");
    for (const char *format : {"zip", "tar"}) {
        SCOPED_TRACE(format);
        r = run({"convert", "--to", format, item});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "\"" + dir.path() + "/a\\nb.txt." + format + "\"\n");
        EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("a\nb.txt.") + format)));
    }
    // Listing tools print the break escaped: read the archive's own bytes.
    QFile zip(dir.file("a\nb.txt.zip"));
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    EXPECT_TRUE(zip.readAll().contains("a\nb.txt"));
    EXPECT_TRUE(hiddenEntries(dir.path()).isEmpty());
}

TEST(Cli, UnsupportedTextNamesTheKindWithoutAnExtension)
{
    test::TempDir dir;
    dir.write("folder/inside.txt", "x");
    dir.write(".md", "# Only an extension\n");
    const std::pair<const char *, const char *> cases[] = {
        {"folder", "folder: This conversion isn’t supported: folder to PDF.\n"},
        {".md", ".md: This conversion isn’t supported: file to PDF.\n"},
    };
    for (const auto &[name, text] : cases) {
        const Outcome r = run({"convert", "--to", "pdf", dir.file(name)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, QString::fromUtf8(text));
    }
}

TEST(Cli, FontsAreLoadedOnlyByConversionsThatDrawText)
{
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_TRUE(test::installedFile(font, "fonts-dejavu-core"));
    // fontconfig writes a cache for each font folder it scans when it loads
    // its configuration: the cache folder shows whether it was loaded.
    test::TempDir dir;
    QDir().mkpath(dir.file("fonts"));
    QDir().mkpath(dir.file("cache"));
    ASSERT_TRUE(QFile::copy(font, dir.file("fonts/DejaVuSans.ttf")));
    const QString config =
        dir.write("fonts.conf", "<?xml version=\"1.0\"?><fontconfig><dir>" + dir.file("fonts").toUtf8()
                                    + "</dir><cachedir>" + dir.file("cache").toUtf8() + "</cachedir></fontconfig>");
    const QString text = dir.write("note.txt", "Hello\n");
    const auto runWithFonts = [&](const QStringList &arguments) {
        QProcess process;
        process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
        process.setArguments(arguments);
        QProcessEnvironment env = environment(dir.path());
        env.insert("FONTCONFIG_FILE", config);
        process.setProcessEnvironment(env);
        process.start();
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QDir(dir.file("cache")).entryList(QDir::Files).size();
    };
    EXPECT_EQ(runWithFonts({"formats", text}), 0);
    EXPECT_EQ(runWithFonts({"convert", "--to", "zip", text}), 0);
    EXPECT_GT(runWithFonts({"convert", "--to", "pdf", text}), 0);
}
