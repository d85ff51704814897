/*
 * Saves results into a folder through several routes: a one-call write, a partial that is written
 * and then published, a staging folder and scratch storage. The tests run on real files in a
 * temporary folder of their own and then look at names, bytes, permissions, descriptors and
 * leftovers. The usual path is to create a partial beside the target, write it, optionally flush
 * it, and publish it, which claims the first free name. The tests hold this path to two promises:
 * a file that already has the name is never replaced, and work that is cancelled, failed or
 * dropped leaves nothing behind.
 */
#include "Foundation/OutputFile.h"

#include "Foundation/SaveError.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovi;

namespace {

// A file that cannot be opened reads as empty, just like an empty file. The callers therefore
// compare with text that is not empty, so a missing file fails the check.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(OutputFile, WriteNewNumbersTakenNamesAndNeverReplaces)
{
    test::TempDir dir;
    dir.write(u"Report.txt"_qs, "old");
    // The taken name counts as the first, so numbering starts at 2: Report.txt, then Report 2.txt,
    // then Report 3.txt for the next call.
    const QString first = OutputFile::writeNew(dir.file(u"Report.txt"_qs), u"txt"_qs, "new");
    EXPECT_EQ(QFileInfo(first).fileName(), u"Report 2.txt"_qs);
    EXPECT_EQ(contents(dir.file(u"Report.txt"_qs)), "old");
    EXPECT_EQ(contents(first), "new");
    const QString second = OutputFile::writeNew(dir.file(u"Report.txt"_qs), u"txt"_qs, "newer");
    EXPECT_EQ(QFileInfo(second).fileName(), u"Report 3.txt"_qs);
    // Two-part extensions number before the whole extension.
    dir.write(u"Docs.tar.gz"_qs, "old");
    EXPECT_EQ(QFileInfo(OutputFile::writeNew(dir.file(u"Docs.tar.gz"_qs), u"tar.gz"_qs, "x")).fileName(),
              u"Docs 2.tar.gz"_qs);
    // No partial files stay behind.
    EXPECT_EQ(dir.entries(), (QStringList{u"Docs 2.tar.gz"_qs, u"Docs.tar.gz"_qs, u"Report 2.txt"_qs,
                                          u"Report 3.txt"_qs, u"Report.txt"_qs}));
}

TEST(OutputFile, ConcurrentClaimsGetDifferentNames)
{
    test::TempDir dir;
    constexpr int threads = 8;
    constexpr int rounds = 10;
    // Sized up front so that the threads need no lock: each call writes its own slot. Thread 3 in
    // round 4 fills slot 34 and writes the text 34 into its file.
    std::vector<QString> results(threads * rounds);
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // An exception that left a thread's function would end the whole process, so it is
                // counted here and reported after the joins.
                try {
                    results[size_t(t * rounds + r)] =
                        OutputFile::writeNew(dir.file(u"Same.bin"_qs), u"bin"_qs, QByteArray::number(t * rounds + r));
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(failures, 0);
    QSet<QString> unique;
    for (int i = 0; i < threads * rounds; ++i) {
        unique.insert(results[size_t(i)]);
        // The number inside the file must match the slot, which shows that the returned name
        // belongs to the bytes of that very call.
        EXPECT_EQ(contents(results[size_t(i)]), QByteArray::number(i));
    }
    EXPECT_EQ(unique.size(), threads * rounds);
    // One entry for each of the 80 calls: had two calls shared a name, there would be fewer.
    EXPECT_EQ(dir.entries().size(), threads * rounds);
}

TEST(OutputFile, PartialIsHiddenKeepsExtensionAndIsRemovedUnlessPublished)
{
    test::TempDir dir;
    QString partialPath;
    {
        OutputFile::Partial partial(dir.file(u"Movie.mp4"_qs), u"mp4"_qs);
        partialPath = partial.path();
        const QString name = QFileInfo(partialPath).fileName();
        // The leading dot hides the unfinished file, and the target's name at the end keeps the
        // extension for writers that choose their format by it.
        EXPECT_TRUE(name.startsWith(u".toviconvert-"_qs)) << name.toStdString();
        EXPECT_TRUE(name.endsWith(u"-Movie.mp4"_qs)) << name.toStdString();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(partialPath).constData(), &st), 0);
        // The mask can only be read by setting another one, so it is put back at once. It belongs
        // to the whole process: a file created by another thread in between would get the wrong
        // permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The partial has the permissions of an ordinary new file: a mask of 022 leaves 0644, a
        // mask of 077 leaves 0600.
        EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
        EXPECT_EQ(st.st_size, 0);
    }
    // The partial went out of scope without being published, so its destructor has removed the
    // file.
    EXPECT_FALSE(QFileInfo::exists(partialPath));
    EXPECT_TRUE(dir.entries().isEmpty());

