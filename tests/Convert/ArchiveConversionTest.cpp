/*
 * Packs and unpacks real files through ArchiveConversion and checks the results with independent
 * programs such as bsdtar, unzip, gzip and GNU tar, so that a mistake shared by the packer and the
 * extractor still shows. Most tests build a tree in a temporary folder, run one operation, then
 * compare names, contents and the folder listing, which also reveals leftovers of a failed or
 * cancelled run. Archives that no ordinary tool would write are put together byte by byte by the
 * tar helpers or with libzip. Permission tests start a copy of this binary as another user and
 * read its answer from marked output. The tool setup, PATH and the umask are shared by the whole
 * process, so a test that changes one puts it back.
 */
#include "Convert/ArchiveConversion.h"

#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/ProcessRunner.h"
#include "support/Installed.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <dirent.h>
#include <fcntl.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace tovi;
using tovi::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Creates missing parent folders and replaces an existing file. It returns the path so that a call
// can stand where the path is needed. A failed open is recorded as a test failure but does not
// stop the caller.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(bytes);
    return path;
}

// A file that cannot be opened gives a marker instead of empty bytes, so a missing result cannot
// pass for an empty file in a comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The target is stored exactly as given, relative or absolute, and need not exist. ASSERT_EQ
// leaves this helper and not the calling test, so the caller goes on after a failure.
void makeLink(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// A status of -1 means that the program did not start or did not end normally; otherwise it is the
// exit code.
struct ToolResult
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Arguments go to the program as a list without a shell, so spaces, quotes and line breaks in
// paths need no escaping. Calls that need a redirection run sh themselves. An empty working
// directory leaves the child in the test's own one.
ToolResult run(const QString &program, const QStringList &arguments, const QString &workingDirectory = {})
{
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    if (!test::start(process, program, arguments))
        return {-1, {}, {}};
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QStringList lines(const QByteArray &bytes)
{
    QStringList result;
    for (const QByteArray &line : bytes.split('\n')) {
        // Output normally ends with a line break, which split() turns into an empty last piece.
        // Dropping empty pieces keeps that from counting as a name.
        if (!line.isEmpty())
            result.append(QString::fromUtf8(line));
    }
    return result;
}

// Member names as bsdtar lists them (zip, tar, tar.gz alike), sorted.
QStringList members(const QString &archive)
{
    const ToolResult listing = run(QStringLiteral("bsdtar"), {QStringLiteral("-tf"), archive});
    EXPECT_EQ(listing.status, 0) << listing.err.constData();
    QStringList names = lines(listing.out);
    for (QString &name : names) {
        // Archives list folders with a slash at the end. Without it, folder names compare equal to
        // plain relative paths.
        if (name.endsWith(u'/'))
            name.chop(1);
    }
    // Sorting has to come after the slash is cut, since the slash changes the order: "sub.txt"
    // sorts before "sub/", but "sub" sorts before "sub.txt".
    names.sort();
    return names;
}

// Names in a folder, hidden ones included, sorted.
QStringList entries(const QString &folder)
{
    // QDir::System brings in FIFOs and dangling links, which the listing would otherwise pass
    // over. A leftover of that kind would then go unnoticed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The text the user reads for whatever f throws (the queue's rewriting
// applied, as it is for extraction jobs).
template <typename F> QString failureText(F &&f, const QString &source)
{
    // Expects f to throw an Error. The error goes through FailureMessage::describe() as an
    // exception_ptr, and rethrowing what comes back is the way to reach its text. If nothing is
    // thrown the result is a marker that matches no real message, and an exception of another type
    // passes through to the test.
    try {
        f();
    } catch (const Error &) {
        try {
            std::rethrow_exception(FailureMessage::describe(std::current_exception(), source));
        } catch (const Error &error) {
            return error.description();
        }
    }
    return QStringLiteral("<no error>");
}

QString freeSpaceText()
{
    return QStringLiteral("There isn’t enough free space to save the result.");
}

// Replaces the archive tools' setup for one test.
class ScopedSetup
{
public:
    // The old setup is copied in the initializer list, before the body installs the new one. The
    // destructor puts it back on every way out of the scope, including the early return of a
    // failed ASSERT, so later tests in the same process see the original values.
    explicit ScopedSetup(const ArchiveConversion::Setup &setup)
        : m_saved(ArchiveConversion::setup())
    {
        ArchiveConversion::setSetup(setup);
    }
    ~ScopedSetup() { ArchiveConversion::setSetup(m_saved); }

private:
    ArchiveConversion::Setup m_saved;
};

// A tmpfs of the given size mounted on a new folder; unmounted at the end.
class Tmpfs
{
public:
    // Mounting needs a privilege that the test run may lack. A failure is kept in m_mounted and
    // not reported, so the test can ask mounted() and skip itself.
    Tmpfs(const QString &folder, const QByteArray &size)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + size + ",mode=0755";
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~Tmpfs()
    {
        // MNT_DETACH takes the mount out of the tree at once even if a file on it is still open.
        // The tests declare this object after their TempDir, so the volume is unmounted before the
        // folder that holds it is destroyed.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

// Counts the blocks open to unprivileged users, f_bavail, in units of f_frsize. A failed query
// gives -1, which also fails a check that the free space stayed above zero.
qint64 freeBytes(const QString &folder)
{
    struct statvfs fs;
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// ---- hand-made archives with entries no archiver would write

QByteArray tarHeader(const QByteArray &name, char type, qint64 size, const QByteArray &link = {},
                     const QByteArray &mode = "0000644", const QByteArray &owner = "0000000")
{
    // A tar header is one 512-byte block with fields at fixed offsets. Starting from zeros leaves
    // short fields ended by NUL and unused ones empty. put() copies without looking at the field's
    // width, so apart from the name, which is cut to 100 bytes, the caller must pass values that
    // fit.
    QByteArray header(512, '\0');
    const auto put = [&](int offset, const QByteArray &value) {
        std::copy(value.begin(), value.end(), header.begin() + offset);
    };
    put(0, name.left(100));
    put(100, mode);
    put(108, owner);
    put(116, owner);
    // Sizes are stored as octal text in eleven digits: 5 bytes become "00000000005" and 1000 bytes
    // become "00000001750".
    put(124, QByteArray::number(size, 8).rightJustified(11, '0'));
    put(136, "00000000000");
    // The checksum is defined over the header with its own field filled with eight spaces, so
    // these must be in place before the sum is taken.
    put(148, "        ");
    header[156] = type;
    put(157, link);
    // The literal is split because "\000" would read as a single octal escape. The length is given
    // since the text holds a NUL, at which a QByteArray built from the pointer alone would end.
    put(257, QByteArray("ustar\0"
                        "00",
                        8));
    // Bytes are added as unsigned values. Where char is signed, a name with a byte such as 0xe9
    // would otherwise lower the sum and readers would reject the header.
    unsigned sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    // Written last, over the eight spaces: six octal digits, a NUL and a space. A change to any
    // field after this point would make the checksum wrong.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    return header;
}

// One member of a hand-made tar. The type is the tar type flag: '0' a file, '1' a hard link, '2' a
// symbolic link, '3' a character device, '5' a folder, '6' a FIFO and 'x' a pax header. Mode and
// owner are octal text of seven digits, and the owner serves as both user and group.
struct TarEntry
{
    TarEntry(QByteArray name, char type, QByteArray data = {}, QByteArray link = {}, QByteArray mode = "0000644",
             QByteArray owner = "0000000")
        : name(std::move(name))
        , type(type)
        , data(std::move(data))
        , link(std::move(link))
        , mode(std::move(mode))
        , owner(std::move(owner))
    {}
    QByteArray name;
    char type;
    QByteArray data;
    QByteArray link;
    QByteArray mode;
    QByteArray owner;
};

// A pax extended header ('x') giving the next member these attributes.
TarEntry paxHeader(const QList<std::pair<QByteArray, QByteArray>> &attributes)
{
    QByteArray data;
    for (const auto &[key, value] : attributes) {
        const QByteArray body = ' ' + key + '=' + value + '\n';
        // A pax record starts with its own length in decimal, and that number counts its own
        // digits. The loop raises the guess until it agrees with itself. A body of 14 bytes starts
        // at 15, which would need 16, and settles at 16. A body of 98 bytes passes 99 and 100 and
        // settles at 101, as the number itself grows to three digits.
        qsizetype length = body.size() + 1;
        while (QByteArray::number(length).size() + body.size() != length)
            ++length;
        data += QByteArray::number(length) + body;
    }
    // The attributes apply to the member that follows, so this entry must come directly before the
    // one it describes. The name given here is not the one that gets extracted.
    return TarEntry("PaxHeader", 'x', data);
}

QString writeTar(const QString &path, const QList<TarEntry> &items)
{
    QByteArray bytes;
    for (const TarEntry &item : items) {
        // Links, devices, FIFOs and folders have no data blocks, so their size must be 0.
        // Otherwise a reader would skip over the next header as if it were content.
        const bool hasData = item.type == '0' || item.type == 'x';
        bytes += tarHeader(item.name, item.type, hasData ? item.data.size() : 0, item.link, item.mode, item.owner);
        if (hasData) {
            bytes += item.data;
            // Data is filled up to a full 512-byte block: 4 bytes get 508 zeros. The outer
            // remainder turns the 512 that an exact multiple would give into 0, so no stray zero
            // block appears between members.
            bytes += QByteArray((512 - item.data.size() % 512) % 512, '\0');
        }
    }
    // Two blocks of zeros mark the end of a tar archive.
    bytes += QByteArray(1024, '\0');
    return writeFile(path, bytes);
}

// Writes names as given, "../" included, and marks them as UTF-8. Unlike writeFile() it does not
// create the parent folder, which must exist. An archive already at the path is replaced.
QString writeZip(const QString &path, const QList<std::pair<QByteArray, QByteArray>> &items)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto &[name, data] : items) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it when the archive
        // is closed, so the items have to stay alive and unchanged until zip_close() returns.
        zip_source_t *source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        EXPECT_GE(zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    return path;
}

// ---- running the code as another user

// Runs one archive operation in a copy of this test binary as uid 65534 and
// returns what it printed: "saved:<path>" or "error:<text the user reads>".
QString runAsNobody(const QString &operation, const QString &path, const QString &scratch)
{
    // The other user may have no access to the build folder, so the binary is copied to where it
    // can be reached. Later calls with the same scratch folder use that copy again.
    const QString binary = scratch + QStringLiteral("/test-binary");
    if (!QFileInfo::exists(binary)) {
        QFile::copy(QCoreApplication::applicationFilePath(), binary);
        ::chmod(QFile::encodeName(binary).constData(), 0755);
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The environment carries the request, because the child is an ordinary gtest run whose
    // command line is taken up by the test filter.
    environment.insert(QStringLiteral("TOVI_CHILD_OPERATION"), operation);
    environment.insert(QStringLiteral("TOVI_CHILD_PATH"), path);
    environment.insert(QStringLiteral("HOME"), scratch);
    process.setProcessEnvironment(environment);
    // The group and the supplementary groups are dropped together with the user; rights left over
    // from root's groups could hide a missing permission. The child test is disabled, so it needs
    // the filter and the flag for disabled tests to run.
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                   binary, QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=ArchiveConversionChild.DISABLED_Run")});
    process.waitForFinished(120000);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    // gtest prints its own lines to the same output, so the answer is cut out from between two
    // "@@" marks. For "@@saved:x@@" the marks are at 0 and 9, and the 7 characters from 2 on are
    // "saved:x". If a mark is missing, the child's error output is returned and fails the
    // comparison with something readable.
    const qsizetype start = output.indexOf(QStringLiteral("@@"));
    const qsizetype end = output.indexOf(QStringLiteral("@@"), start + 2);
    if (start < 0 || end < 0)
        return QStringLiteral("<child did not run: ") + QString::fromUtf8(process.readAllStandardError()) + u'>';
    return output.mid(start + 2, end - start - 2);
}

// A folder that uid 65534 can enter and read but not write.
struct SharedScratch
{
    // The mode is changed on this folder alone; what a test creates below it needs its own chmod
    // where the other user's access matters.
    TempDir temp;
    SharedScratch() { ::chmod(QFile::encodeName(temp.path()).constData(), 0755); }
    QString path() const { return temp.path(); }
};

} // namespace

// The other side of runAsNobody(); not run on its own.
TEST(ArchiveConversionChild, DISABLED_Run)
{
    // Both values come from runAsNobody(). An operation other than zip, tar or tgz is taken as an
    // extraction.
    const QString operation = qEnvironmentVariable("TOVI_CHILD_OPERATION");
    const QString path = qEnvironmentVariable("TOVI_CHILD_PATH");
    QString result;
    try {
        if (operation == QLatin1String("zip"))
            result = QStringLiteral("saved:") + ArchiveConversion::zip({path}, {}, {});
        else if (operation == QLatin1String("tar"))
            result = QStringLiteral("saved:") + ArchiveConversion::tar({path}, false, {}, {});
        else if (operation == QLatin1String("tgz"))
            result = QStringLiteral("saved:") + ArchiveConversion::tar({path}, true, {}, {});
        else
            result = QStringLiteral("saved:") + ArchiveConversion::extract(path, {}, {});
    } catch (const Error &) {
        // The text is made here, in the process that lacks the permission, because describing the
        // error may need to look at the file as that user. The parent gets the finished sentence.
        try {
            std::rethrow_exception(FailureMessage::describe(std::current_exception(), path));
        } catch (const Error &error) {
            result = QStringLiteral("error:") + error.description();
        }
    }
    // Success and failure both end in this one line, so the parent can tell a reported error from
    // a child that broke down before it had an answer.
    std::printf("@@%s@@\n", result.toUtf8().constData());
}

// ---------------------------------------------------------------- zip

TEST(ArchiveZip, OneFileKeepsItsFullNameAndContent)
{
    TempDir temp;
    const QString source = writeFile(temp.file(QStringLiteral("report.pdf")), "%PDF-1.4 hello");
    const QString archive = ArchiveConversion::zip({source}, {}, {});
    EXPECT_EQ(archive, temp.file(QStringLiteral("report.pdf.zip")));
    EXPECT_EQ(members(archive), QStringList{QStringLiteral("report.pdf")});
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QStringLiteral("report.pdf")}).out,
              "%PDF-1.4 hello");
    // The full listing shows that the source stayed in place and that no temporary file remains
    // beside the archive.
    EXPECT_EQ(entries(temp.path()), (QStringList{QStringLiteral("report.pdf"), QStringLiteral("report.pdf.zip")}));
}

TEST(ArchiveZip, FolderWalkLeavesOutMetadataAndStoresLinksAsLinks)
{
    // The tree mixes Finder metadata, which must be left out, with an ordinary hidden folder,
    // which must stay. The rule therefore cannot be "skip names that start with a dot". The link
    // leads to a folder outside the tree; if it were followed, secret.txt would turn up in the
    // member list.
    TempDir temp;
    const QString folder = temp.file(QStringLiteral("Photos"));
    writeFile(folder + QStringLiteral("/a.jpg"), "a");
    writeFile(folder + QStringLiteral("/sub/b.jpg"), "b");
    writeFile(folder + QStringLiteral("/.DS_Store"), "x");
    writeFile(folder + QStringLiteral("/._a.jpg"), "x");
    writeFile(folder + QStringLiteral("/__MACOSX/inner.txt"), "x");
    writeFile(folder + QStringLiteral("/.git/HEAD"), "ref");
    writeFile(temp.file(QStringLiteral("elsewhere/secret.txt")), "s");
    makeLink(temp.file(QStringLiteral("elsewhere")), folder + QStringLiteral("/link"));

    std::vector<double> fractions;
    const QString archive = ArchiveConversion::zip({folder}, [&](double f) { fractions.push_back(f); }, {});
    EXPECT_EQ(archive, temp.file(QStringLiteral("Photos.zip")));
    EXPECT_EQ(members(archive),
              (QStringList{QStringLiteral("Photos"), QStringLiteral("Photos/.git"), QStringLiteral("Photos/.git/HEAD"),
                           QStringLiteral("Photos/a.jpg"), QStringLiteral("Photos/link"), QStringLiteral("Photos/sub"),
                           QStringLiteral("Photos/sub/b.jpg")}));
    // The plain listing shows a link and a file alike. The verbose one prints " -> " after a
    // link's name.
    const ToolResult verbose = run(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), archive});
    EXPECT_TRUE(verbose.out.contains("Photos/link -> ")) << verbose.out.constData();

    ASSERT_FALSE(fractions.empty());
    // Progress must not go backwards and must end at exactly 1.0. Equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST(ArchiveZip, SeveralItemsFromTwoFoldersGoInArchiveAtTopLevel)
{
    // The archive lands in the folder of the first item. Each item is stored under its bare name
    // whichever folder it came from, and a link given directly as an item is stored as a link too.
    // The second folder must not change.
    TempDir temp;
    const QString a = writeFile(temp.file(QStringLiteral("one/a.txt")), "a");
    const QString b = writeFile(temp.file(QStringLiteral("two/b.txt")), "b");
    const QString c = writeFile(temp.file(QStringLiteral("one/c.txt")), "c");
    const QString link = temp.file(QStringLiteral("two/link"));
    makeLink(temp.file(QStringLiteral("one")), link);
    const QString archive = ArchiveConversion::zip({a, b, c, link}, {}, {});
    EXPECT_EQ(archive, temp.file(QStringLiteral("one/Archive.zip")));
    EXPECT_EQ(members(archive), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                                             QStringLiteral("link")}));
    EXPECT_EQ(entries(temp.file(QStringLiteral("two"))),
              (QStringList{QStringLiteral("b.txt"), QStringLiteral("link")}));
}

