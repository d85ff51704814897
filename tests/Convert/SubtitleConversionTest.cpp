/*
 * Checks subtitle conversion from the parser up to the files on disk. SRT and WebVTT text go
 * through one parser into a list of cues, which keep their times as written; the times are
 * normalized only when the SRT or WebVTT writer formats them. The tests follow that path: parsing,
 * timestamps, the three writers, then whole files, and last the inputs and targets that are
 * refused. Two source texts, one per format, are shared by the parsing, writing and file tests, so
 * a change to either shifts expectations in several places.
 */
#include "Convert/SubtitleConversion.h"

#include "Convert/Converter.h"
#include "Convert/Route.h"
#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tovi;
using SubtitleConversion::Cue;

namespace {

// An unreadable file gives the same empty bytes as an empty one, so a check that something is
// absent proves little unless another check shows that the file has content.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sample is irregular on purpose: CRLF line ends, a cue number that jumps from 1 to 7,
// fractions of one and two digits, a line with nothing but markup and a space, and a text line
// that contains an arrow.
const char *const srtSource = "1\r\n"
                              "00:00:01,000 --> 00:00:04,000\r\n"
                              "<i>Hello</i> there\r\n"
                              "second line\r\n"
                              "\r\n"
                              "7\r\n"
                              "00:00:05,5 --> 00:00:06,25\r\n"
                              "{\\an8}<b> </b>\r\n"
                              "a --> b stays text\r\n";

// This holds the parts of WebVTT that are not cues (title, NOTE and STYLE blocks), then a cue with
// an identifier and settings, and one with single-digit fields, an end before its start and tabs
// around its text.
const char *const vttSource = "WEBVTT - title\n\n"
                              "NOTE a comment --- no cue\n\n"
                              "STYLE\n::cue { color: red }\n\n"
                              "intro\n"
                              "00:01.000 --> 00:04.500 align:start position:10%\n"
                              "<v Roger>Hi</v>\n\n"
                              "1:2:3 --> 5.5\n"
                              "\tIndented\t\n";

} // namespace

TEST(SubtitleConversion, ParsesOneLenientGrammar)
{
    // Lines above the timing line, here the cue numbers, are dropped. Only the first arrow line of
    // a block is its timing, so "a --> b" further down stays text.
    EXPECT_EQ(SubtitleConversion::parse(QString::fromUtf8(srtSource)),
              (std::vector<Cue>{{"00:00:01,000", "00:00:04,000", {"<i>Hello</i> there", "second line"}},
                                {"00:00:05,5", "00:00:06,25", {"{\\an8}<b> </b>", "a --> b stays text"}}}));
    // The settings after the end time are cut off. The order of the two times isn't checked: the
    // cue from 1:2:3 to 5.5 is kept as it is.
    EXPECT_EQ(SubtitleConversion::parse(QString::fromUtf8(vttSource)),
              (std::vector<Cue>{{"00:01.000", "00:04.500", {"<v Roger>Hi</v>"}}, {"1:2:3", "5.5", {"\tIndented\t"}}}));
    // Two arrows drop the block; a cue without text is still a cue; lone CRs end lines.
    EXPECT_EQ(SubtitleConversion::parse(QStringLiteral("1 --> 2 --> 3\ntext\n\n4 -->\n\n\r5 --> 6\rx\r")),
              (std::vector<Cue>{{"4", "", {}}, {"5", "6", {"x"}}}));
    EXPECT_TRUE(SubtitleConversion::parse(QStringLiteral("no timing here\n\nnor here")).empty());
}

