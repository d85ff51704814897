/*
 * Checks how a table is laid out and drawn as a landscape PDF. The layout is tested as plain
 * numbers; the drawing is tested from outside, by running the Poppler tools on the written file
 * for its page count, text and pixels. Both rest on the same figures: a 792 by 612 point page with
 * 36-point margins leaves 720 by 540 points, and a row at the 9-point font is 15.3 points high.
 * The last tests cover cancelling and the form of write that pulls its rows from a callback, which
 * has to match the form that takes a whole grid.
 */
#include "Convert/TablePDF.h"

#include "Convert/DocumentTools.h"
#include "support/TempDir.h"

#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

using Rows = QList<QStringList>;

// Each cell names its own row and column, so the text of a page shows which rows landed on it. Row
// 0 is the header, so numbered(36) ends with r35.
Rows numbered(int rows, int columns = 2)
{
    Rows out;
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row << (r == 0 ? QStringLiteral("Head%1").arg(c) : QStringLiteral("r%1c%2").arg(r).arg(c));
        out << row;
    }
    return out;
}

// Returns -1 when the tool fails or prints no count, which can't be mistaken for a real number of
// pages.
int pageCount(const QString &pdf)
{
    const auto info = test::toolOutput(QStringLiteral("pdfinfo"), {pdf});
    const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info.value_or(QString()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The same number as first and last page limits the output to one page, and the final dash sends
// it to standard output. A failed run gives empty text, so tests for missing text need another
// check beside them.
QString pageText(const QString &pdf, int page)
{
    return test::toolOutput(QStringLiteral("pdftotext"),
                            {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                             QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")})
        .value_or(QString());
}

testing::AssertionResult hasPopplerTools()
{
    return test::installed({QStringLiteral("pdfinfo"), QStringLiteral("pdftotext"), QStringLiteral("pdftoppm")});
}

} // namespace

TEST(TablePDF, ColumnWidthsAndFontFromCharacterCounts)
{
    // A rowsPerPage of 0 means that the case doesn't check it.
    struct Case
    {
        Rows rows;
        std::vector<qreal> widths;
        qreal fontSize;
        qsizetype rowsPerPage;
    };
    const QString forty(40, u'x');
    const QString twoHundred(200, u'x');
    // A column takes 5.4 points per character of its longest cell plus 10, kept between 36 and
    // 220: 10 characters give 64, one gives 15.4 and so 36, and 40 give 226 and so 220. If the sum
    // exceeds 720, widths and font shrink by the same factor, but the font stops at 6. For the
    // rows, 540 / 15.3 is 35 whole rows, less the header 34; at 6 points it is 540 / 10.2, so 52
    // less 1.
    const std::vector<Case> cases{
        {{{"a", "bb", "c"}}, {36, 36, 36}, 9, 34},
        {{{"0123456789"}, {QString::fromUtf8("é😀")}}, {64}, 9, 34},
        // Eight columns capped at 220 points: 1,760 in all, scaled by 0.41 to the 6-point font.
        {{QStringList(8, forty)}, std::vector<qreal>(8, 90), 6, 51},
        // Capped at 220 each: 4 × 220 = 880, scale 720/880 = 0.818, font 7.36.
        {{QStringList(4, twoHundred)}, std::vector<qreal>(4, 180), 9 * 720.0 / 880, 0},
        // A header shorter than the widest row; an empty table is one column.
        {{{"h"}, {"a", forty}}, {36, 220}, 9, 34},
        {{}, {36}, 9, 34},
    };
    for (const Case &c : cases) {
        const TablePDF::Layout layout = TablePDF::layout(SheetGrid::of(c.rows));
        // The loop below indexes both lists by the expected size, so a difference has to end the
        // test here.
        ASSERT_EQ(layout.widths.size(), c.widths.size());
        for (size_t i = 0; i < c.widths.size(); ++i)
            EXPECT_NEAR(layout.widths[i], c.widths[i], 1e-9) << i;
        EXPECT_NEAR(layout.fontSize, c.fontSize, 1e-9);
        EXPECT_NEAR(layout.rowHeight, 1.7 * c.fontSize, 1e-9);
        if (c.rowsPerPage > 0) {
            EXPECT_EQ(layout.rowsPerPage, c.rowsPerPage);
        }
    }
    // Only the first 500 rows are measured ("r599c0" is 6 characters).
    Rows late = numbered(600, 1);
    // Row 550 lies past the measured rows. If it counted, its 100 characters would push the column
    // to the 220-point cap instead of 6 × 5.4 + 10 = 42.4.
    late[550][0] = QString(100, u'w');
    EXPECT_NEAR(TablePDF::layout(SheetGrid::of(late)).widths[0], 6 * 5.4 + 10, 1e-9);
}

TEST(TablePDF, PagesRepeatTheHeader)
{
    ASSERT_TRUE(hasPopplerTools());
    test::TempDir dir;
    // 35 rows (a header and 34 body rows) fit one page; a 36th opens a second.
    const QString one = TablePDF::write(SheetGrid::of(numbered(35)), dir.file(QStringLiteral("one.pdf")));
    EXPECT_EQ(pageCount(one), 1);
    // The same path is given again on purpose: an existing file isn't overwritten, and write
    // returns the name it really used.
    const QString two = TablePDF::write(SheetGrid::of(numbered(36)), dir.file(QStringLiteral("one.pdf")));
    EXPECT_EQ(two, dir.file(QStringLiteral("one 2.pdf")));
    EXPECT_EQ(pageCount(two), 2);
    const QString second = pageText(two, 2);
    EXPECT_TRUE(second.contains(QStringLiteral("Head0")) && second.contains(QStringLiteral("r35c1")))
        << second.toStdString();
    // Row 34 is the last on page 1, so finding it here would mean that a row was drawn twice or
    // the break came too early.
    EXPECT_FALSE(second.contains(QStringLiteral("r34c1")));
    const auto size = test::toolOutput(QStringLiteral("pdfinfo"), {two});
    EXPECT_TRUE(size->contains(QStringLiteral("792 x 612 pts"))) << size->toStdString();
}

TEST(TablePDF, CellsAreOneLineCutWithAnEllipsis)
{
    ASSERT_TRUE(hasPopplerTools());
    test::TempDir dir;
    // The word at the end lies far beyond the column's 220-point cap, so it can be found only if
    // the cell wasn't cut.
    const QString longCell = QStringLiteral("begin ") + QString(300, u'm') + QStringLiteral(" finalword");
    // The last two rows have fewer cells than the header; the missing ones count as empty.
    const QString pdf =
        TablePDF::write(SheetGrid::of({{"Head", "Other", "Third"}, {"first\nsecond", longCell, "short"}, {"only"}, {}}),
                        dir.file(QStringLiteral("t.pdf")));
    const QString text = pageText(pdf, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("first second"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("…"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("finalword")));
    EXPECT_TRUE(text.contains(QStringLiteral("short")) && text.contains(QStringLiteral("only")));

    // An empty table: one page with its header band alone.
    const QString empty = TablePDF::write(SheetGrid(), dir.file(QStringLiteral("empty.pdf")));
    EXPECT_EQ(pageCount(empty), 1);
    // pdftotext ends a page with a form feed, which trimmed() removes as white space.
    EXPECT_EQ(pageText(empty, 1).trimmed(), QString());
}

TEST(TablePDF, ShadingRestartsOnEachPage)
{
    ASSERT_TRUE(hasPopplerTools());
    test::TempDir dir;
    // Of the 39 body rows, 34 fill page 1 and 5 go to page 2, enough for the three bands sampled
    // there. Both columns hold five characters and are 37 points wide, so the table ends at x =
    // 110, well left of the sample at 700.
    const QString pdf = TablePDF::write(SheetGrid::of(numbered(40)), dir.file(QStringLiteral("s.pdf")));
    // At 72 dots per inch one pixel is one point, so layout positions can be used directly as
    // pixel positions.
    ASSERT_TRUE(
        test::toolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"),
                                                      QStringLiteral("-png"), pdf, dir.file(QStringLiteral("page"))}));
    for (const char *name : {"page-1.png", "page-2.png"}) {
        const QImage page(dir.file(QString::fromLatin1(name)));
        ASSERT_EQ(page.size(), QSize(792, 612)) << name;
        // Left of the first text, in the middle of each band: header grey 0.9,
        // the first body row white, the second shaded 0.97, the third white.
        const auto grey = [&](int band) { return qGray(page.pixel(38, int(36 + 15.3 * band + 7.6))); };
        // 0.9 × 255 is 229.5 and 0.97 × 255 is 247.35; the tolerance of 2 allows for rounding in
        // the renderer. White needs none. Band 2, for example, is sampled at 36 + 30.6 + 7.6, so
        // at pixel row 74.
        EXPECT_NEAR(grey(0), 230, 2) << name;
        EXPECT_EQ(grey(1), 255) << name;
        EXPECT_NEAR(grey(2), 247, 2) << name;
        EXPECT_EQ(grey(3), 255) << name;
        // Right of the table: no band.
        EXPECT_EQ(qGray(page.pixel(700, int(36 + 7.6))), 255) << name;
    }
}

TEST(TablePDF, CancelledBeforeAPageLeavesNothing)
{
    test::TempDir dir;
    std::stop_source stop;
    // The stop is requested before the call, so the outcome doesn't depend on timing.
    stop.request_stop();
    EXPECT_THROW(TablePDF::write(SheetGrid::of(numbered(3)), dir.file(QStringLiteral("c.pdf")), stop.get_token()),
                 Cancelled);
    // The directory must be empty, which rules out a partly written file under any name.
    EXPECT_TRUE(dir.entries().isEmpty());
}

TEST(TablePDF, StreamedRowsDrawWhatTheTableDraws)
{
    ASSERT_TRUE(hasPopplerTools());
    test::TempDir dir;
    // Rows of uneven widths over three pages (a widest row late in the table),
    // and no rows at all.
    Rows rows = numbered(80, 3);
    // This gives row 5 a fourth cell while the header has three, so the number of columns must
    // come from the widest row, not the first.
    rows[5] << QStringLiteral("late wide cell");
    rows[60] = QStringList{QStringLiteral("short")};
    for (const Rows &table : {rows, Rows()}) {
        const SheetGrid grid = SheetGrid::of(table);
        const QString whole = TablePDF::write(grid, dir.file(QStringLiteral("whole.pdf")));
        int reads = 0;
        // The callback must deliver the same rows on each call, because write runs it twice: the
        // column widths depend on rows that come after the first one drawn.
        const QString streamed = TablePDF::write(
            [&](const std::function<void(const SheetRow &)> &row) {
                ++reads;
                for (const QStringList &cells : table) {
                    // A new row object for each row keeps cells of the previous one from carrying
                    // over. Text is appended as UTF-8, and finishCell closes the cell, so an empty
                    // cell still counts.
                    SheetRow one;
                    for (const QString &cell : cells) {
                        one.cellText().append(cell.toUtf8());
                        one.finishCell();
                    }
                    row(one);
                }
            },
            dir.file(QStringLiteral("streamed.pdf")));
        EXPECT_EQ(reads, 2);
        const int pages = pageCount(whole);
        EXPECT_EQ(pageCount(streamed), pages);
        // 79 body rows at 34 per page make 34 + 34 + 11, so three pages. The fixed number also
        // catches a failed pdfinfo, since two results of -1 would pass the comparison above.
        EXPECT_EQ(pages, table.isEmpty() ? 1 : 3);
        for (int page = 1; page <= pages; ++page)
            EXPECT_EQ(pageText(streamed, page), pageText(whole, page)) << page;
    }
}
