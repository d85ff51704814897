/*
 * Checks the total size of a list of paths against real files in a temporary folder: a folder
 * anywhere in the list leaves no total, while a missing path is just passed over.
 */
#include "ToviKit/FileActions.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {
// The file closes when f goes out of scope, so all bytes are written out before the caller can
// measure it.
QString writeFile(const QString &folder, const QString &name, qint64 bytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    return path;
}
} // namespace

TEST(FileActions, TotalsFilesAndRefusesFolders)
{
    TempDir dir;
    const QString a = writeFile(dir.path(), "a.bin", 1000);
    const QString b = writeFile(dir.path(), "b.bin", 2500);
    QDir(dir.path()).mkdir("folder");
    const QString folder = dir.path() + "/folder";
    const QString bundle = dir.path() + "/Package.app";
    QDir(dir.path()).mkdir("Package.app");

    EXPECT_EQ(FileActions::totalFileSize({}), 0);
    EXPECT_EQ(FileActions::totalFileSize({a, b}), 3500);
    EXPECT_EQ(FileActions::totalFileSize({a, folder}), std::nullopt);
    EXPECT_EQ(FileActions::totalFileSize({folder, a}), std::nullopt);
    EXPECT_EQ(FileActions::totalFileSize({bundle}), std::nullopt);
    EXPECT_EQ(FileActions::totalFileSize({a, dir.path() + "/missing", b}), 3500);

    const QString link = dir.path() + "/link";
    ASSERT_TRUE(QFile::link(b, link));
    // A link counts as the file it points to: 2500 is the size of b.bin.
    EXPECT_EQ(FileActions::totalFileSize({link}), 2500);
}