TEST(SubtitleConversion, Timestamps)
{
    // Fields are aligned from the seconds when there are fewer than three, so 5.5 is seconds alone
    // and 01:02.250 has no hours, while a fourth field is ignored. The fraction is a decimal one:
    // it is filled up or cut on the right to three digits, so ",5" is 500 milliseconds, not 5. The
    // number 18446744073709551616 is 2 to the power of 64, which would wrap to 0 in 64-bit
    // arithmetic; it has to end at the upper limit instead.
    const std::vector<std::tuple<const char *, char16_t, const char *>> cases{
        {"00:00:01,500", u'.', "00:00:01.500"},
        {"01:02.250", u',', "00:01:02,250"},
        {"00:00:02,5", u',', "00:00:02,500"},
        {"1:2:3", u'.', "01:02:03.000"},
        {"5.5", u',', "00:00:05,500"},
        {"00:00:01.1234", u'.', "00:00:01.123"},
        {"1:2:3:4", u'.', "01:02:03.000"},
        {"::7", u'.', "00:00:07.000"},
        {"aa:bb:cc.dd", u'.', "00:00:00.000"},
        {"", u',', "00:00:00,000"},
        {"120:00:00.5.9", u',', "120:00:00,500"},
        // Impossible times: negative fields count as 0, fields past their range
        // carry over, and the latest time is a thousand hours less a millisecond.
        {"+1:-2:3", u'.', "01:00:03.000"},
        {"1:2:3.-5", u'.', "01:02:03.000"},
        {"-00:00:05,000", u',', "00:00:05,000"},
        {"-1:00:00,000", u',', "00:00:00,000"},
        {"00:00:60,000", u',', "00:01:00,000"},
        {"00:59:61,500", u'.', "01:00:01.500"},
        {"12345678901:00:00,000", u',', "999:59:59,999"},
        {"99999999999999999999:1:1", u'.', "999:59:59.999"},
        {"18446744073709551616:00:00,000", u',', "999:59:59,999"},
        {"00:00:18446744073709551616,000", u',', "999:59:59,999"},
    };
    for (const auto &[time, separator, expected] : cases)
        EXPECT_EQ(SubtitleConversion::timestamp(QString::fromUtf8(time), QChar(separator)), QString::fromUtf8(expected))
            << time;
}

TEST(SubtitleConversion, WritesEachFormat)
{
    const std::vector<Cue> srt = SubtitleConversion::parse(QString::fromUtf8(srtSource));
    // One blank line separates cues and none follows the last. Markup passes through unchanged,
    // even the SRT position code.
    EXPECT_EQ(SubtitleConversion::vtt(srt), QStringLiteral("WEBVTT\n\n"
                                                           "00:00:01.000 --> 00:00:04.000\n"
                                                           "<i>Hello</i> there\nsecond line\n\n"
                                                           "00:00:05.500 --> 00:00:06.250\n"
                                                           "{\\an8}<b> </b>\na --> b stays text\n"));
    const std::vector<Cue> vtt = SubtitleConversion::parse(QString::fromUtf8(vttSource));
    // Cues are numbered afresh from 1, and the WebVTT identifier "intro" is not carried over.
    EXPECT_EQ(SubtitleConversion::srt(vtt), QStringLiteral("1\n00:00:01,000 --> 00:00:04,500\n<v Roger>Hi</v>\n\n"
                                                           "2\n01:02:03,000 --> 00:00:05,500\n\tIndented\t\n"));
    // Removing the tags from "{\an8}<b> </b>" leaves one space, and a line left blank by this is
    // dropped. Cues follow each other without a blank line.
    EXPECT_EQ(SubtitleConversion::plainText(srt), QStringLiteral("Hello there\nsecond line\na --> b stays text\n"));
    // The tabs show that lines aren't trimmed. In the literal cue checked next, a tag runs from
    // its opener to the first closer after it, so "<<a>b>" loses "<<a>" and keeps "b>".
    EXPECT_EQ(SubtitleConversion::plainText(vtt), QStringLiteral("Hi\n\tIndented\t\n"));
    // Tags need a character inside and a closer; text between tags stays.
    EXPECT_EQ(SubtitleConversion::plainText({{"0", "1", {"a <> b", "x {y", "<<a>b>", "{}c{d}", "1 < 2 > 0"}}}),
              QStringLiteral("a <> b\nx {y\nb>\n{}c\n1  0\n"));
    // No cues at all.
    EXPECT_EQ(SubtitleConversion::srt({}), QStringLiteral("\n"));
    // This is the header with its blank line, then an empty body and the final line break that
    // each writer adds.
    EXPECT_EQ(SubtitleConversion::vtt({}), QStringLiteral("WEBVTT\n\n\n"));
    EXPECT_EQ(SubtitleConversion::plainText({}), QStringLiteral("\n"));
}

TEST(SubtitleConversion, TagsOfALongLineAreRemovedInOnePass)
{
    // Thousands of openers without a closer: each is looked past once.
    const QString line = QString(200000, u'<') + QString(200000, u'{') + QStringLiteral("end");
    // Searching to the end of the line again for each of the 400,000 openers would take tens of
    // billions of steps. No time is measured; such a search would show as a test that hardly ends.
    EXPECT_EQ(SubtitleConversion::plainText({{"0", "1", {line}}}), line + u'\n');
}