TEST(ArchiveZip, EntryGroupsFollowRequestOrder)
{
    TempDir temp;
    const QString a = writeFile(temp.file(QStringLiteral("one/a.txt")), "a");
    const QString b = writeFile(temp.file(QStringLiteral("two/b.txt")), "b");
    const QString folder = temp.file(QStringLiteral("one/dir"));
    writeFile(folder + QStringLiteral("/z.txt"), "z");
    writeFile(folder + QStringLiteral("/inner/y.txt"), "y");
    // Items are grouped by their parent folder in the order the folders first appear, so "dir"
    // joins "a.txt" in the group of "one" although "b.txt" was requested between them. Paths are
    // relative to the group's directory, and a folder comes before its contents.
    const auto groups = ArchiveConversion::archiveEntries({a, b, folder});
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].directory, temp.file(QStringLiteral("one")));
    EXPECT_EQ(groups[0].paths, (QList<QByteArray>{"a.txt", "dir", "dir/inner", "dir/inner/y.txt", "dir/z.txt"}));
    EXPECT_EQ(groups[1].directory, temp.file(QStringLiteral("two")));
    EXPECT_EQ(groups[1].paths, QList<QByteArray>{"b.txt"});
}

TEST(ArchiveZip, NamesThatClashFailBeforeAnythingIsWritten)
{
    TempDir temp;
    const QString one = writeFile(temp.file(QStringLiteral("x/notes")), "1");
    const QString two = writeFile(temp.file(QStringLiteral("y/notes")), "2");
    const QString upper = writeFile(temp.file(QStringLiteral("y/Notes")), "3");
    // The two names look the same, but one holds a single letter é and the other an e followed by
    // a combining accent. Their bytes differ, and still they count as the same name for a zip.
    const QString composed = writeFile(temp.file(QStringLiteral("x/caf\u00e9")), "4");
    const QString decomposed = writeFile(temp.file(QStringLiteral("y/cafe\u0301")), "5");

    // The message names the later item of the pair, which is why the second row expects the
    // decomposed spelling.
    for (const auto &[items, name] : {std::pair{QStringList{one, two}, QStringLiteral("notes")},
                                      std::pair{QStringList{composed, decomposed}, QStringLiteral("cafe\u0301")}}) {
        try {
            ArchiveConversion::zip(items, {}, {});
            ADD_FAILURE() << "no error";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(),
                      QStringLiteral("Two of the items are named “%1”, so they can’t go in one archive. Rename one and "
                                     "try again.")
                          .arg(name));
        }
    }
    // Checked after both failures: no archive, not even a partial one, was left in the first
    // item's folder, where it would have been saved.
    EXPECT_EQ(entries(temp.file(QStringLiteral("x"))),
              (QStringList{QStringLiteral("caf\u00e9"), QStringLiteral("notes")}));

    // Names that differ only in upper and lower case do not clash, and both go into the archive.
    const QString archive = ArchiveConversion::zip({one, upper}, {}, {});
    EXPECT_EQ(members(archive), (QStringList{QStringLiteral("Notes"), QStringLiteral("notes")}));
}

