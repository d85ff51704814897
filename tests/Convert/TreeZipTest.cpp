/*
 * Writes archives with TreeZip::write and has the system's unzip and zipinfo judge them, so that
 * an independent reader confirms the format. The tests aim at the points where classic ZIP fields
 * overflow: more than 65,535 entries and a file above 4 GiB. One more checks that an unreadable
 * item is named in the error. The caller opens the archive's descriptor and closes it after the
 * write.
 */
#include "Convert/TreeZip.h"

#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

// The status stays -1 unless a process ended normally, so it can't pass for the success code 0.
struct Output
{
    int status = -1;
    QByteArray out;
};

Output run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Five minutes instead of Qt's default of 30 seconds, because testing more than 4 GiB of
    // inflated data takes a while.
    process.waitForFinished(300000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

// Writes the archive of `items` to `path`.
void writeArchive(const QString &path, const std::vector<TreeZip::Item> &items, const TreeZip::Options &options = {})
{
    // O_EXCL refuses an existing file, so each archive needs a fresh path. A failed assertion
    // returns from this helper only, not from the test that called it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    TreeZip::write(fd, path, items, {}, {}, options);
    ::close(fd);
}

} // namespace

TEST(TreeZip, ManyEntriesTakeZip64Records)
{
    // One file under 70,000 names: past the 65,535 entries the end record can count.
    TempDir temp;
    const QByteArray file = QFile::encodeName(temp.write(QStringLiteral("one.txt"), "same text in every entry"));
    std::vector<TreeZip::Item> items;
    constexpr int count = 70000;
    // Each item pairs a file on disk with its name in the archive, so one small source can serve
    // all the entries.
    for (int i = 0; i < count; ++i)
        items.push_back({file, "d/" + QByteArray::number(i)});
    const QString archive = temp.file(QStringLiteral("many.zip"));
    writeArchive(archive, items);

    const Output test = run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    EXPECT_EQ(test.status, 0) << test.out.constData();
    const Output listing = run(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive});
    // Without trimming, the final newline would add an empty name and make the count 70,001.
    const QList<QByteArray> names = listing.out.trimmed().split('\n');
    ASSERT_EQ(names.size(), count);
    EXPECT_EQ(names.front(), "d/0");
    EXPECT_EQ(names.back(), "d/69999");
    // Index 65536 is the first that no longer fits in 16 bits; cut to 16 bits it would be 0.
    const Output one = run(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QStringLiteral("d/65536")});
    EXPECT_EQ(one.out, "same text in every entry");
}

TEST(TreeZip, MissingOrVanishedItemIsNamed)
{
    TempDir temp;
    // file() only builds a path here and nothing creates it, so the item can't be opened.
    const QByteArray gone = QFile::encodeName(temp.file(QStringLiteral("gone.txt")));
    const QString archive = temp.file(QStringLiteral("a.zip"));
    const int fd = ::open(QFile::encodeName(archive).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    try {
        TreeZip::write(fd, archive, {{gone, "gone.txt"}}, {}, {});
        // ADD_FAILURE doesn't return, so the descriptor is still closed below.
        ADD_FAILURE() << "no error";
    } catch (const ConversionError &error) {
        // The text must match the error for the item's own path, not for the archive's.
        EXPECT_EQ(error.description(), ConversionError::unreadable(QFile::decodeName(gone)).description());
    }
    ::close(fd);
}

TEST(TreeZip, FileOfMoreThan4GiBTakesZip64Sizes)
{
    // A sparse file: 4 GiB and 3 bytes of zeros, then a small entry after it.
    TempDir temp;
    const QString big = temp.file(QStringLiteral("zeros.bin"));
    // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. The result
    // is 4294967299, of which the low 32 bits would be just 3.
    constexpr qint64 size = (qint64(1) << 32) + 3;
    {
        const int fd = ::open(QFile::encodeName(big).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Extending an empty file leaves a hole that reads as zeros, so hardly any disk space is
        // needed.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    const QByteArray small = QFile::encodeName(temp.write(QStringLiteral("after.txt"), "after"));
    const QString archive = temp.file(QStringLiteral("big.zip"));
    // (The fastest level: what is checked here is the records, not the compression.)
    TreeZip::Options fast;
    fast.level = 1;
    writeArchive(archive, {{QFile::encodeName(big), "zeros.bin"}, {small, "after.txt"}}, fast);

    const Output test = run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
    EXPECT_EQ(test.status, 0) << test.out.constData();
    const Output listing = run(QStringLiteral("unzip"), {QStringLiteral("-l"), archive});
    // The full size must be listed; a size cut to 32 bits would show as 3.
    EXPECT_TRUE(listing.out.contains("4294967299")) << listing.out.constData();
    // The entry behind the big one must still be found and read whole.
    EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QStringLiteral("after.txt")}).out, "after");
}