TEST(SubtitleConversion, ConvertsFilesNextToTheirSource)
{
    test::TempDir dir;
    // The name has two dots to show that only the last extension is replaced.
    const QString source = dir.write(QStringLiteral("movie.en.srt"), QByteArray("\xEF\xBB\xBF") + srtSource);
    const QString vtt = SubtitleConversion::convert(source, OutputFormat::vtt);
    EXPECT_EQ(vtt, dir.file(QStringLiteral("movie.en.vtt")));
    EXPECT_TRUE(contents(vtt).startsWith("WEBVTT\n\n00:00:01.000 --> 00:00:04.000\n"));
    // The source has CRLF line ends, so this shows that they don't leak into the output.
    EXPECT_FALSE(contents(vtt).contains('\r'));
    EXPECT_EQ(SubtitleConversion::convert(source, OutputFormat::txt), dir.file(QStringLiteral("movie.en.txt")));
    // The original movie.en.srt already has this name, so the result gets a number and the source
    // stays untouched.
    EXPECT_EQ(SubtitleConversion::convert(vtt, OutputFormat::srt), dir.file(QStringLiteral("movie.en 2.srt")));
    EXPECT_EQ(contents(dir.file(QStringLiteral("movie.en 2.srt"))),
              QByteArray("1\n00:00:01,000 --> 00:00:04,000\n<i>Hello</i> there\nsecond line\n\n"
                         "2\n00:00:05,500 --> 00:00:06,250\n{\\an8}<b> </b>\na --> b stays text\n"));

    // Through the route table and the dispatch.
    ConversionRequest request;
    request.sources = {source};
    request.target = OutputFormat::vtt;
    // The number 2 depends on the conversion at the top of this test, whose movie.en.vtt still
    // exists.
    EXPECT_EQ(Converter::run(request), QStringList{dir.file(QStringLiteral("movie.en 2.vtt"))});
}

TEST(SubtitleConversion, RefusesWhatIsNotUtf8AndOtherTargets)
{
    test::TempDir dir;
    // Turns the outcome into a string so each case is one comparison. Only ConversionError is
    // caught; another exception would fail the test itself.
    const auto failure = [](const QString &source, OutputFormat target) -> std::string {
        try {
            SubtitleConversion::convert(source, target);
        } catch (const ConversionError &error) {
            return error.description().toStdString();
        }
        return "no error";
    };
    // Builds little-endian UTF-16 with its mark by putting a zero byte after each ASCII character.
    // Subtitles are read as UTF-8 only, without the fallbacks that TextDecoding::decode has, so
    // even marked UTF-16 is refused.
    QByteArray utf16("\xFF\xFE", 2);
    for (const char c : QByteArray("1\n00:00:01,000 --> 00:00:02,000\nhi\n"))
        utf16.append(c).append('\0');
    EXPECT_EQ(failure(dir.write(QStringLiteral("wide.srt"), utf16), OutputFormat::vtt), "“wide.srt” couldn’t be read.");
    // The byte E9 opens a three-byte UTF-8 sequence, which the line break after it can't continue.
    EXPECT_EQ(failure(dir.write(QStringLiteral("latin.srt"), "1\n0 --> 1\ncaf\xE9\n"), OutputFormat::vtt),
              "“latin.srt” couldn’t be read.");
    EXPECT_EQ(failure(dir.file(QStringLiteral("gone.srt")), OutputFormat::vtt), "“gone.srt” couldn’t be read.");
    const QString good = dir.write(QStringLiteral("good.vtt"), "WEBVTT\n");
    EXPECT_EQ(failure(good, OutputFormat::mp4), "This conversion isn’t supported: subtitles to MP4.");
    EXPECT_EQ(failure(good, OutputFormat::tgz), "This conversion isn’t supported: subtitles to TAR.GZ.");
    // The listing shows that no refused conversion left a file behind. It has to come before the
    // successful conversion below, which adds one.
    EXPECT_EQ(dir.entries(), QStringList({"good.vtt", "latin.srt", "wide.srt"}));
    // A file without a single timing line still converts.
    EXPECT_EQ(contents(SubtitleConversion::convert(good, OutputFormat::srt)), QByteArray("\n"));
}