    OutputFile::Partial partial(dir.file(u"Movie.mp4"_qs), u"mp4"_qs);
    QFile f(partial.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("frames");
    // Closing pushes out what QFile still buffers; the bytes must be in the file before it is
    // published.
    f.close();
    const QString published = partial.publish();
    EXPECT_EQ(published, dir.file(u"Movie.mp4"_qs));
    EXPECT_EQ(contents(published), "frames");
    EXPECT_EQ(dir.entries(), QStringList{u"Movie.mp4"_qs});
}

// A second descriptor of a partial (for writers that read back or own their
// descriptor) is only ever the file the partial made: a name swapped for a
// link or for another file in the meantime is refused and left untouched.
TEST(OutputFile, ReopenedPartialIsTheFileItMade)
{
    test::TempDir dir;
    const QString victim = dir.write("victim.txt", "keep");
    // Runs the swap between the making of the partial and its reopening, and gives 0 when a
    // descriptor came back or the error number when it was refused.
    const auto reopenAfter = [&](const std::function<void(const QByteArray &)> &swap) {
        OutputFile::Partial partial(dir.file("out.bin"), u"bin"_qs);
        const QByteArray name = QFile::encodeName(partial.path());
        swap(name);
        errno = 0;
        const int fd = partial.reopen(O_RDWR);
        // Kept before anything else runs, because the write, the close and the discard may each
        // change errno.
        const int error = errno;
        if (fd >= 0) {
            // Shows that the descriptor can be written. If it led to the victim, this byte would
            // turn "keep" into "xeep" and the last check would fail.
            EXPECT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
        }
        partial.discard();
        return fd >= 0 ? 0 : error;
    };
    EXPECT_EQ(reopenAfter([](const QByteArray &) {}), 0);
    EXPECT_EQ(reopenAfter([&](const QByteArray &name) {
                  // A failed ASSERT returns from the function it stands in, so it leaves only this
                  // lambda, which must return void for that.
                  ASSERT_EQ(::unlink(name.constData()), 0);
                  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), name.constData()), 0);
              }),
              ELOOP);
    // A hard link is not a symbolic link, so the refusal has to come from the name now leading to
    // a different file. That is why ESTALE is expected here and not ELOOP.
    EXPECT_EQ(reopenAfter([&](const QByteArray &name) {
                  ASSERT_EQ(::unlink(name.constData()), 0);
                  ASSERT_EQ(::link(QFile::encodeName(victim).constData(), name.constData()), 0);
              }),
              ESTALE);
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
}