TEST(ArchiveZip, NamingHiddenLongAndTakenNames)
{
    TempDir temp;
    const QString env = writeFile(temp.file(QStringLiteral("hidden/.env")), "KEY=1");
    const QString archive = ArchiveConversion::zip({env}, {}, {});
    // The leading dot is dropped from the archive's own name, so that the result is not hidden,
    // while the member keeps it.
    EXPECT_EQ(archive, temp.file(QStringLiteral("hidden/env.zip")));
    EXPECT_EQ(members(archive), QStringList{QStringLiteral(".env")});

    const QString report = writeFile(temp.file(QStringLiteral("taken/report.pdf")), "new");
    writeFile(temp.file(QStringLiteral("taken/report.pdf.zip")), "old one");
    writeFile(temp.file(QStringLiteral("taken/report.pdf 2.zip")), "old two");
    // The number goes before ".zip" and after the rest of the name, and counting goes on past 2
    // until a name is free. Both earlier archives must keep their contents.
    EXPECT_EQ(ArchiveConversion::zip({report}, {}, {}), temp.file(QStringLiteral("taken/report.pdf 3.zip")));
    EXPECT_EQ(readFile(temp.file(QStringLiteral("taken/report.pdf.zip"))), "old one");
    EXPECT_EQ(readFile(temp.file(QStringLiteral("taken/report.pdf 2.zip"))), "old two");

    // 112 two-byte letters: 224 bytes, two more than fit before ".zip".
    const QString longName = QString(112, QChar(0x00e9));
    const QString longFile = writeFile(temp.file(QStringLiteral("long/") + longName), "x");
    const QString cut = ArchiveConversion::zip({longFile}, {}, {});
    // The limit of 226 bytes leaves 222 for the stem, which is 111 letters of two bytes. Counting
    // characters instead of bytes would let all 112 through.
    EXPECT_EQ(QFileInfo(cut).fileName(), QString(111, QChar(0x00e9)) + QStringLiteral(".zip"));
    EXPECT_LE(QFileInfo(cut).fileName().toUtf8().size(), 226);
}

TEST(ArchiveZip, EmptyListAndMissingItem)
{
    try {
        ArchiveConversion::zip({}, {}, {});
        ADD_FAILURE() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Nothing to compress."));
    }

    TempDir temp;
    const QString present = writeFile(temp.file(QStringLiteral("here.txt")), "x");
    const QString missing = temp.file(QStringLiteral("gone.txt"));
    // The source passed for the description is the item that exists, yet the message must name the
    // one that is missing. The good item comes first, so packing could already have begun; the
    // listing afterwards shows that nothing was kept.
    EXPECT_EQ(failureText(
                  [&] {
                      ArchiveConversion::zip({present, missing}, {}, {});
                  },
                  present),
              QStringLiteral("“gone.txt” couldn’t be read."));
    EXPECT_EQ(entries(temp.path()), QStringList{QStringLiteral("here.txt")});
}

TEST(ArchiveZip, NamesWithLineBreaksArePackedAsTheyAre)
{
    // Nothing reads a list of names one a line any more: such names need no refusal.
    TempDir temp;
    const QString folder = temp.file(QStringLiteral("box/Folder"));
    writeFile(folder + QStringLiteral("/bad\nname.txt"), "lf");
    writeFile(folder + QStringLiteral("/trail\r"), "cr");
    const QString archive = ArchiveConversion::zip({folder}, {}, {});
    EXPECT_EQ(archive, temp.file(QStringLiteral("box/Folder.zip")));
    const QString back = temp.file(QStringLiteral("back"));
    QDir().mkpath(back);
    // Unpacked with bsdtar and compared by content, since a listing printed one name per line
    // could not show where such a name ends.
    ASSERT_EQ(run(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), back}).status, 0);
    EXPECT_EQ(readFile(back + QStringLiteral("/Folder/bad\nname.txt")), "lf");
    EXPECT_EQ(readFile(back + QStringLiteral("/Folder/trail\r")), "cr");
}

// ---------------------------------------------------------------- tar

TEST(ArchiveTar, FolderRoundTripsWithAndWithoutGzip)
{
    TempDir temp;
    const QString folder = temp.file(QStringLiteral("Photos"));
    writeFile(folder + QStringLiteral("/a.jpg"), "a");
    writeFile(folder + QStringLiteral("/deep/b.jpg"), "b");
    writeFile(folder + QStringLiteral("/deep/.DS_Store"), "x");
    writeFile(folder + QStringLiteral("/deep/._b.jpg"), "x");
    writeFile(folder + QStringLiteral("/__MACOSX/c"), "x");
    // The link's target is relative, and the verbose listing further down expects the same text,
    // neither resolved nor made absolute.
    makeLink(QStringLiteral("a.jpg"), folder + QStringLiteral("/link"));
    const QStringList expected{QStringLiteral("Photos"), QStringLiteral("Photos/a.jpg"), QStringLiteral("Photos/deep"),
                               QStringLiteral("Photos/deep/b.jpg"), QStringLiteral("Photos/link")};

    std::vector<double> fractions;
    const QString tarPath = ArchiveConversion::tar({folder}, false, [&](double f) { fractions.push_back(f); }, {});
    EXPECT_EQ(tarPath, temp.file(QStringLiteral("Photos.tar")));
    EXPECT_EQ(members(tarPath), expected);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    const QString tgz = ArchiveConversion::tar({folder}, true, {}, {});
    EXPECT_EQ(tgz, temp.file(QStringLiteral("Photos.tar.gz")));
    // These two bytes open every gzip stream, so this proves the compression itself and not just
    // the file's extension.
    EXPECT_EQ(readFile(tgz).left(2), QByteArray("\x1f\x8b"));
    EXPECT_EQ(members(tgz), expected);
    const ToolResult verbose = run(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), tgz});
    EXPECT_TRUE(verbose.out.contains("Photos/link -> a.jpg")) << verbose.out.constData();

    // Extracting it again gives the same tree.
    const QString back = temp.file(QStringLiteral("back"));
    QDir().mkpath(back);
    ASSERT_EQ(run(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), tgz, QStringLiteral("-C"), back}).status, 0);
    EXPECT_EQ(readFile(back + QStringLiteral("/Photos/deep/b.jpg")), "b");
}

TEST(ArchiveTar, NamesAndMembers)
{
    TempDir temp;
    const QString a = writeFile(temp.file(QStringLiteral("one/a.txt")), "a");
    // On a tar command line "-n.txt" would be read as an option, and bsdtar takes "@list" as an
    // archive to include. Here both have to be stored as plain file names.
    const QString dash = writeFile(temp.file(QStringLiteral("one/-n.txt")), "n");
    const QString at = writeFile(temp.file(QStringLiteral("one/@list")), "l");
    const QString other = writeFile(temp.file(QStringLiteral("two/a.txt")), "other");

    EXPECT_EQ(ArchiveConversion::tar({a}, true, {}, {}), temp.file(QStringLiteral("one/a.txt.tar.gz")));

    const QString several = ArchiveConversion::tar({a, dash, at, other}, false, {}, {});
    EXPECT_EQ(several, temp.file(QStringLiteral("one/Archive.tar")));
    // A tar holds a second "a.txt" from another folder where a zip would refuse it: items outside
    // the first item's folder are stored under their full path. mid(1) drops the leading slash,
    // which members do not carry.
    const QString otherMember = temp.file(QStringLiteral("two/a.txt")).mid(1);
    QStringList expected{QStringLiteral("-n.txt"), QStringLiteral("@list"), QStringLiteral("a.txt"), otherMember};
    expected.sort();
    QStringList listed = members(several);
    for (QString &name : listed) {
        if (name.startsWith(QLatin1String("./")))
            name.remove(0, 2);
    }
    listed.sort();
    EXPECT_EQ(listed, expected);
    // "Archive.tar" from the call before still exists, so this one is numbered.
    EXPECT_EQ(ArchiveConversion::tar({a, dash}, false, {}, {}), temp.file(QStringLiteral("one/Archive 2.tar")));

    try {
        ArchiveConversion::tar({}, true, {}, {});
        ADD_FAILURE() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Nothing to archive."));
    }

    // 230 ASCII letters: cut to 219 so that ".tar.gz" fits 226 bytes.
    const QString longFile = writeFile(temp.file(QStringLiteral("long/") + QString(230, u'x')), "x");
    // 219 letters and the 7 bytes of ".tar.gz" make 226. The whole double extension is kept and
    // the name is what gets cut.
    EXPECT_EQ(QFileInfo(ArchiveConversion::tar({longFile}, true, {}, {})).fileName(),
              QString(219, u'x') + QStringLiteral(".tar.gz"));
}

// ---------------------------------------------------------------- tools, cancellation

