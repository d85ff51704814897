/*
 * Checks reading, counting and writing of delimited text against one table of small inputs. Each
 * input is parsed whole, parsed in pieces and counted from a file, and the results have to agree,
 * with commas and again with tabs. Further tests cover byte-order marks, chunk boundaries, random
 * grids read back, cancelling, detection of the delimiter and the Excel row limit. Counting takes
 * a path, so those tests first write their bytes to a temporary folder, while parsing takes the
 * bytes themselves.
 */
#include "Convert/DelimitedText.h"

#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

using Rows = QList<QStringList>;

// Flattens a grid to one line, so {{"a", "b"}, {"c"}} shows as [a|b] [c] and a failure prints both
// sides readably. An empty grid shows as nothing; a row without cells and a row with one empty
// cell both show as [].
std::string shown(const Rows &rows)
{
    QStringList out;
    for (const QStringList &row : rows)
        out << u'[' + row.join(u'|') + u']';
    return out.join(u' ').toStdString();
}

struct Case
{
    const char *input;
    Rows rows;
    // Equals the number of rows in every case below: an empty quoted cell at the very end of the
    // input adds neither a row nor a record, but with a delimiter after it, it adds both.
    qint64 records;
};

// Inputs with the grid they parse to and the records counted on their bytes.
const std::vector<Case> cases{
    {"", {}, 0},
    {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, 2},
    {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}, 2},
    {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, 2},
    {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}, 2},
    {"a\r\n\r\nb", {{"a"}, {""}, {"b"}}, 3},
    {"\"line\none\",x\n", {{"line\none", "x"}}, 1},
    {"\"cr\r\nlf\"\r\n", {{"cr\r\nlf"}}, 1},
    {"\"say \"\"hi\"\"\",2\n", {{"say \"hi\"", "2"}}, 1},
    {"ab\"c,d\n", {{"ab\"c", "d"}}, 1},
    {"\"a\"b,c\n", {{"ab", "c"}}, 1},
    {"a\n\nb\n", {{"a"}, {""}, {"b"}}, 3},
    {"a,\n", {{"a", ""}}, 1},
    {",\n", {{"", ""}}, 1},
    {"a\n\"\"", {{"a"}}, 1},
    {"a\n\"\",", {{"a"}, {"", ""}}, 2},
    {"\"open,\nstill", {{"open,\nstill"}}, 1},
    {"\"\"\"\"\n", {{"\""}}, 1},
    {"x\n\"q\"\r", {{"x"}, {"q"}}, 2},
    {"é,日本\n", {{"é", "日本"}}, 1},
};

QByteArray written(const Rows &rows, char delimiter)
{
    return DelimitedText::write(SheetGrid::of(rows), delimiter);
}

} // namespace

TEST(DelimitedText, ParsesAndCountsRecordsAlike)
{
    test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        const SheetGrid grid = DelimitedText::parse(QByteArray(c.input), ',');
        EXPECT_EQ(shown(grid.toLists()), shown(c.rows));
        const QString file = dir.write(QStringLiteral("in.csv"), c.input);
        EXPECT_EQ(DelimitedText::recordCount(file, ','), c.records);
        // The same with tabs in place of commas.
        const QByteArray tabbed = QByteArray(c.input).replace(',', '\t');
        // The swap above also reaches commas inside quotes, so the expected cells need it too:
        // "open,\nstill" has to come back with a tab in the cell.
        Rows tabbedRows = c.rows;
        for (QStringList &row : tabbedRows)
            row.replaceInStrings(QStringLiteral(","), QStringLiteral("\t"));
        EXPECT_EQ(shown(DelimitedText::parse(tabbed, '\t').toLists()), shown(tabbedRows));
        EXPECT_EQ(DelimitedText::recordCount(dir.write(QStringLiteral("in.tsv"), tabbed), '\t'), c.records);
    }
}

TEST(DelimitedText, ParserFedInPiecesParsesAsWhole)
{
    // Pieces of every small size split CR LF, doubled quotes and closing
    // quotes in every place.
    for (const Case &c : cases) {
        const QByteArray input(c.input);
        for (const char delimiter : {',', '\t'}) {
            // The inner copy is needed because replace() changes the array it is called on.
            const QByteArray text = delimiter == ',' ? input : QByteArray(input).replace(',', '\t');
            // The whole parse is the reference here, as the test above already holds it to the
            // table.
            const std::string expected = shown(DelimitedText::parse(text, delimiter).toLists());
            for (qsizetype piece = 1; piece <= 4; ++piece) {
                SCOPED_TRACE(std::string(c.input) + " in pieces of " + std::to_string(piece));
                Rows rows;
                // The cells are turned into strings of their own during the call, so nothing
                // refers to the row once the handler returns.
                DelimitedText::Parser parser(delimiter, [&](const SheetRow &row) {
                    QStringList cells;
                    for (qsizetype column = 0; column < row.cellCount(); ++column)
                        cells << QString::fromUtf8(row.cell(column));
                    rows << cells;
                });
                // The last piece may be shorter: five bytes in pieces of two go in as 2, 2 and 1.
                // Empty input feeds nothing at all.
                for (qsizetype at = 0; at < text.size(); at += piece)
                    parser.feed(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)));
                // A last record without a line break, such as c,d in "a,b\nc,d", can only be known
                // as complete here.
                parser.finish();
                EXPECT_EQ(shown(rows), expected);
                EXPECT_EQ(parser.rows(), rows.size());
            }
        }
    }
}

