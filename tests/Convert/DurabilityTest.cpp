// What reaches the disk before a result takes its name. This test program
// replaces fsync, syncfs, renameat2 and unlink with versions that record what
// they were given (and can fail on demand) before calling the C library's.

#include "Convert/ArchiveConversion.h"
#include "Convert/TextPDF.h"
#include "Foundation/OutputFile.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Identity = std::pair<dev_t, ino_t>;

// Guards the set and both counters, because the replaced functions can be called from any thread
// of the process.
std::mutex mutex;
// Files are known by device and inode, not by path: fsync is given only a descriptor, and a file
// keeps its inode when it is renamed. A flush made under a hidden temporary name therefore still
// counts for the published name.
std::set<Identity> synced;
// Calls still to fail: renameat2 with EINVAL, and unlink of hidden partials.
int failRenames = 0;
// Each failed call takes one off its counter, and at zero the calls go through again.
int failUnlinks = 0;

// RTLD_NEXT looks past this program to the next definition, the C library's. Calling the function
// by its plain name would end up in the replacement again, without end. F has to be the exact
// function pointer type, as nothing checks the cast.
template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Called before the real flush, so the set says that a flush was asked for, not that it succeeded.
// A descriptor that fstat refuses is left out.
void record(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        const std::lock_guard lock(mutex);
        synced.insert({st.st_dev, st.st_ino});
    }
}

} // namespace

extern "C" int fsync(int fd)
{
    record(fd);
    return real<int (*)(int)>("fsync")(fd);
}

// Only the file or folder behind the descriptor is recorded, although syncfs flushes its whole
// file system. wasSynced() does not see the other files covered that way.
extern "C" int syncfs(int fd)
{
    record(fd);
    return real<int (*)(int)>("syncfs")(fd);
}

extern "C" int renameat2(int from, const char *oldPath, int to, const char *newPath, unsigned flags)
{
    {
        // The lock ends with this block, so it is not held during the real call.
        const std::lock_guard lock(mutex);
        if (failRenames > 0) {
            --failRenames;
            // The error Linux gives when a file system does not support the rename flags.
            errno = EINVAL;
            return -1;
        }
    }
    return real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(from, oldPath, to, newPath,
                                                                                      flags);
}

extern "C" int unlink(const char *path)
{
    {
        const std::lock_guard lock(mutex);
        // Only paths with the hidden prefix use up a failure, so unrelated deletions neither fail
        // nor change the count.
        if (failUnlinks > 0 && std::strstr(path, "/.toviconvert-")) {
            --failUnlinks;
            errno = EBUSY;
            return -1;
        }
    }
    return real<int (*)(const char *)>("unlink")(path);
}

using namespace tovi;

namespace {

// Whether the file or folder at `path`, and the folder holding it, were
// flushed since the last clear().
bool wasSynced(const QString &path)
{
    // Only `path` itself is looked up, so a caller that also cares about the folder asks for it
    // separately. A path that does not exist counts as not flushed.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const std::lock_guard lock(mutex);
    return synced.count({st.st_dev, st.st_ino}) > 0;
}

void clear()
{
    const std::lock_guard lock(mutex);
    synced.clear();
}

// False when the program does not start, runs longer than 60 seconds or ends with a nonzero code.
bool tool(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    return test::start(process, program, arguments) && process.waitForFinished(60000) && process.exitCode() == 0;
}

} // namespace

TEST(Durability, PublishedFilesAndTheirFoldersAreFlushed)
{
    test::TempDir dir;
    const QString folder = dir.file("box");
    QDir().mkpath(folder);
    const QString text = dir.write("box/notes.txt", "line one\nline two\n");
    QDir().mkpath(dir.file("content/inner"));
    dir.write("content/inner/a.txt", "a");
    // zip runs inside "content", so the entries are stored under inner/ and not under a full path.
    ASSERT_TRUE(tool("zip", {"-qr", folder + "/inner.zip", "inner"}, dir.file("content")));
    ASSERT_TRUE(tool("sh", {"-c", "gzip -c '" + text + "' > notes.txt.gz"}, folder));

    // The lambdas put off the work until the loop calls them, after clear(). Each returns the path
    // it published, and each writes into `folder`, so one folder check serves them all.
    const std::vector<std::pair<const char *, std::function<QString()>>> writers{
        {"writeNew", [&] { return OutputFile::writeNew(folder + "/new.txt", "txt", "bytes"); }},
        {"zip", [&] { return ArchiveConversion::zip({text}, {}, {}); }},
        {"tar.gz", [&] { return ArchiveConversion::tar({text}, true, {}, {}); }},
        {"extract folder", [&] { return ArchiveConversion::extract(folder + "/inner.zip", {}, {}); }},
        {"extract gz", [&] { return ArchiveConversion::extract(folder + "/notes.txt.gz", {}, {}); }},
        {"pdf", [&] { return PlainTextPDF::write("some text", folder + "/notes.pdf", {}); }},
    };
    for (const auto &[name, write] : writers) {
        SCOPED_TRACE(name);
        // All writers share the folder, so without this a flush made by an earlier writer would
        // let a later one pass.
        clear();
        const QString published = write();
        EXPECT_TRUE(wasSynced(published)) << published.toStdString();
        // Flushing a file does not make its new name durable. That name is an entry in the folder,
        // which needs a flush of its own.
        EXPECT_TRUE(wasSynced(folder));
    }
}

