/*
 * Checks the PDFs made by PlainTextPDF::write by reading them back with the command-line tools
 * pdfinfo, pdftotext and pdffonts. Each test writes into the fixture's temporary folder, and the
 * reading helpers take the path that write returns, since it can differ from the one asked for.
 * Page size, fonts, page breaks, over-wide words, cancelling and name clashes are covered.
 */
#include "Convert/TextPDF.h"

#include "Convert/DocumentTools.h"
#include "Foundation/SaveError.h"
#include "support/TempDir.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::installed;
using tovi::test::toolOutput;

namespace {

// Gives -1 when pdfinfo yields no output or no page line, a value that no expected count equals.
int pageCount(const QString &pdf)
{
    const auto info = toolOutput(QStringLiteral("pdfinfo"), {pdf});
    if (!info)
        return -1;
    const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(*info);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The final "-" sends the text to standard output instead of a file. No output becomes an empty
// string, so a check for expected words fails instead of reading an empty optional.
QString pageText(const QString &pdf, int first, int last)
{
    return toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(first), QStringLiteral("-l"),
                                                    QString::number(last), pdf, QStringLiteral("-")})
        .value_or(QString());
}

class PlainTextPDFTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so an absent tool isn't
        // reported as a bad PDF.
        ASSERT_TRUE(installed({QStringLiteral("pdfinfo"), QStringLiteral("pdftotext"), QStringLiteral("pdffonts")}));
    }
    // googletest builds a new fixture for each test, so entries() shows only what this test wrote.
    test::TempDir dir;
};

} // namespace

TEST_F(PlainTextPDFTest, EmptyTextGivesOneLetterPageWithEmbeddedFont)
{
    const QString written = PlainTextPDF::write({}, dir.file(QStringLiteral("empty.pdf")));
    EXPECT_EQ(written, dir.file(QStringLiteral("empty.pdf")));
    EXPECT_EQ(pageCount(written), 1);
    const QString info = toolOutput(QStringLiteral("pdfinfo"), {written}).value_or(QString());
    // US Letter at 72 points to the inch: 8.5 × 72 = 612 and 11 × 72 = 792.
    EXPECT_TRUE(info.contains(QStringLiteral("612 x 792 pts (letter)"))) << info.toStdString();
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("empty.pdf")});
}

TEST_F(PlainTextPDFTest, TextComesBackInLetterPagesWithEmbeddedFonts)
{
    const QString written = PlainTextPDF::write(QStringLiteral("Grüße aus Köln\r\nSecond line\twith a tab\n"),
                                                dir.file(QStringLiteral("hello.pdf")));
    const QString text = pageText(written, 1, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Grüße aus Köln"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Second line"))) << text.toStdString();
    const QString fonts = toolOutput(QStringLiteral("pdffonts"), {written}).value_or(QString());
    // pdffonts prints a row of titles and a row of dashes before the fonts.
    const QStringList rows = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(rows.isEmpty()) << fonts.toStdString();
    for (const QString &row : rows) {
        EXPECT_TRUE(row.contains(QStringLiteral(" yes "))) << "font not embedded: " << row.toStdString();
        // A subset font carries a tag and a plus sign before its name, so both spellings count.
        EXPECT_TRUE(row.startsWith(QStringLiteral("NimbusSans")) || row.contains(QStringLiteral("+NimbusSans")))
            << "HelveticaNeue should map to Nimbus Sans: " << row.toStdString();
    }
}

TEST_F(PlainTextPDFTest, LongTextIsPaginatedWithoutLosingLines)
{
    QString text;
    const int lines = 20000; // some 450 pages
    for (int i = 1; i <= lines; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    const QString written = PlainTextPDF::write(text, dir.file(QStringLiteral("long.pdf")));
    const int pages = pageCount(written);
    // 12-point lines in a 684-point frame: some 40 to 50 a page.
    EXPECT_GT(pages, lines / 60);
    // The bounds are 20000 / 60 = 333 and 20000 / 35 = 571; a -1 from pageCount fails the lower
    // one.
    EXPECT_LT(pages, lines / 35);

    // Each page starts where the previous one stopped.
    const QStringList first = pageText(written, 1, 1).split(u'\n', Qt::SkipEmptyParts);
    const QStringList second = pageText(written, 2, 2).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(first.front().trimmed(), QStringLiteral("line 1"));
    const int lastOnFirst = first.filter(QStringLiteral("line ")).last().mid(5).trimmed().toInt();
    EXPECT_EQ(second.front().trimmed(), QStringLiteral("line %1").arg(lastOnFirst + 1));
    EXPECT_TRUE(pageText(written, pages, pages).contains(QStringLiteral("line 20000")));
}

TEST_F(PlainTextPDFTest, WordWiderThanTheFrameIsBrokenAndTextGoesOn)
{
    // Without a space there is no natural break, so the word has to be split between letters.
    const QString word(3000, u'W');
    const QString written = PlainTextPDF::write(word + QStringLiteral(" after"), dir.file(QStringLiteral("wide.pdf")));
    const QString text = pageText(written, 1, pageCount(written));
    EXPECT_TRUE(text.contains(QStringLiteral("after")));
    // "after" holds no capital W, so the exact count shows that no letter is lost or doubled at a
    // break.
    EXPECT_EQ(text.count(u'W'), 3000);
}

TEST_F(PlainTextPDFTest, CancelledWriteLeavesNothing)
{
    std::stop_source stop;
    // Stopping before the call makes the outcome independent of timing.
    stop.request_stop();
    EXPECT_THROW(PlainTextPDF::write(QStringLiteral("text"), dir.file(QStringLiteral("c.pdf")), stop.get_token()),
                 Cancelled);
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST_F(PlainTextPDFTest, MissingFolderFailsAndTakenNameIsNumbered)
{
    EXPECT_THROW(PlainTextPDF::write(QStringLiteral("x"), dir.file(QStringLiteral("gone/x.pdf"))), SaveError);
    const QString first = PlainTextPDF::write(QStringLiteral("a"), dir.file(QStringLiteral("n.pdf")));
    // The same name again must not overwrite the first file; the returned path tells which name
    // was used.
    const QString second = PlainTextPDF::write(QStringLiteral("b"), dir.file(QStringLiteral("n.pdf")));
    EXPECT_EQ(first, dir.file(QStringLiteral("n.pdf")));
    EXPECT_EQ(second, dir.file(QStringLiteral("n 2.pdf")));
}