TEST(ArchiveTools, PackingAndExtractionNeedNoTool)
{
    // The gzip input is made while PATH still works. The results are checked after PATH is
    // restored, because members() has to find bsdtar.
    TempDir temp;
    const QString file = writeFile(temp.file(QStringLiteral("box/a.txt")), "a");
    const QString gz = temp.file(QStringLiteral("box/b.txt.gz"));
    ASSERT_EQ(
        run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gzip -c '%1' > '%2'").arg(file, gz)}).status,
        0);

    const QByteArray path = qgetenv("PATH");
    // With a PATH that leads nowhere, an operation that looked up a helper program by name would
    // fail here.
    qputenv("PATH", "/nowhere");
    const QString tarFile = ArchiveConversion::tar({file}, false, {}, {});
    const QString tgz = ArchiveConversion::tar({file}, true, {}, {});
    const QString zipFile = ArchiveConversion::zip({file}, {}, {});
    const QString fromZip = ArchiveConversion::extract(zipFile, {}, {});
    const QString fromGz = ArchiveConversion::extract(gz, {}, {});
    qputenv("PATH", path);

    EXPECT_EQ(members(tarFile), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(members(tgz), QStringList{QStringLiteral("a.txt")});
    // A lone file stays inside a folder named after the archive, while a bare .gz becomes the file
    // itself. That is why one path gets "/a.txt" added and the other does not.
    EXPECT_EQ(readFile(fromZip + QStringLiteral("/a.txt")), "a");
    EXPECT_EQ(readFile(fromGz), "a");
}

TEST(ArchiveTools, CancelledBeforeStartWritesNothing)
{
    TempDir temp;
    const QString file = writeFile(temp.file(QStringLiteral("box/a.txt")), "a");
    // The two archives hold junk. Expecting Cancelled and not the text for a damaged archive shows
    // that a stop is noticed before the content is judged.
    const QString gz = writeFile(temp.file(QStringLiteral("box/a.gz")), "x");
    const QString zipFile = writeFile(temp.file(QStringLiteral("box/a.zip")), "x");
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(ArchiveConversion::zip({file}, {}, stopped.get_token()), Cancelled);
    EXPECT_THROW(ArchiveConversion::tar({file}, false, {}, stopped.get_token()), Cancelled);
    EXPECT_THROW(ArchiveConversion::tar({file}, true, {}, stopped.get_token()), Cancelled);
    EXPECT_THROW(ArchiveConversion::extract(gz, {}, stopped.get_token()), Cancelled);
    EXPECT_THROW(ArchiveConversion::extract(zipFile, {}, stopped.get_token()), Cancelled);
    EXPECT_EQ(entries(temp.file(QStringLiteral("box"))),
              (QStringList{QStringLiteral("a.gz"), QStringLiteral("a.txt"), QStringLiteral("a.zip")}));
}

// ---------------------------------------------------------------- extraction

TEST(ArchiveExtract, FormatsAndRoutes)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    const QString content = box + QStringLiteral("/content");
    writeFile(content + QStringLiteral("/data/a.txt"), "alpha");
    writeFile(content + QStringLiteral("/data/sub/b.txt"), "beta");
    // Packs the same "data" folder in each format. The -C option makes the member names start at
    // "data/" instead of carrying the path of the test folder. The upper-case extension checks
    // that suffixes are matched without regard to case.
    const auto make = [&](const QString &name, const QStringList &options) {
        const QString path = box + u'/' + name;
        const ToolResult made = run(
            QStringLiteral("bsdtar"),
            options + QStringList{QStringLiteral("-cf"), path, QStringLiteral("-C"), content, QStringLiteral("data")});
        EXPECT_EQ(made.status, 0) << made.err.constData();
        return path;
    };
    QStringList archives{
        make(QStringLiteral("data.tar"), {}),
        make(QStringLiteral("data.TAR.GZ"), {QStringLiteral("-z")}),
        make(QStringLiteral("data.tgz"), {QStringLiteral("-z")}),
        make(QStringLiteral("data.tar.bz2"), {QStringLiteral("-j")}),
        make(QStringLiteral("data.tar.xz"), {QStringLiteral("-J")}),
        make(QStringLiteral("data.zip"), {QStringLiteral("--format"), QStringLiteral("zip")}),
        make(QStringLiteral("data.7z"), {QStringLiteral("--format"), QStringLiteral("7zip")}),
    };
    const QString zipped = box + QStringLiteral("/info-zip.zip");
    ASSERT_EQ(run(QStringLiteral("zip"), {QStringLiteral("-qr"), zipped, QStringLiteral("data")}, content).status, 0);
    archives.append(zipped);

    // The sources are removed first, so what is read back can only have come from an archive.
    QDir(content).removeRecursively();
    for (const QString &archive : archives) {
        SCOPED_TRACE(archive.toStdString());
        const QString result = ArchiveConversion::extract(archive, {}, {});
        // The lone top-level folder moves out under its own name.
        EXPECT_EQ(QFileInfo(result).fileName().section(u' ', 0, 0), QStringLiteral("data"));
        EXPECT_EQ(readFile(result + QStringLiteral("/a.txt")), "alpha");
        EXPECT_EQ(readFile(result + QStringLiteral("/sub/b.txt")), "beta");
        EXPECT_TRUE(QDir(result).removeRecursively());
        // Names starting with ".ToviConvert-" are the staging folders; none may remain once a
        // result has been moved out.
        for (const QString &name : entries(box))
            EXPECT_FALSE(name.startsWith(QLatin1String(".ToviConvert-"))) << qPrintable(name);
    }

    // A bare .gz becomes the file inside; a taken name is numbered.
    const QString notes = writeFile(box + QStringLiteral("/notes.txt"), "line one\n");
    ASSERT_EQ(run(QStringLiteral("gzip"), {QStringLiteral("-k"), notes}).status, 0);
    // "notes.txt" is still there because gzip ran with -k. For this unpacked file the number goes
    // after the whole name, not before ".txt".
    EXPECT_EQ(ArchiveConversion::extract(notes + QStringLiteral(".gz"), {}, {}), box + QStringLiteral("/notes.txt 2"));
    EXPECT_EQ(readFile(box + QStringLiteral("/notes.txt 2")), "line one\n");
    // The .gz is renamed, so the new name shows that the result is named after the archive file
    // and that an upper-case extension is removed too.
    QFile::rename(notes + QStringLiteral(".gz"), box + QStringLiteral("/DATA.GZ"));
    EXPECT_EQ(ArchiveConversion::extract(box + QStringLiteral("/DATA.GZ"), {}, {}), box + QStringLiteral("/DATA"));
    EXPECT_EQ(readFile(box + QStringLiteral("/DATA")), "line one\n");
}

TEST(ArchiveExtract, PlacementRules)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    const QString work = temp.file(QStringLiteral("work"));
    // Builds "<box>/<name>" from the files given (relative paths; a trailing
    // "/" makes an empty folder).
    const auto zipOf = [&](const QString &name, const QStringList &paths) {
        // The work folder is emptied for every archive, so no file from the one before slips in.
        // Each file contains its own relative path, which lets a later check tell where it came
        // from.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        for (const QString &path : paths) {
            if (path.endsWith(u'/'))
                QDir().mkpath(work + u'/' + path);
            else
                writeFile(work + u'/' + path, path.toUtf8());
        }
        const QString archive = box + u'/' + name;
        QDir().mkpath(box);
        QStringList arguments{QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), archive};
        // bsdtar refuses to create an archive when it is given no names. An empty list read from
        // /dev/null gets round that and yields a valid archive without members.
        if (entries(work).isEmpty())
            arguments += QStringList{QStringLiteral("-T"), QStringLiteral("/dev/null")};
        else
            arguments += entries(work);
        const ToolResult made = run(QStringLiteral("bsdtar"), arguments, work);
        EXPECT_EQ(made.status, 0) << made.err.constData();
        return archive;
    };
    const auto extractName = [&](const QString &archive) {
        return QFileInfo(ArchiveConversion::extract(archive, {}, {})).fileName();
    };

    const QString photos = zipOf(QStringLiteral("photos.zip"), {QStringLiteral("photos/a.jpg")});
    EXPECT_EQ(extractName(photos), QStringLiteral("photos"));
    // The first result is still there, so the second extraction of the same archive gets a number
    // and leaves the first alone.
    EXPECT_EQ(extractName(photos), QStringLiteral("photos 2"));
    EXPECT_EQ(readFile(box + QStringLiteral("/photos 2/a.jpg")), "photos/a.jpg");

    const QString tool = zipOf(QStringLiteral("Tool.app.zip"), {QStringLiteral("Tool.app/Contents/Info.plist")});
    QDir().mkpath(box + QStringLiteral("/Tool.app"));
    // The number goes before ".app", so the folder stays an application bundle. In the next case
    // ".2024" is not treated as an extension and the number goes at the end.
    EXPECT_EQ(extractName(tool), QStringLiteral("Tool 2.app"));

    const QString build = zipOf(QStringLiteral("b.zip"), {QStringLiteral("build.2024/x")});
    QDir().mkpath(box + QStringLiteral("/build.2024"));
    EXPECT_EQ(extractName(build), QStringLiteral("build.2024 2"));

    // With more than one item at the top there is no single folder to move out, so a folder named
    // after the archive holds them.
    const QString pics = zipOf(QStringLiteral("pics.zip"), {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    EXPECT_EQ(extractName(pics), QStringLiteral("pics"));
    EXPECT_EQ(entries(box + QStringLiteral("/pics")), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    const QFileInfo picsInfo(box + QStringLiteral("/pics"));
    // Unpacking happens in a staging folder first. Its mode must not carry over to the result, or
    // other users could not read what was extracted.
    EXPECT_EQ(int(picsInfo.permissions() & QFile::ReadOther), int(QFile::ReadOther)) << "result keeps staging mode";

    const QString doc = zipOf(QStringLiteral("doc.zip"), {QStringLiteral("doc.pdf")});
    // The shortcut of moving the only item out applies to folders. A lone file stays in a folder
    // named after the archive.
    EXPECT_EQ(extractName(doc), QStringLiteral("doc"));
    EXPECT_EQ(entries(box + QStringLiteral("/doc")), QStringList{QStringLiteral("doc.pdf")});

    // Metadata at the top level is ignored when looking for a lone folder, so "x" still counts as
    // the only one. Inside "x" nothing is filtered: its .DS_Store is extracted.
    const QString mac = zipOf(QStringLiteral("mac.zip"), {QStringLiteral("__MACOSX/._x"), QStringLiteral(".DS_Store"),
                                                          QStringLiteral("x/file"), QStringLiteral("x/.DS_Store")});
    EXPECT_EQ(extractName(mac), QStringLiteral("x"));
    EXPECT_EQ(entries(box + QStringLiteral("/x")), (QStringList{QStringLiteral(".DS_Store"), QStringLiteral("file")}));

    const QString hidden = zipOf(QStringLiteral("conf.zip"), {QStringLiteral(".config/a")});
    // A lone folder whose name is hidden is not moved out by itself, since the user would then see
    // no result. It stays inside a visible folder named after the archive.
    EXPECT_EQ(extractName(hidden), QStringLiteral("conf"));
    EXPECT_EQ(entries(box + QStringLiteral("/conf")), QStringList{QStringLiteral(".config")});

    QDir(work).removeRecursively();
    QDir().mkpath(work + QStringLiteral("/target"));
    // The link points to a folder, but in the archive it is a link and its target is absent. It
    // must not be taken for the lone folder.
    makeLink(QStringLiteral("target"), work + QStringLiteral("/only-link"));
    const QString linkZip = box + QStringLiteral("/link.tar");
    ASSERT_EQ(run(QStringLiteral("bsdtar"), {QStringLiteral("-cf"), linkZip, QStringLiteral("only-link")}, work).status,
              0);
    EXPECT_EQ(extractName(linkZip), QStringLiteral("link"));
    EXPECT_TRUE(QFileInfo(box + QStringLiteral("/link/only-link")).isSymLink());

    const QString empty = zipOf(QStringLiteral("empty.zip"), {});
    // An archive without members is not an error; it gives an empty folder.
    EXPECT_EQ(extractName(empty), QStringLiteral("empty"));
    EXPECT_TRUE(entries(box + QStringLiteral("/empty")).isEmpty());

    const QString untitled = zipOf(QStringLiteral("u.zip"), {QStringLiteral("a"), QStringLiteral("b")});
    // The file is really a zip, so opening it shows that the format is found from the content and
    // not from the name. Nothing is left of this name once its suffixes are removed, hence
    // "Untitled".
    QFile::rename(untitled, box + QStringLiteral("/.tar.gz"));
    EXPECT_EQ(ArchiveConversion::archiveStem(QStringLiteral(".tar.gz")), QString());
    EXPECT_EQ(extractName(box + QStringLiteral("/.tar.gz")), QStringLiteral("Untitled"));

    for (const QString &name : entries(box))
        EXPECT_FALSE(name.startsWith(QLatin1String(".ToviConvert-"))) << qPrintable(name);
}

TEST(ArchiveExtract, ArchiveStems)
{
    // ".tar" is removed together with the compression suffix after it, whatever the case.
    // "notes.txt.gz" loses just ".gz" because ".txt" is part of the file's name, and a name
    // without a known suffix is returned unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"backup.tar.gz", "backup"},
        {"backup.TAR.bz2", "backup"},
        {"backup.tgz", "backup"},
        {"notes.txt.gz", "notes.txt"},
        {"photos.zip", "photos"},
        {"plain", "plain"},
        {".tar.gz", ""},
    };
    for (const auto &[name, stem] : cases)
        EXPECT_EQ(ArchiveConversion::archiveStem(QString::fromUtf8(name)), QString::fromUtf8(stem)) << name;
}

TEST(ArchiveExtract, DamagedOrMissingArchivesFailReadably)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    // The signature is that of a real zip and what follows is not, so the failure comes after the
    // format was recognised. The other two files do not look like archives from their first byte.
    const QString fakeZip =
        writeFile(box + QStringLiteral("/broken.zip"), QByteArray("PK\x03\x04", 4) + QByteArray(100, 'x'));
    const QString notZip = writeFile(box + QStringLiteral("/text.tar"), QByteArray(2000, 'y'));
    const QString fakeGz = writeFile(box + QStringLiteral("/broken.gz"), "not gzip at all");
    const QStringList before = entries(box);

    for (const QString &archive : {fakeZip, notZip, fakeGz}) {
        EXPECT_EQ(failureText([&] { ArchiveConversion::extract(archive, {}, {}); }, archive),
                  QStringLiteral("“%1” is damaged or isn’t an archive Tovi Convert can open.")
                      .arg(QFileInfo(archive).fileName()));
        // The listing must be the same after each failure: no staging folder, no empty result, and
        // the archive still in place.
        EXPECT_EQ(entries(box), before);
    }

    const QString missing = box + QStringLiteral("/gone.zip");
    // A missing file gets a different text from a damaged one, as the user has something else to
    // put right.
    EXPECT_EQ(failureText([&] { ArchiveConversion::extract(missing, {}, {}); }, missing),
              QStringLiteral("“gone.zip” couldn’t be read."));
    EXPECT_EQ(entries(box), before);
}