TEST(Durability, HiddenPartialGoesWhenItsNameCouldNotBeRemovedAtOnce)
{
    test::TempDir dir;
    {
        const std::lock_guard lock(mutex);
        failRenames = 1; // a file system without exclusive renames: link + unlink
        failUnlinks = 2;
    }
    {
        // The partial is destroyed at the end of this block, while the counters are still in
        // force. With the first two attempts to unlink the hidden name failing, publish() or the
        // destructor has to get rid of it by trying again.
        OutputFile::Partial partial(dir.file("out.txt"), "txt");
        partial.write("content");
        EXPECT_EQ(partial.publish(), dir.file("out.txt"));
    }
    {
        // Failures that were not used up would otherwise hit later tests in the same process.
        const std::lock_guard lock(mutex);
        failRenames = 0;
        failUnlinks = 0;
    }
    EXPECT_EQ(dir.entries(), QStringList{"out.txt"});
}

// The other side of WritersWriteThroughTheDescriptorTheyCreated; not run on its own.
TEST(DurabilityChild, DISABLED_WriteWithReadOnlyUmask)
{
    ::umask(0222);
    // The parent test passes the folder in the environment, as the command line is taken up by the
    // test options.
    const QString folder = qEnvironmentVariable("TOVI_CHILD_FOLDER");
    // Under umask 0222 a file created with mode 0666 ends up as 0444. The descriptor from its
    // creation can still write, but a second open for writing would be refused to anyone but root.
    const std::vector<std::pair<const char *, std::function<QString()>>> writers{
        {"writeNew", [&] { return OutputFile::writeNew(folder + "/new.txt", "txt", "bytes"); }},
        {"pdf", [&] { return PlainTextPDF::write("some text", folder + "/notes.pdf", {}); }},
        {"gz", [&] { return ArchiveConversion::extract(folder + "/notes.txt.gz", {}, {}); }},
    };
    // Errors are caught for each writer, so one that fails still lets the others report.
    for (const auto &[name, write] : writers) {
        QString result;
        try {
            result = QFile(write()).exists() ? "ok" : "missing";
        } catch (const Error &error) {
            result = "error: " + error.description();
        }
        // The @@ mark sets these lines apart from what the test framework prints to the same
        // stream.
        std::printf("@@%s:%s\n", name, result.toUtf8().constData());
    }
}

// A umask that makes new files read-only: the writers still write, through
// the descriptor that created the file, never by opening its path again.
TEST(Durability, WritersWriteThroughTheDescriptorTheyCreated)
{
    // Root passes permission checks, so reopening a read-only file would go unnoticed. The child
    // has to run as another user, and only root can switch to one.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the code as uid 65534";
    test::TempDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    // The program runs from a copy with mode 0755 in an open folder, so uid 65534 can reach it
    // even where the build folder is closed to that user.
    const QString binary = dir.file("test-binary");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), binary));
    ::chmod(QFile::encodeName(binary).constData(), 0755);
    const QString folder = dir.file("box");
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    dir.write("notes.txt", "text\n");
    ASSERT_TRUE(tool("sh", {"-c", "gzip -c notes.txt > box/notes.txt.gz"}, dir.path()));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOVI_CHILD_FOLDER", folder);
    environment.insert("HOME", dir.path());
    child.setProcessEnvironment(environment);
    // Clearing the groups drops the supplementary groups of root. The child test is disabled by
    // its name, so it needs the extra option, and the filter keeps the other tests from running in
    // the child.
    child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", binary,
                            "--gtest_also_run_disabled_tests", "--gtest_filter=DurabilityChild.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    QStringList lines;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("@@"))
            lines.append(QString::fromUtf8(line.mid(2)));
    }
    // The whole list is compared in order, so a child that crashed or stopped halfway fails here
    // through its missing lines.
    EXPECT_EQ(lines, QStringList({"writeNew:ok", "pdf:ok", "gz:ok"})) << child.readAllStandardError().toStdString();
}
