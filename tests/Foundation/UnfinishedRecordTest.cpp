// The record of unfinished work: what a process that died left is removed by
// the next start, and only what is still exactly what it left.
#include "Foundation/UnfinishedRecord.h"

#include "Foundation/OutputFile.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovi;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QStringList records()
{
    return QDir(UnfinishedRecord::folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Sets a path's modification time (not following a link).
void setModified(const QString &path, timespec when)
{
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Records are kept under the test's own state folder.
class UnfinishedRecordTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_state = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.file(QStringLiteral("state"))));
        ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("work"))));
    }
    void TearDown() override
    {
        if (m_probe.state() != QProcess::NotRunning) {
            m_probe.kill();
            m_probe.waitForFinished();
        }
        if (m_state.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", m_state);
    }

    // Starts the probe in the work folder; returns what it made, by kind.
    std::multimap<QString, QString> startProbe()
    {
        m_probe.setProgram(QStringLiteral(TOVI_UNFINISHED_PROBE));
        m_probe.setArguments({dir.file(QStringLiteral("work"))});
        m_probe.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_probe.start();
        std::multimap<QString, QString> made;
        while (m_probe.waitForReadyRead(30000) || m_probe.canReadLine()) {
            bool ready = false;
            while (m_probe.canReadLine()) {
                const QString line = QString::fromUtf8(m_probe.readLine()).chopped(1);
                if (line == u"ready")
                    ready = true;
                else
                    made.emplace(line.section(u' ', 0, 0), line.section(u' ', 1));
            }
            if (ready)
                return made;
        }
        ADD_FAILURE() << "the probe did not get ready: " << m_probe.readAllStandardError().toStdString();
        return made;
    }

    void killProbe()
    {
        m_probe.kill();
        ASSERT_TRUE(m_probe.waitForFinished(30000));
    }

    test::TempDir dir;

private:
    QByteArray m_state;
    QProcess m_probe;
};

} // namespace

TEST_F(UnfinishedRecordTest, WhatADeadProcessLeftIsRemovedAndNothingElse)
{
    std::multimap<QString, QString> made = startProbe();
    ASSERT_EQ(made.size(), 5u);
    QStringList unfinished;
    for (const char *kind : {"partial", "staging", "scratch"})
        for (auto [it, end] = made.equal_range(QString::fromLatin1(kind)); it != end; ++it)
            unfinished.append(it->second);
    ASSERT_EQ(unfinished.size(), 4);
    const QString published = made.find(QStringLiteral("published"))->second;
    ASSERT_EQ(records().size(), 1);

    // Names like ours that no record names: never removed.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QStringList lookAlikes{
        dir.write(QStringLiteral("work/.toviconvert-") + uuid + QStringLiteral("-movie.mp4"), "someone's"),
        dir.write(QStringLiteral("work/.ToviConvert-") + uuid + QStringLiteral("/archive.zip"), "someone's"),
        dir.write(QStringLiteral("work/scratch-") + uuid + QStringLiteral("/page.png"), "someone's"),
    };

    // A running process's work is its own.
    EXPECT_EQ(UnfinishedRecord::removeLeftovers(), QStringList());
    for (const QString &path : unfinished)
        EXPECT_TRUE(exists(path)) << path.toStdString();

    killProbe();
    for (const QString &path : unfinished)
        ASSERT_TRUE(exists(path)) << "a killed process removed " << path.toStdString();
    EXPECT_EQ(sorted(UnfinishedRecord::removeLeftovers()), sorted(unfinished));
    for (const QString &path : unfinished)
        EXPECT_FALSE(exists(path)) << path.toStdString();
    EXPECT_EQ(contents(published), "done");
    for (const QString &path : lookAlikes)
        EXPECT_EQ(contents(path), "someone's") << path.toStdString();
    EXPECT_EQ(records(), QStringList());
    EXPECT_EQ(UnfinishedRecord::removeLeftovers(), QStringList());
}

// What changed after the process was last alive, or was replaced, belongs to
// someone else now: kept, and forgotten with the record.
TEST_F(UnfinishedRecordTest, LeftoversThatChangedSinceAreKept)
{
    std::multimap<QString, QString> made = startProbe();
    ASSERT_EQ(made.size(), 5u);
    killProbe();
    ASSERT_EQ(records().size(), 1);
    struct stat record;
    ASSERT_EQ(::stat(QFile::encodeName(UnfinishedRecord::folder() + u'/' + records().first()).constData(), &record), 0);

    auto partials = made.equal_range(QStringLiteral("partial"));
    const QString changed = partials.first->second;
    const QString replaced = std::next(partials.first)->second;
    const QString linked = made.find(QStringLiteral("staging"))->second;
    const QString untouched = made.find(QStringLiteral("scratch"))->second;

    // Written to a minute after the record was last renewed.
    timespec minuteLater = record.st_mtim;
    minuteLater.tv_sec += 60;
    setModified(changed, minuteLater);
    // Another file put in its place, with an old time.
    const QString other = dir.write(QStringLiteral("work/other"), "another file");
    timespec hourEarlier = record.st_mtim;
    hourEarlier.tv_sec -= 3600;
    setModified(other, hourEarlier);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(replaced).constData()), 0);
    // A link to a folder of the user's in place of the staging folder.
    const QString users = dir.write(QStringLiteral("user/keep.txt"), "kept");
    ASSERT_TRUE(QDir(linked).removeRecursively());
    ASSERT_TRUE(QFile::link(QFileInfo(users).absolutePath(), linked));
    setModified(linked, hourEarlier);

    EXPECT_EQ(UnfinishedRecord::removeLeftovers(), QStringList{untouched});
    EXPECT_TRUE(exists(changed));
    EXPECT_EQ(contents(replaced), "another file");
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(contents(users), "kept");
    EXPECT_EQ(records(), QStringList());
}

// A process has a record only while something of its is unfinished, and
// never removes its own work.
TEST_F(UnfinishedRecordTest, ARecordLastsWhileWorkIsUnfinished)
{
    EXPECT_EQ(records(), QStringList());
    {
        OutputFile::Partial partial(dir.file(QStringLiteral("work/a.txt")), QStringLiteral("txt"));
        const QStringList own = records();
        ASSERT_EQ(own.size(), 1);
        EXPECT_TRUE(own.first().startsWith(QString::number(::getpid()) + u'-')) << own.first().toStdString();
        {
            OutputFile::StagingFolder staging(dir.file(QStringLiteral("work")), QStringLiteral(".ToviConvert-"));
            EXPECT_EQ(records(), own);
        }
        EXPECT_EQ(UnfinishedRecord::removeLeftovers(), QStringList());
        EXPECT_TRUE(exists(partial.path()));
        EXPECT_EQ(records(), own);
        partial.write("text");
        partial.publish();
        EXPECT_EQ(records(), QStringList());
    }
    OutputFile::StagingFolder kept(dir.file(QStringLiteral("work")), QStringLiteral(".ToviConvert-"));
    EXPECT_EQ(records().size(), 1);
    kept.release();
    EXPECT_EQ(records(), QStringList());
    OutputFile::Partial removed(dir.file(QStringLiteral("work/b.txt")), QStringLiteral("txt"));
    OutputFile::removeUnfinished();
    EXPECT_EQ(records(), QStringList());
}