TEST(ArchiveExtract, NothingIsWrittenOutsideTheStagingFolder)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    const QString outside = temp.file(QStringLiteral("outside"));
    const QString target = writeFile(outside + QStringLiteral("/target.txt"), "keep");
    QDir().mkpath(box);

    // Each archive tries another way out of the folder: climbing with "..", writing through a link
    // made by an earlier member, replacing a link with a file, and hard links to a file outside,
    // directly or by way of a link. Order inside the archive matters, since the link has to exist
    // before the member that uses it.
    struct Case
    {
        const char *name;
        QString archive;
    };
    const Case cases[] = {
        {"dot-dot",
         writeTar(box + QStringLiteral("/dotdot.tar"), {{"ok.txt", '0', "ok"}, {"../escaped.txt", '0', "evil"}})},
        {"deep dot-dot", writeTar(box + QStringLiteral("/deep.tar"), {{"a/../../escaped.txt", '0', "evil"}})},
        {"through a link", writeTar(box + QStringLiteral("/link.tar"),
                                    {{"l", '2', {}, QFile::encodeName(outside)}, {"l/escaped.txt", '0', "evil"}})},
        {"link then overwrite",
         writeTar(box + QStringLiteral("/over.tar"), {{"t", '2', {}, QFile::encodeName(target)}, {"t", '0', "evil"}})},
        {"hard link out", writeTar(box + QStringLiteral("/hard.tar"), {{"h", '1', {}, QFile::encodeName(target)}})},
        {"hard link through a link",
         writeTar(box + QStringLiteral("/hard2.tar"),
                  {{"s", '2', {}, QFile::encodeName(outside)}, {"h", '1', {}, "s/target.txt"}})},
        {"zip dot-dot", writeZip(box + QStringLiteral("/dotdot.zip"), {{"../escaped.txt", "evil"}, {"ok", "ok"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both outcomes are accepted, a refusal with a text or a result inside the box. The checks
        // after the try block hold for either one.
        try {
            const QString result = ArchiveConversion::extract(c.archive, {}, {});
            // Where bsdtar turns an entry harmless instead of refusing it, the
            // result must still lie inside the box and hold no link to outside.
            EXPECT_TRUE(result.startsWith(box + u'/')) << qPrintable(result);
            QDir(result).removeRecursively();
            QFile::remove(result);
        } catch (const Error &error) {
            EXPECT_FALSE(error.description().isEmpty());
        }
        EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("escaped.txt"))));
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/escaped.txt")));
        EXPECT_EQ(readFile(target), "keep");
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        // A hard link to the outside file would leave its content alone but raise its link count
        // to 2. Writing through that link later would change the original, so the content check by
        // itself is not enough.
        EXPECT_EQ(st.st_nlink, 1u);
        for (const QString &name : entries(box))
            EXPECT_FALSE(name.startsWith(QLatin1String(".ToviConvert-"))) << qPrintable(name);
    }
    // Covers all the cases together: no file under any name was added to the outside folder.
    EXPECT_EQ(entries(outside), QStringList{QStringLiteral("target.txt")});

    // Absolute names are made relative and land inside.
    const QString absolute =
        writeTar(box + QStringLiteral("/abs.tar"), {{QFile::encodeName(outside) + "/abs.txt", '0', "evil"}});
    const QString result = ArchiveConversion::extract(absolute, {}, {});
    EXPECT_TRUE(result.startsWith(box + u'/'));
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/abs.txt")));
}

// ---------------------------------------------------------------- full disks and bombs

TEST(ArchiveDisk, BombStopsBeforeTheDiskFillsAndLeavesNothing)
{
    TempDir temp;
    const QString volume = temp.file(QStringLiteral("volume"));
    Tmpfs tmpfs(volume, "128m");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";

    // 160 MiB of zeros, a few hundred KiB packed.
    const QString work = temp.file(QStringLiteral("work"));
    QDir().mkpath(work);
    // truncate() sets the length without writing data, so the 160 MiB of zeros take up almost no
    // space on the disk that holds the work folder.
    ASSERT_EQ(::truncate(QFile::encodeName(writeFile(work + QStringLiteral("/big"), {})).constData(), 160 << 20), 0);
    const QString tgz = volume + QStringLiteral("/bomb.tar.gz");
    const QString zipBomb = volume + QStringLiteral("/bomb.zip");
    const QString gz = volume + QStringLiteral("/bomb.gz");
    ASSERT_EQ(run(QStringLiteral("bsdtar"),
                  {QStringLiteral("--format"), QStringLiteral("ustar"), QStringLiteral("--options"),
                   QStringLiteral("gzip:compression-level=1"), QStringLiteral("-czf"), tgz, QStringLiteral("big")},
                  work)
                  .status,
              0);
    ASSERT_EQ(run(QStringLiteral("zip"), {QStringLiteral("-q1"), zipBomb, QStringLiteral("big")}, work).status, 0);
    ASSERT_EQ(
        run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gzip -1c big > '%1'").arg(gz)}, work).status,
        0);
    const QStringList before = entries(volume);

    ArchiveConversion::Setup small = ArchiveConversion::setup();
    // The content is larger than the whole 128 MiB volume, so it cannot fit. The 48 MiB reserve
    // leaves room between the point where extraction should give up and a full disk, wide enough
    // for the watcher to see the difference.
    small.reserveBytes = 48 << 20;
    const ScopedSetup scoped(small);

    for (const QString &bomb : {tgz, zipBomb, gz}) {
        SCOPED_TRACE(bomb.toStdString());
        std::atomic<bool> done = false;
        std::atomic<qint64> lowest = freeBytes(volume);
        // Samples the free space about once a millisecond while the extraction runs. After the
        // start this thread alone writes `lowest`, so loading, comparing and storing in separate
        // steps loses nothing.
        std::jthread watcher([&] {
            while (!done) {
                lowest = std::min(lowest.load(), freeBytes(volume));
                std::this_thread::sleep_for(1ms);
            }
        });
        const QString text = failureText([&] { ArchiveConversion::extract(bomb, {}, {}); }, bomb);
        // The watcher loops until this flag is set, so it must come before join(), which would
        // otherwise wait forever. Joining before `lowest` is read makes sure the last sample is
        // in.
        done = true;
        watcher.join();
        EXPECT_EQ(text, freeSpaceText());
        // The error text alone would also appear if the disk had really filled up. This check
        // shows that extraction stopped earlier.
        EXPECT_GT(lowest.load(), 0) << "the volume filled up";
        EXPECT_EQ(entries(volume), before);
    }
}

TEST(ArchiveDisk, FullDiskWhileCreatingLeavesNothing)
{
    TempDir temp;
    const QString volume = temp.file(QStringLiteral("volume"));
    Tmpfs tmpfs(volume, "4m");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";

    QFile random(QStringLiteral("/dev/urandom"));
    ASSERT_TRUE(random.open(QIODevice::ReadOnly));
    // 3 MiB of random bytes on a 4 MiB volume leave less than 1 MiB. Random data does not
    // compress, so the zip and the gzip archive run out of space just as the plain tar does.
    const QString big = writeFile(volume + QStringLiteral("/big.bin"), random.read(3 << 20));
    const QStringList before = entries(volume);
    EXPECT_EQ(failureText([&] { ArchiveConversion::zip({big}, {}, {}); }, big), freeSpaceText());
    EXPECT_EQ(entries(volume), before);
    EXPECT_EQ(failureText([&] { ArchiveConversion::tar({big}, false, {}, {}); }, big), freeSpaceText());
    EXPECT_EQ(entries(volume), before);
    EXPECT_EQ(failureText([&] { ArchiveConversion::tar({big}, true, {}, {}); }, big), freeSpaceText());
    EXPECT_EQ(entries(volume), before);
}

// ---------------------------------------------------------------- permissions

TEST(ArchivePermissions, FolderWithoutWritePermission)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the code as uid 65534";
    SharedScratch scratch;
    const QString locked = scratch.path() + QStringLiteral("/locked");
    // Created by root with ordinary modes, so uid 65534 may read the files but not create anything
    // beside them. -j stores the zip member without its path.
    const QString file = writeFile(locked + QStringLiteral("/a.txt"), "a");
    const QString archive = locked + QStringLiteral("/a.zip");
    ASSERT_EQ(run(QStringLiteral("zip"), {QStringLiteral("-qj"), archive, file}).status, 0);
    const QString gz = locked + QStringLiteral("/b.txt.gz");
    ASSERT_EQ(
        run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gzip -c '%1' > '%2'").arg(file, gz)}).status,
        0);
    const QStringList before = entries(locked);

    // Packing and extracting give the same sentence. It names the folder that would receive the
    // result and not the file being worked on.
    const QString denied = QStringLiteral("error:You don’t have permission to save in “locked”.");
    EXPECT_EQ(runAsNobody(QStringLiteral("zip"), file, scratch.path()), denied);
    EXPECT_EQ(runAsNobody(QStringLiteral("tar"), file, scratch.path()), denied);
    EXPECT_EQ(runAsNobody(QStringLiteral("extract"), archive, scratch.path()), denied);
    EXPECT_EQ(runAsNobody(QStringLiteral("extract"), gz, scratch.path()), denied);
    EXPECT_EQ(entries(locked), before);

    // An archive nobody may read.
    const QString open = scratch.path() + QStringLiteral("/open");
    // This folder is open for writing to everyone, which leaves the archive's own mode 0600 as the
    // one possible reason for the failure.
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    const QString secret = open + QStringLiteral("/secret.zip");
    QFile::copy(archive, secret);
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    EXPECT_EQ(runAsNobody(QStringLiteral("extract"), secret, scratch.path()),
              QStringLiteral("error:“secret.zip” couldn’t be read."));
    EXPECT_EQ(entries(open), QStringList{QStringLiteral("secret.zip")});
}

