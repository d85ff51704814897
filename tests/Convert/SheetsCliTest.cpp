// toviconvert convert on spreadsheets and subtitles: what it prints and what it writes.
#include "Convert/DocumentTools.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

// A status of -1 stands for a process that ended abnormally, such as one killed after the time
// limit, and so can't be confused with the 0 and 1 the tests expect.
struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the binary as the current user. Without the display variables it has to work outside a
// desktop session, and the changed configuration directory keeps the user's own settings from
// affecting the result.
Outcome run(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(TOVICONVERT_BINARY));
    process.setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_CONFIG_HOME", QDir::tempPath());
    process.setProcessEnvironment(env);
    process.start();
    // End of file on standard input, so a read from it can't block the run.
    process.closeWriteChannel();
    // After two minutes the process is killed. The second wait collects it, so that exitStatus
    // reports the crash and the status becomes -1.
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

// Runs the binary as uid 65534 (a copy it can reach) with its output and exit status.
Outcome runAsNobody(const QString &scratch, const QStringList &arguments)
{
    const QString binary = scratch + QStringLiteral("/toviconvert");
    // The copy is made once per scratch folder; later calls in a loop reuse it.
    if (!QFileInfo::exists(binary)) {
        QFile::copy(QStringLiteral(TOVICONVERT_BINARY), binary);
        // Mode 0755. The other uid is neither owner nor group, so it depends on the read and
        // execute bits for others.
        QFile::setPermissions(binary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_CONFIG_HOME", scratch);
    env.insert("HOME", scratch);
    process.setProcessEnvironment(env);
    // Changing uid and gid needs privileges, so the test itself must run as root. --clear-groups
    // drops the supplementary groups, which could otherwise still grant access.
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), binary}
                      + arguments);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    Outcome result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A file that can't be opened reads as empty, so a missing output fails any comparison with
// expected text.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SheetsCli, SpreadsheetRoutes)
{
    test::TempDir dir;
    const QString csv = dir.write("prices.csv", "Item,Price\nTea,2.50\n\"Jam, red\",3\n");
    const QString tsv = dir.write("stock.tsv", "Item\tCount\nTea\t12\n");
    const Outcome formats = run({"formats", csv, tsv});
    // One list for both sources together, with each format named once.
    EXPECT_EQ(formats.out, "xlsx\npdf\nzip\n");

    const Outcome toXlsx = run({"convert", "--to", "xlsx", csv, tsv});
    EXPECT_EQ(toXlsx.status, 0) << toXlsx.err.toStdString();
    // One path per line, in the order of the sources.
    EXPECT_EQ(toXlsx.out, dir.file("prices.xlsx") + u'\n' + dir.file("stock.xlsx") + u'\n');
    const Outcome back = run({"convert", "--to", "csv", dir.file("stock.xlsx")});
    EXPECT_EQ(back.out, dir.file("stock.csv") + u'\n');
    EXPECT_EQ(contents(dir.file("stock.csv")), QByteArray("Item,Count\nTea,12\n"));
    const Outcome tab = run({"convert", "--to", "tsv", dir.file("prices.xlsx")});
    // The price keeps its trailing zero on the way through the workbook, and "Jam, red" loses its
    // quotes because a comma means nothing between tabs.
    EXPECT_EQ(contents(dir.file("prices.tsv")), QByteArray("Item\tPrice\nTea\t2.50\nJam, red\t3\n"));
    const Outcome pdf = run({"convert", "--to", "pdf", csv, dir.file("prices.xlsx")});
    EXPECT_EQ(pdf.status, 0) << pdf.err.toStdString();
    // Both sources have the base name "prices", so the second PDF is numbered instead of replacing
    // the first.
    EXPECT_EQ(pdf.out, dir.file("prices.pdf") + u'\n' + dir.file("prices 2.pdf") + u'\n');
    EXPECT_TRUE(contents(dir.file("prices 2.pdf")).startsWith("%PDF-"));
}

TEST(SheetsCli, SpreadsheetFailuresNameTheFile)
{
    test::TempDir dir;
    const QString empty = dir.write("empty.xlsx", QByteArray());
    const QString text = dir.write("bad.csv", "a\n");
    const Outcome r = run({"convert", "--to", "pdf", empty, text});
    // One bad source makes the status 1 but doesn't stop the others: the path of the good file is
    // still printed to standard output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QString::fromUtf8("empty.xlsx: “empty.xlsx” couldn’t be read.\n"));
    EXPECT_EQ(r.out, dir.file("bad.pdf") + u'\n');
}

TEST(SheetsCli, SubtitleRoutes)
{
    test::TempDir dir;
    const QString srt = dir.write("clip.srt", "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hi</i>\r\n");
    EXPECT_EQ(run({"formats", srt}).out, "txt\nvtt\nzip\n");
    const Outcome vtt = run({"convert", "--to", "vtt", srt});
    EXPECT_EQ(vtt.status, 0) << vtt.err.toStdString();
    EXPECT_EQ(vtt.out, dir.file("clip.vtt") + u'\n');
    // The cue number is gone, the decimal comma of the times is a point and CRLF has become LF,
    // while the italic tag is kept. The text route below drops the tag too.
    EXPECT_EQ(contents(dir.file("clip.vtt")), QByteArray("WEBVTT\n\n00:00:01.000 --> 00:00:02.500\n<i>Hi</i>\n"));
    const Outcome txt = run({"convert", "--to", "txt", dir.file("clip.vtt")});
    EXPECT_EQ(contents(dir.file("clip.txt")), QByteArray("Hi\n"));
    const Outcome srtAgain = run({"convert", "--to", "srt", dir.file("clip.vtt")});
    // clip.srt is the source written at the top, so the new file is numbered.
    EXPECT_EQ(srtAgain.out, dir.file("clip 2.srt") + u'\n');
    // \xE9 is é in Latin-1; followed by a line feed it is not valid UTF-8.
    const QString latin = dir.write("latin.srt", "1\n0 --> 1\ncaf\xE9\n");
    const Outcome refused = run({"convert", "--to", "vtt", latin});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, QString::fromUtf8("latin.srt: “latin.srt” couldn’t be read.\n"));
}

TEST(SheetsCli, AFolderThatCannotBeWrittenGetsNothing)
{
    ASSERT_TRUE(test::installed({QStringLiteral("setpriv")}));
    test::TempDir dir;
    // Readable and searchable by everyone, writable by its owner (root) only.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    // Written by the owner, who can still add files here; only the child process runs as another
    // user.
    const QString csv = dir.write("locked.csv", "a,b\n1,2\n");
    const QString srt = dir.write("locked.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    // Three spreadsheet targets and one subtitle target, so a writer that handles a refused folder
    // differently shows up by its format name.
    for (const auto &[format, file] :
         std::vector<std::pair<QString, QString>>{{"xlsx", csv}, {"pdf", csv}, {"tsv", csv}, {"vtt", srt}}) {
        const Outcome r = runAsNobody(dir.path(), {"convert", "--to", format, file});
        EXPECT_EQ(r.status, 1) << format.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith(QFileInfo(file).fileName() + u':')) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("permission"))) << r.err.toStdString();
    }
    // runAsNobody put the binary's copy into this folder, so it is taken off the list first. What
    // remains must be the two sources, with no partial output.
    QStringList left = dir.entries();
    left.removeAll(QStringLiteral("toviconvert"));
    EXPECT_EQ(left, QStringList({"locked.csv", "locked.srt"}));
}