TEST(OutputFile, StopHeardAfterTheWriteKeepsTheNameFree)
{
    // The bytes are all written and flushed when the stop comes: nothing takes a name and no
    // partial stays, through either way of publishing.
    test::TempDir dir;
    std::stop_source stop;
    stop.request_stop();
    {
        OutputFile::Partial partial(dir.file(u"Report.pdf"_qs), u"pdf"_qs);
        partial.write("%PDF-1.4 whole");
        EXPECT_THROW(partial.publish(stop.get_token()), Cancelled);
        // The failed publish has already given the descriptor back. This and the folder check
        // stand inside the scope, so the cleanup is the work of publish and not of the destructor.
        EXPECT_EQ(partial.fd(), -1);
        EXPECT_TRUE(dir.entries().isEmpty()) << dir.entries().join(u' ').toStdString();
    }
    EXPECT_THROW(OutputFile::writeNew(dir.file(u"Report.txt"_qs), u"txt"_qs, "text", stop.get_token()), Cancelled);
    EXPECT_TRUE(dir.entries().isEmpty()) << dir.entries().join(u' ').toStdString();
    // A token never stopped publishes as before.
    EXPECT_EQ(OutputFile::writeNew(dir.file(u"Report.txt"_qs), u"txt"_qs, "text", std::stop_source().get_token()),
              dir.file(u"Report.txt"_qs));
}

TEST(OutputFile, PartialOfAVeryLongNameFitsTheFileSystem)
{
    test::TempDir dir;
    // The name takes 226 + 5 = 231 bytes and the prefix .toviconvert- another 13, which leaves 11
    // of the usual 255 for anything else the partial adds. The published file must still get the
    // full name.
    const QString name = QString(226, u'n') + u".docx"_qs;
    OutputFile::Partial partial(dir.file(name), u"docx"_qs);
    EXPECT_TRUE(QFileInfo::exists(partial.path()));
    EXPECT_LE(QFileInfo(partial.path()).fileName().toUtf8().size(), 255);
    EXPECT_TRUE(partial.path().endsWith(u".docx"_qs));
    EXPECT_EQ(QFileInfo(partial.publish()).fileName(), name);
}

TEST(OutputFile, PublishFolderAndCreateFolder)
{
    test::TempDir dir;
    QDir(dir.path()).mkdir(u"Photos"_qs);
    const QString made = OutputFile::createFolder(dir.file(u"Photos"_qs));
    EXPECT_EQ(QFileInfo(made).fileName(), u"Photos 2"_qs);
    EXPECT_TRUE(QFileInfo(made).isDir());

    // The staging folder is made beside its target, and its mode 0700 keeps other users out while
    // it is being filled.
    OutputFile::StagingFolder staging(dir.path(), u".ToviConvert-"_qs);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(staging.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(staging.path()).fileName().startsWith(u".ToviConvert-"_qs));
    dir.write(QFileInfo(staging.path()).fileName() + u"/inside.txt"_qs, "x");
    // A folder has no extension to pass, so the number goes at the very end. Photos exists and
    // createFolder took Photos 2, which leaves Photos 3.
    const QString published = OutputFile::publish(staging.path(), dir.file(u"Photos"_qs), {});
    EXPECT_EQ(QFileInfo(published).fileName(), u"Photos 3"_qs);
    EXPECT_EQ(contents(published + u"/inside.txt"_qs), "x");
}

TEST(OutputFile, LinkFallbackNeverReplaces)
{
    test::TempDir dir;
    dir.write(u"Out.txt"_qs, "old");
    const QString partial = dir.write(u".partial"_qs, "new");
    // Calls the fallback directly, so that it is tested even where the kernel and file system
    // offer renameat2.
    const QString published = OutputFile::publishWithoutRenameat2(partial, dir.file(u"Out.txt"_qs), u"txt"_qs);
    EXPECT_EQ(QFileInfo(published).fileName(), u"Out 2.txt"_qs);
    EXPECT_EQ(contents(dir.file(u"Out.txt"_qs)), "old");
    EXPECT_EQ(contents(published), "new");
    EXPECT_FALSE(QFileInfo::exists(partial));

    // Folders: an empty folder claims the name, then the staged one replaces it.
    QDir(dir.path()).mkdir(u"Set"_qs);
    dir.write(u"Set/keep.txt"_qs, "keep");
    dir.write(u".staged/a.txt"_qs, "a");
    // Making a folder fails on a taken name, and a rename can replace a folder only while that is
    // empty. So Set keeps its file and the staged folder becomes Set 2.
    const QString folder = OutputFile::publishWithoutRenameat2(dir.file(u".staged"_qs), dir.file(u"Set"_qs), {});
    EXPECT_EQ(QFileInfo(folder).fileName(), u"Set 2"_qs);
    EXPECT_EQ(contents(folder + u"/a.txt"_qs), "a");
    EXPECT_EQ(contents(dir.file(u"Set/keep.txt"_qs)), "keep");
    EXPECT_EQ(dir.entries(), (QStringList{u"Out 2.txt"_qs, u"Out.txt"_qs, u"Set"_qs, u"Set 2"_qs}));
}