// ---------------------------------------------------------------- names, members, texts

namespace {

// Every path below `root` (relative, as bytes) with its content, or "<dir>"
// and "-> target" for folders and links.
std::map<QByteArray, QByteArray> tree(const QString &root)
{
    // Works on raw bytes with opendir() and readdir(), because QDir cannot represent names that
    // are not UTF-8. The tree must hold no FIFO: any entry that is neither a folder nor a link is
    // opened for reading, and a FIFO would wait there for a writer.
    std::map<QByteArray, QByteArray> result;
    const QByteArray base = QFile::encodeName(root);
    std::function<void(const QByteArray &)> visit = [&](const QByteArray &relative) {
        const QByteArray folder = relative.isEmpty() ? base : base + '/' + relative;
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            return;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
            const QByteArray full = base + '/' + path;
            // lstat() describes a link itself. stat() would follow it, so links to folders would
            // be walked and could lead outside the tree or round in a circle.
            struct stat st;
            ::lstat(full.constData(), &st);
            if (S_ISDIR(st.st_mode)) {
                result[path] = "<dir>";
                visit(path);
            } else if (S_ISLNK(st.st_mode)) {
                char target[4096];
                // readlink() adds no NUL at the end, so the returned count decides the length. A
                // failure gives an empty target.
                const ssize_t n = ::readlink(full.constData(), target, sizeof target);
                result[path] = "-> " + QByteArray(target, n > 0 ? n : 0);
            } else {
                QFile file;
                const int fd = ::open(full.constData(), O_RDONLY | O_CLOEXEC);
                result[path] = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                                   ? file.readAll()
                                   : QByteArray("<unreadable>");
            }
        }
        ::closedir(dir);
    };
    visit({});
    return result;
}

// Removes a tree whose names may not be UTF-8 (QDir cannot name those).
void removeTree(const QString &path)
{
    // Errors are dropped on purpose: a path that does not exist is fine, as this just makes room
    // for the next round.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

// What extract() gives: the saved path, and the failure text of a partly
// saved result.
struct Extracted
{
    // An empty failure text means that the whole archive was extracted.
    QString saved;
    QString failure;
};

Extracted extractPartly(const QString &archive)
{
    // A partly saved result arrives as an exception that carries the path of what was saved. Any
    // other error passes on to the test. value(0) gives an empty path if the list is empty, so the
    // size check fails without a crash.
    try {
        return {ArchiveConversion::extract(archive, {}, {}), {}};
    } catch (const PartlySaved &partly) {
        EXPECT_EQ(partly.saved.size(), 1);
        return {partly.saved.value(0), partly.description()};
    }
}

QString damagedText(const QString &name)
{
    return QStringLiteral("“%1” is damaged or isn’t an archive Tovi Convert can open.").arg(name);
}

} // namespace

TEST(ArchiveNames, NamesComeBackByteExact)
{
    TempDir temp;
    const QString folder = temp.file(QStringLiteral("names"));
    // The same word composed and decomposed, and a lone decomposed name.
    writeFile(folder + QStringLiteral("/Caf\u00e9.txt"), "composed");
    writeFile(folder + QStringLiteral("/Cafe\u0301.txt"), "decomposed");
    writeFile(folder + QStringLiteral("/sub/Nai\u0308ve.txt"), "lone");
    // Bytes that are not UTF-8.
    {
        // QString cannot carry this name unchanged, so the file is created with raw bytes. 0xe9 is
        // é in Latin-1 and not valid UTF-8 at this place.
        const QByteArray latin = QFile::encodeName(folder) + "/caf\xe9.txt";
        const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "latin", 5), 5);
        ::close(fd);
    }
    const std::map<QByteArray, QByteArray> expected = tree(folder);
    // Four files and the folder "sub". Should the file system merge the composed and the
    // decomposed name, the count would be lower and the comparisons below would prove nothing.
    ASSERT_EQ(expected.size(), 5u);

    const QString out = temp.file(QStringLiteral("out"));
    QDir().mkpath(out);
    const auto check = [&](const QString &archive) {
        SCOPED_TRACE(QFileInfo(archive).fileName().toStdString());
        // The original "names" folder is still beside the archive. In a folder of its own the
        // result gets exactly that name and not "names 2".
        const QString moved = out + u'/' + QFileInfo(archive).fileName();
        ASSERT_TRUE(QFile::rename(archive, moved));
        const QString result = ArchiveConversion::extract(moved, {}, {});
        EXPECT_EQ(QFileInfo(result).fileName(), QStringLiteral("names"));
        EXPECT_EQ(tree(result), expected);
        removeTree(result);
    };
    check(ArchiveConversion::zip({folder}, {}, {}));
    check(ArchiveConversion::tar({folder}, false, {}, {}));
    check(ArchiveConversion::tar({folder}, true, {}, {}));

    // A zip that marks its names as UTF-8 (as most zip tools but Info-ZIP do).
    for (const bool composedFirst : {true, false}) {
        QList<std::pair<QByteArray, QByteArray>> members{{"names/Caf\xc3\xa9.txt", "composed"},
                                                         {"names/Cafe\xcc\x81.txt", "decomposed"},
                                                         {"names/sub/Nai\xcc\x88ve.txt", "lone"}};
        // Both orders are tried, so whichever spelling comes second must not overwrite the first
        // or be refused because of it.
        if (!composedFirst)
            std::swap(members[0], members[1]);
        const QString flagged = writeZip(temp.file(QStringLiteral("flagged.zip")), members);
        const QString result = ArchiveConversion::extract(flagged, {}, {});
        std::map<QByteArray, QByteArray> files = tree(result);
        files.erase("caf\xe9.txt");
        std::map<QByteArray, QByteArray> utf8 = expected;
        // This archive holds just the names that are valid UTF-8, so the Latin-1 file is taken out
        // of the expectation.
        utf8.erase("caf\xe9.txt");
        EXPECT_EQ(files, utf8);
        removeTree(result);
    }
    removeTree(folder);
}

TEST(ArchiveExtract, MembersThatCannotBeExtractedAreLeftOutAndNamed)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    const QString outside = temp.file(QStringLiteral("outside"));
    QDir().mkpath(outside);
    QByteArray deep;
    // Twenty folder names of 250 bytes with their slashes come to 5020 bytes. Each name is within
    // the usual limit of 255, but the whole path exceeds the 4096 that Linux accepts in one call.
    // It also cannot fit a header's 100-byte name field, hence the pax header.
    for (int i = 0; i < 20; ++i)
        deep += QByteArray(250, char('a' + i)) + '/';
    const QString mixed =
        writeTar(box + QStringLiteral("/mixed.tar"), {
                                                         {"good.txt", '0', "good"},
                                                         {"../escape.txt", '0', "evil"},
                                                         {"dev", '3'},
                                                         {"pipe", '6'},
                                                         // A pax name that is not UTF-8 keeps its bytes.
                                                         paxHeader({{"path", "bad-\xe4\xf6\xfc"}}),
                                                         {"placeholder", '0', "raw name"},
                                                         paxHeader({{"path", deep + "deep.txt"}}),
                                                         {"placeholder", '0', "too deep"},
                                                         {"l", '2', {}, QFile::encodeName(outside)},
                                                         {"l/through.txt", '0', "evil"},
                                                         {"after.txt", '0', "after"},
                                                     });
    const Extracted result = extractPartly(mixed);
    EXPECT_EQ(result.saved, box + QStringLiteral("/mixed"));
    // The link itself is extracted although it points outside; the member that would be written
    // through it is not. "after.txt" is last in the archive and shows that the extraction goes on
    // after each member left out.
    const std::map<QByteArray, QByteArray> expected{
        {"after.txt", "after"},
        {"bad-\xe4\xf6\xfc", "raw name"},
        {"good.txt", "good"},
        {"l", "-> " + QFile::encodeName(outside)},
    };
    EXPECT_EQ(tree(result.saved), expected);
    // Left out are the climbing path, the device, the FIFO, the path that is too deep and the
    // member behind the link: five in all. The text names the first three in archive order and
    // counts the other two.
    EXPECT_EQ(result.failure, QStringLiteral("5 items weren’t extracted from “mixed.tar”: “../escape.txt”, “dev”, "
                                             "“pipe” and 2 more."));
    EXPECT_TRUE(entries(outside).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("escape.txt"))));

    // One member: named with its reason.
    const QString slip = writeZip(box + QStringLiteral("/slip.zip"), {{"../escaped.txt", "evil"}, {"ok", "ok"}});
    const Extracted one = extractPartly(slip);
    EXPECT_EQ(one.failure, QStringLiteral("“../escaped.txt” wasn’t extracted from “slip.zip”: its path leads outside "
                                          "the extracted folder."));
    EXPECT_EQ(tree(one.saved), (std::map<QByteArray, QByteArray>{{"ok", "ok"}}));
    for (const QString &name : entries(box))
        EXPECT_FALSE(name.startsWith(QLatin1String(".ToviConvert-"))) << qPrintable(name);
}