TEST(DelimitedText, SurveyCountsRecordsAndTheLongestOne)
{
    test::TempDir dir;
    // Input, records and the cells of the longest record. A quoted comma or line break separates
    // nothing, so "x,y",z has two cells, while three bare commas make four.
    const std::vector<std::tuple<const char *, qint64, qint64>> surveyed = {
        {"", 0, 0},       {"a\n", 1, 1},          {"a,b,c\nd\n", 2, 3}, {"\"x,y\",z\n,\n", 2, 2},
        {"a\n,,,", 2, 4}, {"\"a\nb,c\",d", 1, 2},
    };
    for (const auto &[input, records, columns] : surveyed) {
        const DelimitedText::Survey survey = DelimitedText::survey(dir.write(QStringLiteral("s.csv"), input), ',');
        EXPECT_EQ(survey.records, records) << input;
        EXPECT_EQ(survey.columns, columns) << input;
    }
    // A UTF-8 mark on bytes that are no UTF-8 cannot be read.
    EXPECT_THROW(DelimitedText::survey(dir.write(QStringLiteral("b.csv"), "\xEF\xBB\xBF\xFF"), ','), ConversionError);
}

TEST(DelimitedText, WritesQuotingOnlyWhatNeedsIt)
{
    // The tab needs quotes only when tabs delimit, and the comma only when commas do; quotes and
    // both kinds of line break need them either way. The row without cells and the row with one
    // empty cell each become an empty line.
    const Rows rows{{"plain", "a,b", "tab\there", "say \"hi\"", "two\nlines", "cr\rhere"}, {}, {""}};
    EXPECT_EQ(written(rows, ','), QByteArray("plain,\"a,b\",tab\there,\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\"\n"
                                             "\n\n"));
    EXPECT_EQ(written(rows, '\t'), QByteArray("plain\ta,b\t\"tab\there\"\t\"say \"\"hi\"\"\"\t\"two\nlines\"\t"
                                              "\"cr\rhere\"\n\n\n"));
    // A grid without rows still gives one line break, not empty output.
    EXPECT_EQ(written({}, ','), QByteArray("\n"));
}

