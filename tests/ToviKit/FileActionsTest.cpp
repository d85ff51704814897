#include "ToviKit/FileActions.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {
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
    EXPECT_EQ(FileActions::totalFileSize({link}), 2500);
}

TEST(FileActions, FormatsLikeTheFileManager)
{
    const QLocale c(QLocale::English, QLocale::UnitedStates);
    const std::pair<qint64, const char *> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'500'000, "1.5 MB"},
        {2'000'000, "2 MB"},
        {1'234'567'890, "1.23 GB"},
        {3'000'000'000'000, "3 TB"},
        {-2000, "-2 KB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(FileActions::formatFileSize(bytes, c), QString::fromUtf8(text)) << bytes;
    EXPECT_EQ(FileActions::formatFileSize(1'500'000, QLocale(QLocale::Portuguese, QLocale::Brazil)), "1,5 MB");
}