TEST(OutputFile, StagingFolderIsRemovedWithItsContents)
{
    test::TempDir dir;
    QString path;
    {
        OutputFile::StagingFolder staging(dir.path(), u".ToviConvert-"_qs);
        path = staging.path();
        dir.write(QFileInfo(path).fileName() + u"/a/b/c.txt"_qs, "x");
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    {
        OutputFile::StagingFolder kept(dir.path(), u".Keep-"_qs);
        path = kept.path();
        // After release the destructor leaves the folder alone; without it the folder would go
        // with its contents, as in the block above.
        kept.release();
    }
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(OutputFile, FailuresAreSaveErrors)
{
    test::TempDir dir;
    try {
        OutputFile::writeNew(dir.file(u"missing/out.txt"_qs), u"txt"_qs, "x");
        // Reached only when nothing was thrown. An exception of another type passes the catch and
        // fails the test as well.
        FAIL() << "expected SaveError";
    } catch (const SaveError &error) {
        // The error carries just the name of the absent folder, not its whole path.
        EXPECT_EQ(error, SaveError::folderMissing(u"missing"_qs));
    }
    try {
        // Here the target folder exists and it is the source that is absent, so the error is the
        // general kind.
        OutputFile::publish(dir.file(u"no-such-partial"_qs), dir.file(u"out.txt"_qs), u"txt"_qs);
        FAIL() << "expected SaveError";
    } catch (const SaveError &error) {
        EXPECT_EQ(error.kind(), SaveError::Kind::Failed);
    }
    EXPECT_TRUE(dir.entries().isEmpty());
}

// Scratch bytes come back whole and in order, and leave nothing in the folder.
TEST(OutputFile, ScratchGivesBackWhatWasWrittenAndLeavesNothing)
{
    test::TempDir dir;
    QByteArray written;
    QByteArray read;
    int pieces = 0;
    {
        OutputFile::Scratch scratch(dir.path(), dir.file(u"Report.rtf"_qs));
        for (int i = 0; i < 1000; ++i) {
            const QByteArray line = "line " + QByteArray::number(i) + '\n';
            scratch.write(line);
            written += line;
        }
        // Looked at while the scratch is still in use: even then the folder lists nothing.
        EXPECT_TRUE(dir.entries().isEmpty()) << dir.entries().join(u' ').toStdString();
        scratch.readBack(
            [&](const QByteArray &piece) {
                read += piece;
                ++pieces;
            },
            1000);
    }
    EXPECT_EQ(read, written);
    // The lines come to 10 × 7 + 90 × 8 + 900 × 9 = 8890 bytes. Rounded up that is 9 pieces: eight
    // of 1000 bytes and a last one of 890.
    EXPECT_EQ(pieces, (written.size() + 999) / 1000);
    EXPECT_TRUE(dir.entries().isEmpty()) << dir.entries().join(u' ').toStdString();
}

// Partials set aside while written (the writeback helper holds a copy of the
// descriptor) give every descriptor back, published or discarded, and a
// discarded one frees its blocks once its helper is done.
TEST(OutputFile, PartialsGiveBackTheirDescriptors)
{
    // Counts the open descriptors of this process. The System filter adds entries that are not
    // plain files, such as pipes and sockets.
    const auto openDescriptors = [] { return QDir(u"/proc/self/fd"_qs).entryList(QDir::Files | QDir::System).size(); };
    test::TempDir dir;
    // Taken after the temporary folder is made, so that whatever the folder holds open is part of
    // the count.
    const auto before = openDescriptors();
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 40; ++i) {
        OutputFile::Partial partial(dir.file(u"Big.bin"_qs), u"bin"_qs);
        partial.write(chunk);
        // Even rounds publish and then delete the result, odd rounds drop the partial unpublished,
        // so both ways out run 20 times.
        if (i % 2 == 0)
            QFile::remove(partial.publish());
    }
    // Discarded partials' helpers close their copies when they wake.
    for (int tries = 0; tries < 200 && openDescriptors() != before; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(QDir(dir.path()).isEmpty())
        << QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
}

// A batch flushes its partials first (on any thread), then claims their names
// in order and flushes the folder once: each file is published whole under
// its name; a flushed partial whose name was given to another file publishes
// that file; a stop heard after the flush keeps the name free.
TEST(OutputFile, FlushedPartialsClaimTheirNamesLater)
{
    test::TempDir dir;
    std::vector<std::unique_ptr<OutputFile::Partial>> partials;
    for (int i = 0; i < 4; ++i) {
        // All four ask for the same name. That is no conflict yet, since a name is claimed only on
        // publishing.
        partials.push_back(std::make_unique<OutputFile::Partial>(dir.file(u"Clean.jpg"_qs), u"jpg"_qs,
                                                                 OutputFile::Partial::Content::small));
        partials.back()->write("copy " + QByteArray::number(i));
    }
    {
        std::vector<std::thread> flushers;
        for (auto &partial : partials)
            flushers.emplace_back([&partial] { partial->flush(); });
        for (std::thread &flusher : flushers)
            flusher.join();
    }
    for (auto &partial : partials) {
        // Flushing closes the descriptor, so from here on the partial is known only by its path.
        // This is why the replaced third file is published as it stands.
        EXPECT_EQ(partial->fd(), -1);
        partial->flush(); // again: nothing left to do
    }
    // Another file put in the place of the third partial's name is what it publishes.
    const QByteArray third = QFile::encodeName(partials[2]->path());
    ASSERT_EQ(::unlink(third.constData()), 0);
    dir.write(QFileInfo(partials[2]->path()).fileName(), "replaced");
    std::stop_source stop;
    stop.request_stop();
    // Cancelled before the others publish: had it claimed a name, it would have taken Clean.jpg
    // and moved the rest up by one number.
    EXPECT_THROW(partials[3]->publish(stop.get_token(), OutputFile::FolderSync::byCaller), Cancelled);
    QStringList published;
    for (int i = 0; i < 3; ++i)
        published << QFileInfo(partials[size_t(i)]->publish({}, OutputFile::FolderSync::byCaller)).fileName();
    // With byCaller, publish leaves flushing the folder to its caller, so one call after the last
    // claim covers the three new names.
    OutputFile::syncFolder(dir.path());
    // Runs the destructors before the folder is checked: they must not touch the published files.
    partials.clear();
    EXPECT_EQ(published, (QStringList{u"Clean.jpg"_qs, u"Clean 2.jpg"_qs, u"Clean 3.jpg"_qs}));
    EXPECT_EQ(contents(dir.file(u"Clean.jpg"_qs)), "copy 0");
    EXPECT_EQ(contents(dir.file(u"Clean 2.jpg"_qs)), "copy 1");
    EXPECT_EQ(contents(dir.file(u"Clean 3.jpg"_qs)), "replaced");
    EXPECT_EQ(dir.entries(), (QStringList{u"Clean 2.jpg"_qs, u"Clean 3.jpg"_qs, u"Clean.jpg"_qs}));
}
