/*
 * Runs CSV, TSV and XLSX sources through SpreadsheetConversion and checks the written files, the
 * error messages and what is left in the folder. Each test builds its sources in a TempDir, then
 * calls convert for the output paths or failure for the message, and reads results back with
 * contents or XlsxReader. Outputs land beside their source and get a number when the name is
 * taken, so the order of conversions within a test decides the names it expects. Listing the
 * folder afterwards shows whether a failed or stopped run left a partial file.
 */
#include "Convert/SpreadsheetConversion.h"

#include "Convert/Converter.h"
#include "Convert/DelimitedText.h"
#include "Convert/DocumentTools.h"
#include "Convert/Route.h"
#include "Convert/XlsxReader.h"
#include "Convert/XlsxWriter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/ZipWriter.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tovi;

namespace {

using Rows = QList<QStringList>;

// An unreadable file also gives empty bytes, so a comparison with expected text fails for a
// missing output as well.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses Excel's full row limit. The default token never asks for a stop, so only tests of
// cancelling pass one.
QStringList convert(const QString &source, OutputFormat target, const CancelToken &cancel = {})
{
    return SpreadsheetConversion::convert(source, target, ExcelLimit::rows, cancel);
}

// A workbook package of one sheet with these rows (and shared strings).
QString workbook(const test::TempDir &dir, const QString &name, const QByteArray &sheetData,
                 const QByteArray &strings = {})
{
    // Just the workbook and its sheet, with no content types or relationships. sheetData is
    // inserted as raw XML, so callers can describe odd cells that XlsxWriter might not produce.
    std::vector<ZipWriter::Entry> entries{
        {QStringLiteral("xl/workbook.xml"), "<workbook><sheets><sheet name=\"A\"/></sheets></workbook>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         "<worksheet><sheetData>" + sheetData + "</sheetData></worksheet>"}};
    // Cells of type "s" hold an index into this part, so a sheet that uses them has to come with
    // strings.
    if (!strings.isEmpty())
        entries.push_back({QStringLiteral("xl/sharedStrings.xml"), strings});
    return dir.write(name, ZipWriter::archive(entries));
}

// Gives the message of a failed conversion. A conversion that succeeds gives "no error", which
// then shows up as a plain mismatch. The limit can be lowered so that a row limit is testable with
// three rows.
std::string failure(const QString &source, OutputFormat target, qint64 limit = ExcelLimit::rows)
{
    try {
        SpreadsheetConversion::convert(source, target, limit);
    } catch (const Error &error) {
        return error.description().toStdString();
    }
    return "no error";
}

} // namespace

TEST(SpreadsheetConversion, BetweenDelimitedFormats)
{
    test::TempDir dir;
    const QString csv = dir.write(QStringLiteral("data.csv"), "name,note\r\n\"Ann\",\"a\tb\"\r\nBob,\"x,y\"\r\n");
    const QStringList tsv = convert(csv, OutputFormat::tsv);
    EXPECT_EQ(tsv, QStringList{dir.file(QStringLiteral("data.tsv"))});
    // Quotes are decided anew for the target: "Ann" needs none, the tab inside a field now does,
    // and the comma no longer does. CRLF becomes LF.
    EXPECT_EQ(contents(tsv[0]), QByteArray("name\tnote\nAnn\t\"a\tb\"\nBob\tx,y\n"));
    const QStringList back = convert(tsv[0], OutputFormat::csv);
    // The source already holds data.csv, so the way back is numbered.
    EXPECT_EQ(back, QStringList{dir.file(QStringLiteral("data 2.csv"))});
    EXPECT_EQ(contents(back[0]), QByteArray("name,note\nAnn,a\tb\nBob,\"x,y\"\n"));
    // The source is never written.
    EXPECT_EQ(contents(csv), QByteArray("name,note\r\n\"Ann\",\"a\tb\"\r\nBob,\"x,y\"\r\n"));
}

TEST(SpreadsheetConversion, SourcesInOtherEncodings)
{
    test::TempDir dir;
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // The output is expected as UTF-8 with LF and no byte order mark, whichever encoding the
    // source had.
    const QString expected = QString::fromUtf8("café,€5\n");
    QByteArray utf16le("\xFF\xFE", 2);
    // UTF-16 little endian by hand: the low byte goes first, so € (U+20AC) becomes AC 20.
    for (const QChar c : QString::fromUtf8("café,€5\r\n"))
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    // In Windows-1252, E9 is é and 80 is €. That literal is split before the 5 because a hex
    // escape takes in each hex digit that follows it.
    const std::vector<Case> cases{
        {"bom.csv", QByteArray("\xEF\xBB\xBF") + "café,€5\n"},
        {"cp1252.csv", QByteArray("caf\xE9,\x80"
                                  "5\n")},
        {"utf16.csv", utf16le},
    };
    for (const Case &c : cases) {
        const QString source = dir.write(QString::fromLatin1(c.name), c.bytes);
        const QStringList out = convert(source, OutputFormat::csv);
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(QString::fromUtf8(contents(out[0])), expected) << c.name;
    }
    // A UTF-8 mark on bytes that are no UTF-8.
    EXPECT_EQ(failure(dir.write(QStringLiteral("broken.csv"), "\xEF\xBB\xBF\xFF\xFE"), OutputFormat::tsv),
              "“broken.csv” couldn’t be read.");
    EXPECT_EQ(failure(dir.file(QStringLiteral("gone.csv")), OutputFormat::tsv), "“gone.csv” couldn’t be read.");
}

TEST(SpreadsheetConversion, EmptySources)
{
    test::TempDir dir;
    const QString csv = dir.write(QStringLiteral("empty.csv"), "");
    // An empty source still gives one line feed, not an empty file.
    EXPECT_EQ(contents(convert(csv, OutputFormat::tsv)[0]), QByteArray("\n"));
    const QString xlsx = convert(csv, OutputFormat::xlsx)[0];
    EXPECT_TRUE(XlsxReader::firstSheet(xlsx).isEmpty());
    EXPECT_TRUE(contents(convert(csv, OutputFormat::pdf)[0]).startsWith("%PDF-"));
    // An empty XLSX sheet back to CSV: a single line feed.
    EXPECT_EQ(contents(convert(xlsx, OutputFormat::csv)[0]), QByteArray("\n"));
}

TEST(SpreadsheetConversion, XlsxNamesItsSheetAfterTheSource)
{
    test::TempDir dir;
    // The suffix is in capitals, so the type has to be recognised regardless of case, and the base
    // name has to lose it before it names the sheet.
    const QString source = dir.write(QStringLiteral("Report.CSV"), "Item,Count,Done\nPens,12,TRUE\n");
    const QStringList out = convert(source, OutputFormat::xlsx);
    EXPECT_EQ(out, QStringList{dir.file(QStringLiteral("Report.xlsx"))});
    const auto workbook =
        test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), out[0], QStringLiteral("xl/workbook.xml")});
    // Without a result from unzip this check is skipped; the rows are still compared below through
    // XlsxReader.
    if (workbook) {
        EXPECT_TRUE(workbook->contains(QStringLiteral("<sheet name=\"Report\" sheetId=\"1\" r:id=\"rId1\"/>")));
    }
    EXPECT_EQ(XlsxReader::firstSheet(out[0]).toLists(), Rows({{"Item", "Count", "Done"}, {"Pens", "12", "TRUE"}}));
    // Naming twice numbers the second.
    EXPECT_EQ(convert(source, OutputFormat::pdf), QStringList{dir.file(QStringLiteral("Report.pdf"))});
    EXPECT_EQ(convert(source, OutputFormat::pdf), QStringList{dir.file(QStringLiteral("Report 2.pdf"))});
}