TEST(ArchiveExtract, FailuresReadAsOurOwnTexts)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    const QString work = temp.file(QStringLiteral("work"));
    // The fixed seed gives the same bytes on every run. Noise hardly compresses, so it makes up
    // nearly the whole archive, and cutting the file in half is sure to cut through its data.
    QRandomGenerator random(3);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    writeFile(work + QStringLiteral("/data/noise.bin"), noise);
    writeFile(work + QStringLiteral("/data/notes.txt"), "notes");
    const auto made = [&](const QString &name, const QStringList &arguments) {
        const QString path = box + u'/' + name;
        const ToolResult result =
            run(QStringLiteral("bsdtar"), arguments + QStringList{path, QStringLiteral("data")}, work);
        EXPECT_EQ(result.status, 0) << result.err.constData();
        return path;
    };
    // Keeps the first half in place of the whole file. A zip loses its directory, which is at the
    // end, and a gzip stream breaks off in the middle.
    const auto truncated = [&](const QString &path) {
        const QByteArray bytes = readFile(path);
        return writeFile(path, bytes.left(bytes.size() / 2));
    };
    QDir().mkpath(box);
    const QString truncatedZip = truncated(
        made(QStringLiteral("cut.zip"), {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf")}));
    const QString truncatedTgz = truncated(made(QStringLiteral("cut.tgz"), {QStringLiteral("-czf")}));
    const QString markdown = writeFile(box + QStringLiteral("/notes.md"), "# Notes\n\nNot an archive.\n");
    const QString device = box + QStringLiteral("/y.zip");
    // The link leads to a device that never runs out of bytes. It has to be refused, since reading
    // on in search of an archive would not end.
    makeLink(QStringLiteral("/dev/zero"), device);
    const QString encrypted = box + QStringLiteral("/secret.zip");
    ASSERT_EQ(
        run(QStringLiteral("zip"),
            {QStringLiteral("-qr"), QStringLiteral("-P"), QStringLiteral("pw"), encrypted, QStringLiteral("data")},
            work)
            .status,
        0);
    // Taken after all the inputs are ready, the link and the encrypted zip included, so a
    // difference later can only come from the extraction.
    const QStringList before = entries(box);

    const std::pair<QString, QString> cases[] = {
        {truncatedZip, damagedText(QStringLiteral("cut.zip"))},
        {truncatedTgz, damagedText(QStringLiteral("cut.tgz"))},
        {markdown, damagedText(QStringLiteral("notes.md"))},
        {device, damagedText(QStringLiteral("y.zip"))},
        {encrypted, QStringLiteral("“secret.zip” is password-protected; Tovi Convert can’t open encrypted archives.")},
    };
    for (const auto &[archive, text] : cases) {
        SCOPED_TRACE(archive.toStdString());
        EXPECT_EQ(failureText([&] { ArchiveConversion::extract(archive, {}, {}); }, archive), text);
        EXPECT_EQ(entries(box), before);
    }
}

TEST(ArchiveExtract, FifoNamedLikeAnArchiveIsRefusedWithoutWaiting)
{
    TempDir temp;
    const QString fifo = temp.file(QStringLiteral("f.zip"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    std::atomic<bool> done = false;
    QString text;
    // The extraction gets its own thread because opening a FIFO for reading can block, and this
    // test would then hang without a result.
    std::jthread extraction([&] {
        text = failureText([&] { ArchiveConversion::extract(fifo, {}, {}); }, fifo);
        done = true;
    });
    // A reader waiting in open() lets a writer in: that must never happen.
    bool waitedForAWriter = false;
    while (!done) {
        // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for
        // reading. Success therefore proves that the extraction opened it, and at the same time
        // frees a reader blocked in open(), so the test ends with a failure and not a hang.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            waitedForAWriter = true;
            ::close(fd);
        }
        std::this_thread::sleep_for(1ms);
    }
    // `text` is an ordinary QString written by the other thread; it may be read once that thread
    // has been joined.
    extraction.join();
    EXPECT_FALSE(waitedForAWriter);
    EXPECT_EQ(text, damagedText(QStringLiteral("f.zip")));
    EXPECT_EQ(entries(temp.path()), QStringList{QStringLiteral("f.zip")});
}

TEST(ArchiveExtract, ExtractedFilesBelongToTheUserWithoutSetIdBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root could keep the archive's owners";
    TempDir temp;
    // Owner 0002322 in octal is 1234, a user other than the one running the test. Mode 6755 sets
    // the set-user-ID and set-group-ID bits on top of 0755.
    const QString archive = writeTar(temp.file(QStringLiteral("owned.tar")),
                                     {
                                         {"owned/", '5', {}, {}, "0000777", "0002322"},
                                         {"owned/tool", '0', "#!/bin/sh\n", {}, "0006755", "0002322"},
                                         {"owned/open", '0', "x", {}, "0000666", "0002322"},
                                     });
    // The umask is fixed so that the expected modes do not depend on the caller's environment:
    // 0777 becomes 0755 and 0666 becomes 0644. It belongs to the whole process and is restored
    // before the checks.
    const mode_t mask = ::umask(022);
    const QString result = ArchiveConversion::extract(archive, {}, {});
    ::umask(mask);
    const std::pair<const char *, mode_t> cases[] = {{"", 0755}, {"/tool", 0755}, {"/open", 0644}};
    for (const auto &[name, mode] : cases) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(result + QString::fromUtf8(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_gid, ::getegid());
        // The mask 07777 includes the set-ID and sticky bits. With 0777 a surviving set-user-ID
        // bit would go unseen.
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

TEST(ArchiveExtract, CancelStopsTheUnpackingAndLeavesNothing)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    const QString work = temp.file(QStringLiteral("work"));
    QDir().mkpath(box);
    QDir().mkpath(work);
    // 64 MiB of zeros, set by length and not written, give the extraction enough work to be
    // stopped on the way while the archives stay small.
    ASSERT_EQ(::truncate(QFile::encodeName(writeFile(work + QStringLiteral("/zeros"), {})).constData(), 64 << 20), 0);
    writeFile(work + QStringLiteral("/small"), "small");
    const QString tgz = box + QStringLiteral("/big.tgz");
    const QString zipped = box + QStringLiteral("/big.zip");
    const QString gz = box + QStringLiteral("/big.gz");
    ASSERT_EQ(run(QStringLiteral("bsdtar"),
                  {QStringLiteral("-czf"), tgz, QStringLiteral("small"), QStringLiteral("zeros")}, work)
                  .status,
              0);
    ASSERT_EQ(run(QStringLiteral("zip"),
                  {QStringLiteral("-q"), zipped, QStringLiteral("small"), QStringLiteral("zeros")}, work)
                  .status,
              0);
    ASSERT_EQ(
        run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gzip -c zeros > '%1'").arg(gz)}, work).status,
        0);
    const QStringList before = entries(box);
    for (const QString &archive : {tgz, zipped, gz}) {
        SCOPED_TRACE(archive.toStdString());
        std::stop_source stop;
        // Stopped as soon as it reports having read something.
        const Progress progress = [&](double fraction) {
            if (fraction > 0)
                stop.request_stop();
        };
        EXPECT_THROW(ArchiveConversion::extract(archive, progress, stop.get_token()), Cancelled);
        // Confirms that progress was reported at all; without it, no stop would have been
        // requested.
        EXPECT_TRUE(stop.stop_requested());
        EXPECT_EQ(entries(box), before);
    }
}

TEST(ArchivePermissions, UnreadableItemIsNamedNotItsFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the code as uid 65534";
    SharedScratch scratch;
    const QString open = scratch.path() + QStringLiteral("/open");
    const QString folder = open + QStringLiteral("/folder");
    // Both folders are writable for everyone, so the file with mode 0600 is the single obstacle.
    // The message must name that file and not the folder that was packed.
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    const QString secret = writeFile(folder + QStringLiteral("/secret.txt"), "s");
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    ::chmod(QFile::encodeName(folder).constData(), 0777);

    const QString text = QStringLiteral("error:“secret.txt” couldn’t be read.");
    for (const QString &operation : {QStringLiteral("tar"), QStringLiteral("tgz"), QStringLiteral("zip")}) {
        SCOPED_TRACE(operation.toStdString());
        EXPECT_EQ(runAsNobody(operation, folder, scratch.path()), text);
        EXPECT_EQ(entries(open), QStringList{QStringLiteral("folder")});
    }
}

TEST(ArchiveExtract, HugeMemberNameGivesAShortText)
{
    TempDir temp;
    // About 900 KiB of name, which only a pax header can carry. It starts with "../", so the
    // member is refused and its name ends up in the message. The member after it is extracted,
    // which makes the result a partly saved one.
    const QByteArray huge = "../" + QByteArray(900 * 1024, 'n');
    const QString archive = writeTar(temp.file(QStringLiteral("long.tar")),
                                     {paxHeader({{"path", huge}}), {"x", '0', "x"}, {"ok", '0', "ok"}});
    const Extracted result = extractPartly(archive);
    // The name is shortened in the middle: its beginning with "../" and its end are both still
    // there, and the reason after it is complete.
    EXPECT_LE(result.failure.size(), 400) << result.failure.left(200).toStdString();
    EXPECT_TRUE(result.failure.startsWith(QStringLiteral("“../nnn"))) << result.failure.left(200).toStdString();
    EXPECT_TRUE(result.failure.endsWith(QStringLiteral("nnn” wasn’t extracted from “long.tar”: its path leads "
                                                       "outside the extracted folder.")))
        << result.failure.right(200).toStdString();
}

TEST(ArchiveNames, GnuTarReadsOurTarsSilentlyWithExactNames)
{
    TempDir temp;
    const QString folder = temp.file(QStringLiteral("names"));
    writeFile(folder + QStringLiteral("/Cafe\u0301.txt"), "decomposed");
    writeFile(folder + QStringLiteral("/plain.txt"), "plain");
    // The member name comes to 281 bytes, with a last part of 154. The older ustar layout allows
    // 100 bytes for that part, so this name needs an extension that GNU tar must understand.
    writeFile(folder + u'/' + QString(120, u'd') + u'/' + QString(150, u'n') + QStringLiteral(".txt"), "long");
    {
        const QByteArray latin = QFile::encodeName(folder) + "/caf\xe9.txt";
        const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "latin", 5), 5);
        ::close(fd);
    }
    const std::map<QByteArray, QByteArray> expected = tree(folder);
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "tgz" : "tar");
        const QString archive = ArchiveConversion::tar({folder}, gzip, {}, {});
        const QString back = temp.file(gzip ? QStringLiteral("back-tgz") : QStringLiteral("back-tar"));
        QDir().mkpath(back);
        // GNU tar, the system's default: no "unknown extended header keyword" lines.
        const ToolResult result =
            run(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), back});
        EXPECT_EQ(result.status, 0);
        // GNU tar reports unknown extensions on its error output and still exits with 0, so the
        // status alone would miss them.
        EXPECT_EQ(result.err, QByteArray());
        EXPECT_EQ(tree(back + QStringLiteral("/names")), expected);
        QFile::remove(archive);
    }
    removeTree(folder);
}

// ---------------------------------------------------------------- packing in process