TEST(DelimitedText, ByteOrderMarksOfCounting)
{
    test::TempDir dir;
    // UTF-16 in 16-bit units: the zero bytes are not text of their own, and a
    // unit whose low byte is a comma is no comma.
    const QString text = QStringLiteral("a,b\n\"c\nd\"\n\u2C2C\n");
    // Both arrays start with their mark and get the same units in opposite byte order: 'a' becomes
    // 61 00 in the first and 00 61 in the second. Both bytes of U+2C2C are 2C, the comma, so it
    // tests either order.
    QByteArray little("\xFF\xFE", 2), big("\xFE\xFF", 2);
    for (const QChar c : text) {
        little.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        big.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(DelimitedText::recordCount(dir.write(QStringLiteral("le.csv"), little), ','), 3);
    EXPECT_EQ(DelimitedText::recordCount(dir.write(QStringLiteral("be.csv"), big), ','), 3);
    // A UTF-8 mark counts as none: the quote after it still opens a quoted cell.
    EXPECT_EQ(DelimitedText::recordCount(dir.write(QStringLiteral("bom.csv"), "\xEF\xBB\xBF\"a\nb\"\nc\n"), ','), 2);
}

TEST(DelimitedText, CountingCarriesItsStateAcrossChunks)
{
    test::TempDir dir;
    // CR LF and a pending quote each split by the 1 MiB chunk boundary.
    for (const char *tail : {"\r\nz\n", "\"\"x\"\nz\n"}) {
        // Exactly one chunk long. For the first tail its last byte becomes the CR, so the LF opens
        // the next chunk and must not count as a second break.
        QByteArray bytes(1 << 20, 'a');
        if (tail[0] == '\r') {
            bytes[(1 << 20) - 1] = '\r';
        } else {
            // Three bytes, 2^20 - 4 letters and a quote fill the chunk exactly. That quote closes
            // the cell or starts a doubled one depending on the next chunk's first byte, here
            // another quote, so the cell goes on.
            bytes = "x\n\"" + QByteArray((1 << 20) - 4, 'a') + "\"";
        }
        // The tail's first character is already the last byte of the chunk.
        bytes += QByteArray(tail + 1);
        const QString file = dir.write(QStringLiteral("big.csv"), bytes);
        EXPECT_EQ(DelimitedText::recordCount(file, ','), DelimitedText::parse(bytes, ',').rowCount()) << tail;
    }
}

TEST(DelimitedText, WrittenGridsReadBackWhole)
{
    test::TempDir dir;
    // A fixed seed gives the same grids on each run, so a failure can be repeated.
    QRandomGenerator random(7);
    // Five of the eight characters can call for quoting. The braces add no terminating zero, so
    // sizeof is the number of characters.
    const char alphabet[] = {'a', ',', '\t', '"', '\n', '\r', ' ', 'x'};
    for (int round = 0; round < 200; ++round) {
        Rows rows;
        const int count = 1 + int(random.bounded(6));
        for (int r = 0; r < count; ++r) {
            QStringList row;
            const int cells = 1 + int(random.bounded(4));
            for (int c = 0; c < cells; ++c) {
                QString cell;
                const int length = int(random.bounded(5));
                for (int k = 0; k < length; ++k)
                    cell += QLatin1Char(alphabet[random.bounded(int(sizeof alphabet))]);
                row << cell;
            }
            rows << row;
        }
        for (const char delimiter : {',', '\t'}) {
            const QByteArray text = written(rows, delimiter);
            // Stops at the first grid that does not read back, with the written text as the
            // message.
            ASSERT_EQ(shown(DelimitedText::parse(text, delimiter).toLists()), shown(rows)) << text.toStdString();
            EXPECT_EQ(DelimitedText::recordCount(dir.write(QStringLiteral("r.csv"), text), delimiter), rows.size());
        }
    }
}

TEST(DelimitedText, CountingFailsReadablyAndStopsWhenCancelled)
{
    test::TempDir dir;
    try {
        DelimitedText::recordCount(dir.file(QStringLiteral("gone.csv")), ',');
        FAIL() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("“gone.csv” couldn’t be read."));
    }
    std::stop_source stop;
    // The stop is requested before the call, so even a file of two bytes has to notice it.
    stop.request_stop();
    EXPECT_THROW(DelimitedText::recordCount(dir.write(QStringLiteral("a.csv"), "a\n"), ',', stop.get_token()),
                 Cancelled);
    EXPECT_THROW(DelimitedText::parse(QByteArray(70000, '\n'), ',', stop.get_token()), Cancelled);
}

TEST(ExcelLimit, RefusesOnlyWhatIsOverTheLimit)
{
    // The limit itself is still allowed; only a larger count throws.
    EXPECT_NO_THROW(ExcelLimit::check(ExcelLimit::rows, ExcelLimit::rows));
    EXPECT_NO_THROW(ExcelLimit::check(0, ExcelLimit::rows));
    try {
        ExcelLimit::check(1200000, ExcelLimit::rows);
        FAIL() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("Excel holds up to 1,048,576 rows; this has 1,200,000. Save as CSV instead."));
    }
}

TEST(DelimitedText, DelimiterComesFromTheFirstRecords)
{
    // Hides the table of the same name above. In the European case semicolons give three cells in
    // each record, commas one, two and two. The UTF-16 text is built with explicit lengths, since
    // its zero bytes would end a plain C string.
    const std::vector<std::pair<QByteArray, char>> cases{
        {"name,amount\nTea,1.5\nBread,2\n", ','},
        // European locales: a semicolon between cells, the comma in numbers.
        {"Name;Amount;Date\nTea;1,5;01.02.2024\nBread;2,25;03.02.2024\n", ';'},
        {"name\tamount\nTea\t1,5\nBread\t2\n", '\t'},
        // Delimiters inside quotes do not count.
        {"\"a;b;c\",x\n\"d;e;f\",y\n", ','},
        {"\"Smith, J\";42\n\"Doe, A\";7\r\n", ';'},
        // One column, or nothing: the comma.
        {"alone\nstill alone\n", ','},
        {"", ','},
        // A record cut by the end of what is read counts only when alone.
        {"a;b;c", ';'},
        // UTF-16 text is judged on its bytes alike.
        {QByteArray("\xFF\xFE", 2) + QByteArray("a\0;\0b\0\n\0c\0;\0d\0\n\0", 16), ';'},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(DelimitedText::detectDelimiter(text), expected) << text.toStdString();
}
