/*
 * Checks how a failed save becomes a SaveError, from error codes and caught exceptions as well as
 * from real conditions on disk: an overlong name, a missing folder, a folder closed to another
 * user, a read-only mount and a full one. The conditions a normal user cannot create come from a
 * mounted tmpfs or from a probe program started under another user id, and those tests skip
 * themselves where the system refuses. The last tests cover the wording of a SaveOutcome and how
 * EditorActions hands one to its callback.
 */
#include "Foundation/SaveError.h"

#include "Foundation/EditableImageError.h"

#include "Foundation/OutputFile.h"
#include "Foundation/ProcessRunner.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovi;

namespace {

// Turns the throwing check into a value that EXPECT_EQ can compare. A check that passes gives a
// marker error whose name no file in these tests has, so a refusal cannot be taken for a pass.
// Exceptions of other types go through and fail the test.
SaveError checked(const QString &destination)
{
    try {
        SaveError::checkWritable(destination);
    } catch (const SaveError &error) {
        return error;
    }
    return SaveError::failed(u"<passed>"_qs);
}

// Must stay equal to what checked() returns on success, or each expected pass would fail.
const SaveError passed = SaveError::failed(u"<passed>"_qs);

// A small tmpfs mounted for one test; skipped where mounting is refused.
class Tmpfs
{
public:
    // Does not throw when the mount is refused: mounted() is then false and path() is an ordinary
    // folder, so REQUIRE_MOUNT has to come before any use of the path. The folder's name matters
    // too, because the tests expect errors that name “volume”.
    Tmpfs(const char *options, unsigned long flags)
    {
        m_path = m_dir.file(u"volume"_qs);
        QDir().mkpath(m_path);
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", flags, options) == 0;
        // Kept at once, before another call can overwrite errno; it means something only when the
        // mount failed.
        m_error = errno;
    }
    ~Tmpfs()
    {
        // Runs before m_dir is destroyed, so the folder is no longer a mount point by then.
        // MNT_DETACH takes the mount out of the tree even if something in it is still open.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString reason() const { return QString::fromLocal8Bit(std::strerror(m_error)); }
    const QString &path() const { return m_path; }
    // Includes hidden entries, so that a leftover whose name starts with a dot is found as well.
    QStringList entries() const
    {
        return QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    test::TempDir m_dir;
    QString m_path;
    bool m_mounted = false;
    int m_error = 0;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define REQUIRE_MOUNT(fs)                                                                                              \
    if (!(fs).mounted())                                                                                               \
    GTEST_SKIP() << "cannot mount a tmpfs here (" << (fs).reason().toStdString() << "); needs CAP_SYS_ADMIN"

} // namespace

TEST(SaveError, Texts)
{
    EXPECT_EQ(SaveError::noPermission(u"Docs"_qs).description(), u"You don’t have permission to save in “Docs”."_qs);
    EXPECT_EQ(SaveError::folderMissing(u"Docs"_qs).description(), u"The folder “Docs” no longer exists."_qs);
    EXPECT_EQ(SaveError::readOnlyVolume(u"Docs"_qs).description(), u"“Docs” is on a disk that can’t be written to."_qs);
    EXPECT_EQ(SaveError::nameTooLong(u"a.png"_qs).description(),
              u"The name “a.png” is too long. Rename the original to something shorter."_qs);
    EXPECT_EQ(SaveError::failed(u"a.png"_qs).description(), u"“a.png” couldn’t be saved."_qs);
    EXPECT_EQ(SaveError::diskFull().description(), u"There isn’t enough free space on the disk."_qs);
    // The other tests rely on this comparison: the same kind and name are equal, while the same
    // name under another kind is not.
    EXPECT_EQ(SaveError::failed(u"a"_qs), SaveError::failed(u"a"_qs));
    EXPECT_FALSE(SaveError::failed(u"a"_qs) == SaveError::nameTooLong(u"a"_qs));
}

// These errors are given a whole path but show only its last part.
TEST(EditableImageError, Texts)
{
    EXPECT_EQ(EditableImageError::unreadable(u"/a/b/Photo.heic"_qs).description(),
              u"“Photo.heic” couldn’t be opened as an image."_qs);
    EXPECT_EQ(EditableImageError::unwritable(u"/a/b/Report.docx"_qs).description(),
              u"“Report.docx” couldn’t be saved."_qs);
}

TEST(SaveError, CheckWritable)
{
    test::TempDir dir;
    const QString folderName = QFileInfo(dir.path()).fileName();
    // 240 bytes is the longest name accepted, 15 below the 255 that Linux file systems commonly
    // allow.
    EXPECT_EQ(checked(dir.file(QString(240, u'a'))), passed);
    EXPECT_EQ(checked(dir.file(QString(241, u'a'))), SaveError::nameTooLong(QString(241, u'a')));
    // Multi-byte characters count by their bytes: 120 × 2 = 240, 121 × 2 = 242.
    EXPECT_EQ(checked(dir.file(QString(120, u'é'))), passed);
    EXPECT_EQ(checked(dir.file(QString(121, u'é'))), SaveError::nameTooLong(QString(121, u'é')));
    // A parent that is a regular file, or gone.
    dir.write(u"plain.txt"_qs, "x");
    // The error names the parent, not out.png, and a parent that exists but is no folder counts as
    // missing.
    EXPECT_EQ(checked(dir.file(u"plain.txt/out.png"_qs)), SaveError::folderMissing(u"plain.txt"_qs));
    EXPECT_EQ(checked(dir.file(u"gone/out.png"_qs)), SaveError::folderMissing(u"gone"_qs));
    // The destination itself need not exist; its folder is what has to be there.
    EXPECT_EQ(checked(dir.file(u"out.png"_qs)), passed);
    (void)folderName;
}

// Errors about the place carry the folder's name, errors about the file carry the file's name, and
// a full disk carries none. The folder here is writable, so a result such as noPermission can come
// only from the code passed in.
TEST(SaveError, FromErrno)
{
    test::TempDir dir;
    const QString dest = dir.file(u"out.png"_qs);
    const QString folderName = QFileInfo(dir.path()).fileName();
    EXPECT_EQ(SaveError::fromErrno(EACCES, dest), SaveError::noPermission(folderName));
    EXPECT_EQ(SaveError::fromErrno(EPERM, dest), SaveError::noPermission(folderName));
    EXPECT_EQ(SaveError::fromErrno(ENOSPC, dest), SaveError::diskFull());
    EXPECT_EQ(SaveError::fromErrno(EDQUOT, dest), SaveError::diskFull());
    EXPECT_EQ(SaveError::fromErrno(EROFS, dest), SaveError::readOnlyVolume(folderName));
    EXPECT_EQ(SaveError::fromErrno(ENAMETOOLONG, dest), SaveError::nameTooLong(u"out.png"_qs));
    // Others are diagnosed on disk.
    EXPECT_EQ(SaveError::fromErrno(ENOENT, dir.file(u"gone/out.png"_qs)), SaveError::folderMissing(u"gone"_qs));
    // The folder exists and is writable, so looking at the disk explains nothing and the general
    // failure remains.
    EXPECT_EQ(SaveError::fromErrno(EIO, dest), SaveError::failed(u"out.png"_qs));
    // An exception that carries a system error code is treated like that errno value;
    // filesystem_error below derives from system_error.
    EXPECT_EQ(SaveError::from(std::system_error(ENOSPC, std::generic_category()), dest), SaveError::diskFull());
    EXPECT_EQ(
        SaveError::from(std::filesystem::filesystem_error("x", std::error_code(EROFS, std::generic_category())), dest),
        SaveError::readOnlyVolume(folderName));
    // A SaveError passes through unchanged: it keeps the name “n” instead of taking “out.png” from
    // the destination.
    EXPECT_EQ(SaveError::from(SaveError::nameTooLong(u"n"_qs), dest), SaveError::nameTooLong(u"n"_qs));
    EXPECT_EQ(SaveError::from(std::runtime_error("?"), dest), SaveError::failed(u"out.png"_qs));
}

// Root is normally not held back by permission bits, so the save runs in a separate program as uid
// 65534. The check beforehand, the real write and the diagnosis must all give the same answer.
TEST(SaveError, NoPermissionAsAnotherUser)
{
    const QString probe = QStringLiteral(TOVI_SAVE_PROBE);
    ASSERT_EQ(::access(QFile::encodeName(probe).constData(), R_OK | X_OK), 0)
        << probe.toStdString() << " was not built";
    ASSERT_TRUE(test::installed({u"/usr/bin/setpriv"_qs}));
    test::TempDir dir;
    // Mode 0755: others may enter and read the folder but not write to it, so write permission is
    // the only thing the probe lacks.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString folderName = QFileInfo(dir.path()).fileName();
    // Returns what the probe printed. Clearing the supplementary groups matters, since a group
    // kept from the caller could still grant access.
    auto asNobody = [&](const QString &mode, const QString &path) {
        QStringList out;
        ProcessOptions options;
        options.onOutputLine = [&](const QString &line) { out << line; };
        ProcessRunner::run(u"/usr/bin/setpriv"_qs,
                           {u"--reuid=65534"_qs, u"--regid=65534"_qs, u"--clear-groups"_qs, probe, mode, path}, options,
                           {});
        return out.join(u'\n');
    };
    QString answer;
    try {
        // Only this first call may skip the test. Once it has shown that switching users works, an
        // exception from the later calls is a real failure.
        answer = asNobody(u"check"_qs, dir.file(u"out.txt"_qs));
    } catch (const ProcessFailure &failure) {
        GTEST_SKIP() << "cannot run as uid 65534: " << failure.description().toStdString();
    }
    if (answer.startsWith(u"ok|"_qs) && ::getuid() != 0)
        GTEST_SKIP() << "not root: cannot switch users";
    // The probe prints the kind as a number, then “|” and the name, so the expected text is built
    // the same way.
    const QString noPermission = QString::number(int(SaveError::Kind::NoPermission)) + u'|' + folderName;
    EXPECT_EQ(answer, noPermission);
    EXPECT_EQ(asNobody(u"write"_qs, dir.file(u"out.txt"_qs)), noPermission);
    EXPECT_EQ(asNobody(u"diagnose"_qs, dir.file(u"out.txt"_qs)), noPermission);
    // The refused write must not leave a temporary file behind either.
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(SaveError, ReadOnlyVolume)
{
    Tmpfs volume("size=1m", MS_RDONLY);
    REQUIRE_MOUNT(volume);
    const QString dest = volume.path() + u"/out.txt"_qs;
    EXPECT_EQ(checked(dest), SaveError::readOnlyVolume(u"volume"_qs));
    EXPECT_EQ(SaveError::diagnose(dest), SaveError::readOnlyVolume(u"volume"_qs));
    try {
        OutputFile::writeNew(dest, u"txt"_qs, "x");
        // Reached only if the write succeeded; FAIL ends the test there.
        FAIL() << "expected SaveError";
    } catch (const SaveError &error) {
        EXPECT_EQ(error, SaveError::readOnlyVolume(u"volume"_qs));
    }
}

TEST(SaveError, DiskFull)
{
    // 256k is 262,144 bytes. Even when empty, the volume is below the 1,000,000 bytes at which a
    // failure counts as a full disk, and too small for the write below.
    Tmpfs small("size=256k", 0);
    REQUIRE_MOUNT(small);
    const QString dest = small.path() + u"/big.bin"_qs;
    // Under 1,000,000 bytes free: a failed write is a full disk.
    EXPECT_EQ(SaveError::diagnose(dest), SaveError::diskFull());
    try {
        // 1 << 20 is 1,048,576 bytes, four times the size of the volume, so the data cannot fit.
        OutputFile::writeNew(dest, u"bin"_qs, QByteArray(1 << 20, 'x'));
        FAIL() << "expected SaveError";
    } catch (const SaveError &error) {
        EXPECT_EQ(error, SaveError::diskFull());
    }
    EXPECT_TRUE(small.entries().isEmpty()) << small.entries().join(u", "_qs).toStdString();

    // About 4,194,304 bytes are free here, well over the threshold, so lack of space is no longer
    // the explanation.
    Tmpfs roomy("size=4m", 0);
    REQUIRE_MOUNT(roomy);
    EXPECT_EQ(SaveError::diagnose(roomy.path() + u"/x.bin"_qs), SaveError::failed(u"x.bin"_qs));
}

TEST(SaveOutcome, TitlesAndSubtitles)
{
    struct Case
    {
        int saved;
        int unchanged;
        QString detail;
        QString title;
        QString subtitle;
    };
    // With both counts above zero the title gives both: 3 and 2 become “3 saved · 2 unchanged”. A
    // negative count acts as zero, so {1, -3} reads like {1, 0}. One saved file is named in the
    // subtitle; with several, the detail appears only if nothing was unchanged, which is why the
    // last row has an empty subtitle.
    const Case cases[] = {
        {0, 0, {}, u"Nothing saved"_qs, {}},
        {0, 1, {}, u"Nothing saved"_qs, u"Unchanged"_qs},
        {0, 2, {}, u"Nothing saved"_qs, u"All 2 unchanged"_qs},
        {1, 0, {}, u"Saved"_qs, u"f0.png"_qs},
        {1, 1, {}, u"1 saved · 1 unchanged"_qs, u"f0.png"_qs},
        {1, -3, {}, u"Saved"_qs, u"f0.png"_qs},
        {2, 0, {}, u"Saved 2 files"_qs, {}},
        {3, 0, u"12 MB smaller"_qs, u"Saved 3 files"_qs, u"12 MB smaller"_qs},
        {3, 2, u"detail"_qs, u"3 saved · 2 unchanged"_qs, {}},
    };
    for (const Case &c : cases) {
        SaveOutcome outcome;
        // The paths are only text, f0.png, f1.png and so on; no such files are created.
        for (int i = 0; i < c.saved; ++i)
            outcome.saved << u"/tmp/f%1.png"_qs.arg(i);
        outcome.unchanged = c.unchanged;
        outcome.detail = c.detail;
        EXPECT_EQ(outcome.title(), c.title) << c.saved << " " << c.unchanged;
        EXPECT_EQ(outcome.subtitle(), c.subtitle) << c.saved << " " << c.unchanged;
    }
    // The third and fourth values replace the words “saved” and “unchanged”. The title uses them
    // as given, while the subtitle puts the first letter in upper case.
    SaveOutcome custom{{}, 1, u"compressed"_qs, u"already small"_qs, {}};
    EXPECT_EQ(custom.subtitle(), u"Already small"_qs);
    custom.saved = {u"/a"_qs, u"/b"_qs};
    EXPECT_EQ(custom.title(), u"2 compressed · 1 already small"_qs);
}

TEST(EditorActions, SavedReportsAnOutcome)
{
    // Empty until the callback runs, which tells a call that never came from one with an empty
    // outcome.
    std::optional<SaveOutcome> got;
    EditorActions actions;
    actions.finished = [&](const SaveOutcome &outcome) { got = outcome; };
    actions.saved({});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->title(), u"Nothing saved"_qs);
    EXPECT_EQ(got->subtitle(), QString());
    actions.saved({u"/x/a.png"_qs});
    EXPECT_EQ(*got, (SaveOutcome{{u"/x/a.png"_qs}, 0, u"saved"_qs, u"unchanged"_qs, {}}));
    // With no callback set, saved() still has to return without throwing.
    EditorActions empty;
    EXPECT_NO_THROW(empty.saved({u"/x"_qs}));
}