namespace {

// The size is the seed, so equal sizes give equal bytes on every run. Within one file there is no
// repetition that compression could use.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Writes numbered lines until the size is reached and then cuts to the exact length, so the last
// line may be incomplete.
QByteArray textBytes(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "line " + QByteArray::number(line) + " of a long and fairly repetitive text file\n";
    bytes.truncate(size);
    return bytes;
}

// For names that QString cannot hold. The parent folder must exist, and O_EXCL makes the call fail
// on a file that is already there.
void writeRaw(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

} // namespace

TEST(ArchivePacking, RoundTripsReadCleanlyByEveryReader)
{
    TempDir temp;
    const QString folder = temp.file(QStringLiteral("Pack"));
    const QByteArray root = QFile::encodeName(folder);
    // Around the sizes where files stop being compressed whole and are cut
    // in chunks, compressible and not.
    writeFile(folder + QStringLiteral("/empty.txt"), {});
    writeFile(folder + QStringLiteral("/whole.txt"), textBytes(1 << 20));
    // 2.5 MiB and 7 bytes, so the last chunk is a short one. The noise file below is one byte over
    // 3 MiB. Odd remainders like these show mistakes at the end of the data that round sizes would
    // hide.
    writeFile(folder + QStringLiteral("/chunked.txt"), textBytes((5 << 19) + 7));
    writeFile(folder + QStringLiteral("/noise.bin"), randomBytes((3 << 20) + 1));
    writeFile(folder + QStringLiteral("/small-noise.bin"), randomBytes(1000));
    writeFile(folder + QStringLiteral("/run.sh"), "#!/bin/sh\n");
    ::chmod(QByteArray(root + "/run.sh").constData(), 0755);
    QDir().mkpath(folder + QStringLiteral("/empty folder"));
    writeFile(folder + QStringLiteral("/deep/er/Caf\u00e9.txt"), "utf-8");
    writeRaw(root + "/deep/caf\xe9.txt", "latin");
    makeLink(QStringLiteral("chunked.txt"), folder + QStringLiteral("/link"));
    makeLink(QStringLiteral("nowhere"), folder + QStringLiteral("/dangling"));
    // The snapshot has to be taken before .DS_Store is written. The packer leaves that file out,
    // so it must not be in the expectation.
    const std::map<QByteArray, QByteArray> expected = tree(folder);
    writeFile(folder + QStringLiteral("/.DS_Store"), "left out");

    // Describes one outside program and which of the two archive kinds it can open. unzip reads no
    // tar.gz and GNU tar reads no zip, so they take part in one round each.
    struct Reader
    {
        const char *name;
        QStringList command; // "%a" the archive, "%d" the folder to fill
        bool zip;
        bool tgz;
    };
    const Reader readers[] = {
        {"bsdtar",
         {QStringLiteral("bsdtar"), QStringLiteral("-xf"), QStringLiteral("%a"), QStringLiteral("-C"),
          QStringLiteral("%d")},
         true,
         true},
        {"unzip",
         {QStringLiteral("unzip"), QStringLiteral("-q"), QStringLiteral("%a"), QStringLiteral("-d"),
          QStringLiteral("%d")},
         true,
         false},
        {"GNU tar",
         {QStringLiteral("/usr/bin/tar"), QStringLiteral("-xzf"), QStringLiteral("%a"), QStringLiteral("-C"),
          QStringLiteral("%d")},
         false,
         true},
    };
    for (const bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "zip" : "tar.gz");
        const QString archive =
            zip ? ArchiveConversion::zip({folder}, {}, {}) : ArchiveConversion::tar({folder}, true, {}, {});
        // The archive's own check.
        const ToolResult check = zip ? run(QStringLiteral("unzip"), {QStringLiteral("-t"), archive})
                                     : run(QStringLiteral("gzip"), {QStringLiteral("-t"), archive});
        EXPECT_EQ(check.status, 0) << check.out.constData() << check.err.constData();
        // The tools may print a warning and still exit with 0. Empty error output means that they
        // had nothing to object to.
        EXPECT_EQ(check.err, QByteArray());
        if (zip) {
            EXPECT_TRUE(check.out.contains("No errors detected")) << check.out.constData();
        }

        int made = 0;
        for (const Reader &reader : readers) {
            if (!(zip ? reader.zip : reader.tgz))
                continue;
            SCOPED_TRACE(reader.name);
            // Gives each reader its own folder: back-1 and back-2 for the zip round, back-11 and
            // back-12 for tar.gz.
            const QString back = temp.file(QStringLiteral("back-%1").arg(++made + (zip ? 0 : 10)));
            QDir().mkpath(back);
            QStringList arguments = reader.command.mid(1);
            arguments.replaceInStrings(QStringLiteral("%a"), archive).replaceInStrings(QStringLiteral("%d"), back);
            const ToolResult result = run(reader.command.first(), arguments);
            EXPECT_EQ(result.status, 0) << result.err.constData();
            EXPECT_EQ(result.err, QByteArray());
            EXPECT_EQ(tree(back + QStringLiteral("/Pack")), expected);
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(back + QStringLiteral("/Pack/run.sh")).constData(), &st), 0);
            // tree() compares names and contents but not modes. The executable bit is checked
            // separately, and for the zip as well.
            EXPECT_EQ(st.st_mode & 0777, 0755u);
            removeTree(back);
        }

        // And our own extraction.
        const QString moved = temp.file(QStringLiteral("ours/") + QFileInfo(archive).fileName());
        QDir().mkpath(temp.file(QStringLiteral("ours")));
        ASSERT_TRUE(QFile::rename(archive, moved));
        const QString result = ArchiveConversion::extract(moved, {}, {});
        EXPECT_EQ(tree(result), expected);
        removeTree(temp.file(QStringLiteral("ours")));
    }
    removeTree(folder);
}

TEST(ArchivePacking, CancelMidPackLeavesNothing)
{
    TempDir temp;
    const QString box = temp.file(QStringLiteral("box"));
    const QString folder = box + QStringLiteral("/Big");
    for (int i = 0; i < 6; ++i)
        writeFile(folder + QStringLiteral("/part%1.bin").arg(i), randomBytes(12 << 20));
    const QStringList before = entries(box);

    for (const QString &kind : {QStringLiteral("zip"), QStringLiteral("tar"), QStringLiteral("tar.gz")}) {
        SCOPED_TRACE(kind.toStdString());
        std::stop_source source;
        std::atomic<bool> midway{false};
        std::chrono::steady_clock::time_point stopped;
        const Progress progress = [&](double fraction) {
            // A value strictly between 0 and 1 means that packing is neither just starting nor
            // finished. exchange() lets the first such call through and no later one, so the time
            // is that of the actual stop.
            if (fraction > 0 && fraction < 1 && !midway.exchange(true)) {
                stopped = std::chrono::steady_clock::now();
                source.request_stop();
            }
        };
        EXPECT_THROW(kind == QLatin1String("zip") ? ArchiveConversion::zip({folder}, progress, source.get_token())
                                                  : ArchiveConversion::tar({folder}, kind == QLatin1String("tar.gz"),
                                                                           progress, source.get_token()),
                     Cancelled);
        // Without this, a run that was never stopped midway could be mistaken for one that cleaned
        // up after a stop.
        ASSERT_TRUE(midway.load());
        EXPECT_EQ(entries(box), before);
        const auto took = std::chrono::steady_clock::now() - stopped;
        // The time is printed for information and has no limit set on it, as it depends on the
        // machine. It includes the folder listing just above.
        std::printf("stopped %lld ms after the cancel\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

TEST(ArchivePacking, TarKeepsLinksLongNamesAndSpecialFiles)
{
    TempDir temp;
    const QString folder = temp.file(QStringLiteral("Links"));
    const QByteArray root = QFile::encodeName(folder);
    writeFile(folder + QStringLiteral("/first.txt"), "shared");
    // Both names share one file. The archive should store the content once and the second name as
    // a link to the first.
    ASSERT_EQ(::link(QByteArray(root + "/first.txt").constData(), QByteArray(root + "/second.txt").constData()), 0);
    // Names around the 100 bytes of a header's name field: the member name
    // is "Links/" and this; a folder's gets a "/" too.
    const QString at100 = QString(100 - 6, u'a');
    const QString past100 = QString(101 - 6, u'b');
    const QString folderAt100 = QString(99 - 6, u'c');
    writeFile(folder + u'/' + at100, "100");
    writeFile(folder + u'/' + past100, "101");
    writeFile(folder + u'/' + folderAt100 + QStringLiteral("/inside"), "in");
    // 150 bytes, more than the 100 that a header has for a link's target.
    const QString longTarget = QStringLiteral("elsewhere/") + QString(140, u't');
    makeLink(longTarget, folder + QStringLiteral("/far"));
    const std::map<QByteArray, QByteArray> expected = tree(folder);
    // Stored as what it is, never read.
    const QString pipe = temp.file(QStringLiteral("Special/pipe"));
    QDir().mkpath(temp.file(QStringLiteral("Special")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);

    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "tar.gz" : "tar");
        const QString archive = ArchiveConversion::tar({folder}, gzip, {}, {});
        // A plain tar is filled up to a multiple of 10240 bytes. The compressed one is expected
        // not to be padded that way, so the comparison has to come out differently for the two.
        EXPECT_EQ(QFileInfo(archive).size() % 10240 == 0, !gzip) << "records of 10 KiB";
        const ToolResult listing = run(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), archive});
        EXPECT_EQ(listing.status, 0) << listing.err.constData();
        EXPECT_TRUE(listing.out.contains("Links/second.txt link to Links/first.txt")) << listing.out.constData();
        const QByteArray farLine = "Links/far -> " + longTarget.toUtf8();
        EXPECT_TRUE(listing.out.contains(farLine)) << listing.out.constData();

        for (const QString &reader : {QStringLiteral("/usr/bin/tar"), QStringLiteral("bsdtar")}) {
            SCOPED_TRACE(reader.toStdString());
            const QString back = temp.file(QStringLiteral("back"));
            QDir().mkpath(back);
            const ToolResult result = run(reader, {QStringLiteral("-xf"), archive, QStringLiteral("-C"), back});
            EXPECT_EQ(result.status, 0) << result.err.constData();
            EXPECT_EQ(result.err, QByteArray());
            EXPECT_EQ(tree(back + QStringLiteral("/Links")), expected);
            struct stat first;
            struct stat second;
            ASSERT_EQ(::stat(QFile::encodeName(back + QStringLiteral("/Links/first.txt")).constData(), &first), 0);
            ASSERT_EQ(::stat(QFile::encodeName(back + QStringLiteral("/Links/second.txt")).constData(), &second), 0);
            // The contents would match for two separate copies as well. Equal inode numbers prove
            // that they are one file again.
            EXPECT_EQ(first.st_ino, second.st_ino);
            removeTree(back);
        }
        QFile::remove(archive);

        const QString special = ArchiveConversion::tar({temp.file(QStringLiteral("Special"))}, gzip, {}, {});
        const ToolResult fifo = run(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), special});
        EXPECT_EQ(fifo.status, 0) << fifo.err.constData();
        // The first letter of a verbose line is the type, "p" for a FIFO. It can be at the start
        // of the output or after a line break, depending on whether the folder is listed before
        // it.
        EXPECT_TRUE(fifo.out.contains("\np") || fifo.out.startsWith("p")) << fifo.out.constData();
        EXPECT_TRUE(fifo.out.contains("Special/pipe")) << fifo.out.constData();
        QFile::remove(special);
    }
}
