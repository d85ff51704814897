// The built toviconvert on sources that are cut short, empty or cannot be
// read: each fails with a text about the source and writes nothing.

#include "support/ImageFixtures.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovi;
using namespace tovi::test;

namespace {

struct Outcome
{
    // Stays -1 unless the program exits by itself, so a crash or a kill never matches the 0 or 1
    // the tests expect.
    int status = -1;
    QString out;
    QString err;
};

// Runs toviconvert, through `prefix` (a program and its arguments) when given.
Outcome run(const QStringList &arguments, const QStringList &prefix = {})
{
    // The child inherits the test's environment without the two display variables, so it has to
    // work with no screen. Its settings are looked up under the temporary folder, which keeps the
    // user's own configuration out of the result.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_CONFIG_HOME", QDir::tempPath());
    QProcess process;
    process.setProcessEnvironment(env);
    if (prefix.isEmpty()) {
        process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
        process.setArguments(arguments);
    } else {
        process.setProgram(prefix.first());
        // The wrapper's own arguments come first, then the program's path, then the program's
        // arguments: setpriv --reuid=65534 … toviconvert convert --to pdf file.
        process.setArguments(prefix.mid(1) + QStringList{QStringLiteral(TOVICONVERT_BINARY)} + arguments);
    }
    process.start();
    // With its input closed the child sees end of file at once, should it read standard input,
    // instead of waiting for the time limit.
    process.closeWriteChannel();
    // A run that takes longer than a minute is killed and then waited for, so that the exit status
    // below is that of a crash and the result is -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The first half of a file, under a new name.
QString firstHalf(const QString &full, const QString &name, qint64 bytes = -1)
{
    // The source must be complete and in the folder that is to hold the cut copy. The full file is
    // gone afterwards, and the path of the copy is returned.
    QFile in(full);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray all = in.readAll();
    const QString path = QFileInfo(full).dir().filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // A negative count, the default, keeps half the bytes, rounded down; any other count keeps
    // that many from the start.
    out.write(all.left(bytes < 0 ? all.size() / 2 : bytes));
    // Without this the full file would show up in the folder listing that the test compares with
    // the cut source alone.
    QFile::remove(full);
    return path;
}

// A single arg() call fills both %1 markers: for pipe.txt the line reads “pipe.txt: “pipe.txt”
// couldn’t be read.” and ends in a line break, as stderr is compared whole.
QString readText(const QString &name)
{
    return QString::fromUtf8("%1: “%1” couldn’t be read.\n").arg(name);
}

// What the image engine says of a file it cannot read.
QString imageText(const QString &name)
{
    return QString::fromUtf8("%1: “%1” couldn’t be opened as an image.\n").arg(name);
}

// What the media engine says of a file it cannot read.
QString mediaText(const QString &name)
{
    return QString::fromUtf8("%1: This system can’t read “%1”.\n").arg(name);
}

// The general sentence for a broken source. Documents that are empty must give exactly this one,
// while for cut files it is one of four that are accepted.
QString damagedText(const QString &name)
{
    return QString::fromUtf8("%1: “%1” is damaged or in a format Tovi Convert can’t read.\n").arg(name);
}

} // namespace

TEST(DamagedSources, TruncatedFilesFailAndWriteNothing)
{
    struct Case
    {
        QString name;
        QString target;
        // Builds the full file in the given folder, cuts it down to `name` and returns the path of
        // what is left.
        std::function<QString(const TempDir &)> make;
    };
    const QList<Case> cases{
        {"photo.png", "jpg",
         [](const TempDir &d) {
             // Noise hardly compresses, so the first 300 bytes of the PNG hold its header and at
             // most a sliver of the 600 × 400 pixels.
             vips({"gaussnoise", d.file("noise.v"), "600", "400"});
             vips({"copy", d.file("noise.v"), d.file("full.png")});
             QFile::remove(d.file("noise.v"));
             return firstHalf(d.file("full.png"), "photo.png", 300);
         }},
        {"clip.mp4", "mov",
         [](const TempDir &d) {
             // With +faststart the index of the MP4 is at the front and survives the cut, while
             // the later half of the data it points to is gone. Otherwise the index would be at
             // the end and be lost first.
             ffmpegClip(d.file("full.mp4"), 4, 320, 240, 25, "sine=frequency=440:sample_rate=48000",
                        {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"});
             return firstHalf(d.file("full.mp4"), "clip.mp4");
         }},
        {"clip.mp4", "gif",
         [](const TempDir &d) {
             ffmpegClip(d.file("full.mp4"), 4, 320, 240, 25, "", {"-c:v", "libx264", "-movflags", "+faststart"});
             return firstHalf(d.file("full.mp4"), "clip.mp4");
         }},
        {"tone.wav", "m4a",
         [](const TempDir &d) {
             ffmpegMake(d.file("full.wav"), {"-f", "lavfi", "-i", "sine=duration=4"});
             return firstHalf(d.file("full.wav"), "tone.wav", 176440);
         }},
        {"tone.flac", "aiff",
         [](const TempDir &d) {
             ffmpegMake(d.file("full.flac"), {"-f", "lavfi", "-i", "sine=duration=4"});
             return firstHalf(d.file("full.flac"), "tone.flac");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString(c.name + " to " + c.target).toStdString());
        // A new folder for each case keeps the listing below exact and lets two cases use the name
        // clip.mp4.
        TempDir dir;
        const QString source = c.make(dir);
        const Outcome r = run({"convert", "--to", c.target, source});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Which of the four sentences appears may depend on where the damage is noticed. The whole
        // of stderr must still equal one of them, so extra output from a library fails the test.
        const QStringList unreadable{readText(c.name), damagedText(c.name), imageText(c.name), mediaText(c.name)};
        EXPECT_TRUE(unreadable.contains(r.err)) << r.err.toStdString();
        // Only the cut source may be left: no result, whole or partial, under any listed name.
        EXPECT_EQ(dir.entries(), QStringList{c.name});
    }
}

TEST(DamagedSources, EmptyFilesAreDamaged)
{
    const QList<std::pair<QString, QString>> cases{
        {"empty.zip", "extract"}, {"empty.tgz", "extract"}, {"empty.tar", "extract"}, {"empty.docx", "pdf"},
        {"empty.odt", "pdf"},     {"empty.rtf", "pdf"},     {"empty.docx", "txt"},
    };
    for (const auto &[name, target] : cases) {
        SCOPED_TRACE(QString(name + " to " + target).toStdString());
        TempDir dir;
        const QString source = dir.write(name, {});
        const Outcome r = run({"convert", "--to", target, source});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const QString archive =
            QString::fromUtf8("%1: “%1” is damaged or isn’t an archive Tovi Convert can open.\n").arg(name);
        // Unpacking has its own sentence about archives; the document targets share the general
        // one.
        EXPECT_EQ(r.err, target == "extract" ? archive : damagedText(name));
        EXPECT_EQ(dir.entries(), QStringList{name});
    }
    // An empty text is a text.
    TempDir dir;
    const Outcome r = run({"convert", "--to", "pdf", dir.write("empty.txt", {})});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

TEST(DamagedSources, SourcesThatCannotBeReadSaySo)
{
    TempDir dir;
    // The other user of the last run must be able to enter the folder, so that it is the file that
    // refuses him.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // Opening a pipe nobody writes to can block forever, and /dev/zero never ends. Both must be
    // refused at once rather than run into the time limit.
    const QString fifo = dir.file("pipe.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir.file("zero.txt")));
    const QString secret = dir.write("secret", "private");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    // The link has a harmless name, but reading through it is subject to the 0600 mode of its
    // target.
    ASSERT_TRUE(QFile::link(secret, dir.file("notes.txt")));

    for (const QString &name : QStringList{"pipe.txt", "zero.txt"}) {
        const Outcome r = run({"convert", "--to", "pdf", dir.file(name)});
        EXPECT_EQ(r.status, 1) << name.toStdString();
        EXPECT_EQ(r.err, readText(name));
    }
    // Only root can switch to another user. The checks above have already run by the time the test
    // is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "reading as another user needs root";
    const Outcome r = run({"convert", "--to", "pdf", dir.file("notes.txt")},
                          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, readText("notes.txt"));
    EXPECT_EQ(dir.entries(), QStringList({"notes.txt", "pipe.txt", "secret", "zero.txt"}));
}
