/*
 * Checks that readAtMost returns at most one byte more than its limit, which lets a caller tell a
 * file that just fits from a longer one.
 */
#include "Foundation/FileReading.h"

#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tovi;

TEST(FileReading, ReadsUpToTheLimitAndOneMore)
{
    test::TempDir dir;
    const QByteArray content(3000, 'x');
    const QString path = dir.write(QStringLiteral("f"), content);
    struct Case
    {
        qint64 limit;
        qsizetype expected;
    };
    // A negative limit counts as 0, so -4 still reads 1 byte.
    for (const Case c : {Case{5000, 3000}, Case{3000, 3000}, Case{2999, 3000}, Case{10, 11}, Case{0, 1}, Case{-4, 1}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(readAtMost(file, c.limit).size(), c.expected) << c.limit;
    }
    // From the current position, and a file that grew after it was opened is read on.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(1000));
    QFile grower(path);
    ASSERT_TRUE(grower.open(QIODevice::Append));
    grower.write(QByteArray(500, 'y'));
    grower.close();
    const QByteArray rest = readAtMost(file, 1 << 20);
    // 3000 - 1000 bytes were left at the seek, plus 500 appended: 2500.
    EXPECT_EQ(rest.size(), 2500);
    EXPECT_TRUE(rest.endsWith(QByteArray(500, 'y')));
}
