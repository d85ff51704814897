/*
 * Pins the text formattedByteCount gives for a count and a locale. Units step by 1000, zero has a
 * wording of its own, and a negative count keeps its sign.
 */
#include "Foundation/ByteCount.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovi;

TEST(ByteCount, FormatsLikeTheFileManager)
{
    const QLocale c(QLocale::English, QLocale::UnitedStates);
    // Decimals grow with the unit: none for KB, one for MB, two for GB. 999'499 rounds to 999 KB,
    // but 999'500 would read 1000 KB and so becomes 1 MB.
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
        // A unit goes up only once its rounded figure would read 1000.
        {999'600'000, "999.6 MB"},
        {999'950'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {3'000'000'000'000, "3 TB"},
        {-2000, "-2 KB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formattedByteCount(bytes, c), QString::fromUtf8(text)) << bytes;
    // The locale supplies the decimal comma.
    EXPECT_EQ(formattedByteCount(1'500'000, QLocale(QLocale::Portuguese, QLocale::Brazil)), "1,5 MB");
    EXPECT_EQ(formattedByteCount(2'000'000, QLocale(QLocale::Portuguese, QLocale::Brazil)), "2 MB");
}
