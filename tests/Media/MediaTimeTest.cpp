/*
 * Checks both directions between seconds and their text form: MediaTime::format writes minutes,
 * seconds and tenths, and MediaTime::parse reads typed text or refuses it. Two tables of cases
 * drive the first two tests. The last one repeats a parse under a comma locale, which is
 * process-wide state, so it saves the locale first and restores it at the end.
 */
#include "Media/MediaTime.h"

#include "support/Installed.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace tovi;

TEST(MediaTime, FormatsTenthsHalvesAwayFromZero)
{
    // Minutes run on past 59 instead of turning into hours: 3725.34 is 62 * 60 + 5.34, so 62:05.3.
    // Rounding has to carry into the minutes: 59.96 gives 1:00.0, not 0:60.0.
    const struct
    {
        double seconds;
        const char *text;
    } cases[] = {{0, "0:00.0"},     {-3, "0:00.0"},       {0.04, "0:00.0"}, {0.05, "0:00.1"},      {59.96, "1:00.0"},
                 {61.25, "1:01.3"}, {3725.34, "62:05.3"}, {NAN, "0:00.0"},  {-INFINITY, "0:00.0"}, {599.99, "10:00.0"}};
    for (const auto &c : cases)
        EXPECT_EQ(MediaTime::format(c.seconds).toStdString(), c.text) << c.seconds;
    // Huge or infinite times still give text, never a wrapped number.
    EXPECT_FALSE(MediaTime::format(INFINITY).startsWith('-'));
    EXPECT_FALSE(MediaTime::format(1e300).startsWith('-'));
}

TEST(MediaTime, ParsesPiecesOrRefuses)
{
    // An empty optional means refused. Pieces may exceed 59 or be negative: 1:75 is 60 + 75 and
    // 1:-5 is 60 - 5. Empty pieces are dropped, not read as zero, so 1::30 is 90 and not 3630.
    const struct
    {
        const char *text;
        std::optional<double> seconds;
    } cases[] = {
        {"90", 90},          {"1:75", 135}, {"1:-5", 55},  {"1:30.5", 90.5}, {"1:02:03", 3723},
        {" \t2:05 \t", 125}, {"::5", 5},    {"1::30", 90}, {":30", 30},      {"1e2", 100},
        {"+2", 2},           {"-3", -3},    {"1.5", 1.5},  {"2: 05", {}},    {"1:2:3:4", {}},
        {"abc", {}},         {"", {}},      {"  ", {}},    {"1,5", {}},      {"2s", {}},
        {"inf", {}},         {"nan", {}},   {"1e999", {}}, {"1:nan", {}},    {"\n5", {}},
    };
    for (const auto &c : cases) {
        const std::optional<double> got = MediaTime::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.seconds) << '"' << c.text << '"';
        }
    }
}

TEST(MediaTime, ParsesTheSameUnderADecimalCommaLocale)
{
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string behind the pointer.
    const std::string saved = old ? old : "C";
    // Machines seldom have the locale generated: then it is compiled from the locales package's source.
    test::TempDir dir;
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        ASSERT_TRUE(test::installedFile(QStringLiteral("/usr/share/i18n/locales/de_DE"), "locales"));
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                         dir.file(QStringLiteral("de_DE.UTF-8"))});
        ASSERT_TRUE(localedef.waitForFinished(120000)) << "localedef: " << localedef.errorString().toStdString();
        ASSERT_EQ(localedef.exitCode(), 0) << localedef.readAllStandardError().toStdString();
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
        const bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        qunsetenv("LOCPATH");
        ASSERT_TRUE(set) << "de_DE.UTF-8 compiled by localedef";
    }
    // Without a comma in force the two parses below would prove nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(MediaTime::parse("1.5"), 1.5);
    EXPECT_EQ(MediaTime::parse("1,5"), std::nullopt);
    std::setlocale(LC_NUMERIC, saved.c_str());
}