TEST(SpreadsheetConversion, BooleansOfAWorkbookReadAsWords)
{
    test::TempDir dir;
    // The cells carry no references, so their place follows from their order. Type "s" looks up a
    // shared string, 0 being "on" and 1 "off"; type "b" holds 1 or 0 for TRUE or FALSE.
    const QString book = workbook(dir, QStringLiteral("flags.xlsx"),
                                  R"(<row><c t="s"><v>0</v></c><c t="b"><v>1</v></c></row>)"
                                  R"(<row><c t="s"><v>1</v></c><c t="b"><v>0</v></c></row>)",
                                  "<sst><si><t>on</t></si><si><t>off</t></si></sst>");
    EXPECT_EQ(contents(convert(book, OutputFormat::csv)[0]), QByteArray("on,TRUE\noff,FALSE\n"));
}

TEST(SpreadsheetConversion, RowLimitIsCheckedBeforeParsing)
{
    test::TempDir dir;
    QByteArray bytes;
    bytes.reserve(3 * 1048577);
    // 1,048,577 rows are one more than the 2^20 a sheet can hold.
    for (int i = 0; i < 1048577; ++i)
        bytes.append("a\n");
    const QString source = dir.write(QStringLiteral("big.csv"), bytes);
    EXPECT_EQ(failure(source, OutputFormat::xlsx),
              "Excel holds up to 1,048,576 rows; this has 1,048,577. Save as CSV instead.");
    // The refusal came before any output was left in the folder.
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("big.csv")});
    // The same file to TSV goes through.
    EXPECT_EQ(contents(convert(source, OutputFormat::tsv)[0]).size(), bytes.size());
    // A limit is enforced on XLSX sources by the writer.
    const QString xlsx = dir.write(QStringLiteral("three.csv"), "a\nb\nc\n");
    // The variable xlsx holds the path of a CSV file, and workbook is what it was converted to.
    // The two checks below thus cover one source of each kind, three rows against a limit of 2.
    const QString workbook = convert(xlsx, OutputFormat::xlsx)[0];
    EXPECT_EQ(failure(workbook, OutputFormat::xlsx, 2), "Excel holds up to 2 rows; this has 3. Save as CSV instead.");
    EXPECT_EQ(failure(xlsx, OutputFormat::xlsx, 2), "Excel holds up to 2 rows; this has 3. Save as CSV instead.");
}

TEST(SpreadsheetConversion, UnsupportedPairs)
{
    test::TempDir dir;
    const QString csv = dir.write(QStringLiteral("t.csv"), "a\n");
    // Two bytes are enough, since the refusal names the format and doesn't complain about the
    // content.
    const QString ods = dir.write(QStringLiteral("t.ods"), "PK");
    const std::vector<std::tuple<QString, OutputFormat, const char *>> cases{
        {ods, OutputFormat::pdf, "This conversion isn’t supported: ODS to PDF."},
        {csv, OutputFormat::extract, "This conversion isn’t supported: spreadsheet to UNZIP."},
        {csv, OutputFormat::tgz, "This conversion isn’t supported: spreadsheet to TAR.GZ."},
        {csv, OutputFormat::png, "This conversion isn’t supported: spreadsheet to PNG."},
    };
    for (const auto &[source, target, text] : cases)
        EXPECT_EQ(failure(source, target), text);
    EXPECT_EQ(dir.entries(), QStringList({"t.csv", "t.ods"}));
    try {
        // Reading directly throws a ConversionError with wording of its own, as no target is
        // involved.
        SpreadsheetConversion::read(ods);
        FAIL() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("This conversion isn’t supported: reading ODS."));
    }
}

TEST(SpreadsheetConversion, HostileWorkbooksFailReadablyAndLeaveNothing)
{
    test::TempDir dir;
    // A single cell in the last row and the last column, XFD being column 16,384. Held as a full
    // grid, it would take 2^20 × 2^14 = 2^34 cells, about 17 billion, so the size must be refused
    // before such a grid is built.
    const QString corner =
        workbook(dir, QStringLiteral("corner.xlsx"), R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)");
    const QString junk = dir.write(QStringLiteral("junk.xlsx"), QByteArray(5000, 'x'));
    // The message must be the same for each target, because the source fails rather than the
    // writer.
    for (const OutputFormat target : {OutputFormat::csv, OutputFormat::pdf, OutputFormat::xlsx}) {
        EXPECT_EQ(failure(corner, target),
                  "“corner.xlsx” is too large to convert: its first sheet spans 1,048,576 rows by 16,384 columns.");
        EXPECT_EQ(failure(junk, target), "“junk.xlsx” couldn’t be read.");
    }
    EXPECT_EQ(dir.entries(), QStringList({"corner.xlsx", "junk.xlsx"}));
}

TEST(SpreadsheetConversion, CancelledConversionsLeaveNothing)
{
    test::TempDir dir;
    const QString csv = dir.write(QStringLiteral("c.csv"), "a,b\n");
    std::stop_source stop;
    // The stop is requested before the conversion begins, so even a tiny source must notice it.
    stop.request_stop();
    for (const OutputFormat target : {OutputFormat::xlsx, OutputFormat::pdf})
        EXPECT_THROW(convert(csv, target, stop.get_token()), Cancelled);
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("c.csv")});
}

TEST(SpreadsheetConversion, TheRouteOffersAndRuns)
{
    test::TempDir dir;
    const QString csv = dir.write(QStringLiteral("r.csv"), "a\n");
    const SourceFacts facts = SourceFacts::of(csv);
    // The lookup by facts and target is checked first, then the same pair goes through
    // Converter::run, so a broken route can be told from a failing conversion.
    const Route *route = Routes::find(facts, OutputFormat::xlsx);
    ASSERT_NE(route, nullptr);
    EXPECT_STREQ(route->name, "spreadsheet");
    ConversionRequest request;
    request.sources = {csv};
    request.target = OutputFormat::xlsx;
    EXPECT_EQ(Converter::run(request), QStringList{dir.file(QStringLiteral("r.xlsx"))});
}

TEST(SpreadsheetConversion, AStopWhileStreamingLeavesNothing)
{
    test::TempDir dir;
    QByteArray csv;
    csv.reserve(40 << 20);
    // One million rows stay below Excel's limit of 1,048,576, so the XLSX run can't end with the
    // row error before it is stopped. The rows are long enough for the output to pass the
    // watcher's threshold.
    for (int i = 0; i < 1000000; ++i)
        csv += QByteArray::number(i) + ",\"name " + QByteArray::number(i % 977) + "\",text with words "
               + QByteArray::number(i * 7) + "\n";
    const QString source = dir.write(QStringLiteral("big.csv"), csv);
    // Frees the text, which is on disk by now, before the conversions start.
    csv = QByteArray();
    for (const OutputFormat target : {OutputFormat::xlsx, OutputFormat::tsv}) {
        // Stopped once the partial output has grown past a few pieces.
        std::stop_source stop;
        // Polls the folder from a second thread while the conversion runs in this one. A stop
        // source can't be reset, so each target gets its own. It is declared before the thread
        // that refers to it, and so outlives it.
        std::jthread watcher([&](std::stop_token done) {
            while (!done.stop_requested()) {
                for (const QFileInfo &file : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden)) {
                    // The partial output is a hidden file in the target folder, which is why the
                    // listing asks for hidden files. More than 2 MiB in it shows that writing is
                    // well under way. If that size were never seen, no stop would come and the
                    // expected Cancelled would be missing.
                    if (file.fileName().startsWith(u'.') && file.size() > (2 << 20)) {
                        stop.request_stop();
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        EXPECT_THROW(convert(source, target, stop.get_token()), Cancelled) << Formats::label(target).toStdString();
        // Ends the polling even if the conversion returned without being stopped; otherwise the
        // join would wait forever.
        watcher.request_stop();
        watcher.join();
        EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("big.csv")});
    }
}

TEST(SpreadsheetConversion, SemicolonSeparatedTextIsSplitOnSemicolons)
{
    test::TempDir dir;
    // The commas here are decimal commas. Splitting on them would tear "1,5" into two cells, and
    // the quoted semicolon must not split "Bread; rye" either.
    const QString source = dir.write(QStringLiteral("european.csv"), "Name;Amount\nTea;1,5\n\"Bread; rye\";2,25\n");
    for (OutputFormat target : {OutputFormat::tsv, OutputFormat::xlsx}) {
        const QString out = convert(source, target).first();
        // TSV is compared byte for byte; the workbook is read back and compared by its cells,
        // where "1,5" must still be one value.
        if (target == OutputFormat::tsv)
            EXPECT_EQ(contents(out), "Name\tAmount\nTea\t1,5\nBread; rye\t2,25\n");
        else
            EXPECT_EQ(SpreadsheetConversion::read(out, {}).toLists(),
                      Rows({{"Name", "Amount"}, {"Tea", "1,5"}, {"Bread; rye", "2,25"}}));
    }
}
