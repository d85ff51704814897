/*
 * Tests reading and writing of xlsx workbooks, from single helpers up to whole packages. Reader
 * tests either hand sheet XML straight to XlsxReader::cells, which throws Damaged or TooLarge, or
 * build a ZIP package and call firstSheet, which reports trouble as a ConversionError with a
 * readable message. Writer tests compare exact markup, read the workbook back through XlsxReader
 * and check its parts with unzip and xmllint. Grids are compared as lists of rows, padded with
 * empty strings to one width.
 */
#include "Convert/XlsxReader.h"
#include "Convert/XlsxWriter.h"
#include "Foundation/ZipWriter.h"

#include "Convert/DocumentTools.h"
#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include "Convert/DelimitedText.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

using Rows = QList<QStringList>;

// The one sheet is tied to its part by r:id, here rId1. A package with a relationships part must
// define that id to lead to the sheet.
const char *const workbookXml =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets></workbook>)";

// Takes only the rows, so each test shows just the cells it is about.
QByteArray sheetXml(const QByteArray &sheetData)
{
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
           + sheetData + "</sheetData></worksheet>";
}

// A ZIP package of the named parts, written by our zip writer.
QString package(const test::TempDir &dir, const QString &name, const std::vector<std::pair<QString, QByteArray>> &parts)
{
    // Entries are pushed in the order given, which lets a test put the parts in an unusual order.
    std::vector<ZipWriter::Entry> entries;
    for (const auto &[path, bytes] : parts)
        entries.push_back({path, bytes});
    return dir.write(name, ZipWriter::archive(entries));
}

// Skips the ZIP package and the styles, so the cell parser's own exceptions reach the test. The
// position of a string in the list is the index that a t="s" cell refers to.
Rows cellsOf(const QByteArray &sheetData, const QStringList &strings = {})
{
    XlsxReader::SharedStrings table;
    for (const QString &s : strings)
        table.append(s.toUtf8());
    return XlsxReader::cells(sheetXml(sheetData), table).toLists();
}

} // namespace

TEST(XlsxReader, ColumnReferencesAndNames)
{
    // Letters count in base 26 without a zero: AA is 1 × 26 + 1 - 1 = 26, and XFD is 24 × 676 + 6
    // × 26 + 4 - 1 = 16383. A reference with no leading capital letter gives 0, as "12", "b2" and
    // the empty one show.
    const std::vector<std::pair<const char *, qint64>> references{
        {"A1", 0}, {"Z9", 25}, {"AA1", 26}, {"ZZ3", 701}, {"AAA1", 702}, {"XFD1048576", 16383},
        {"12", 0}, {"b2", 0},  {"", 0},     {"B", 1}};
    for (const auto &[reference, index] : references) {
        EXPECT_EQ(XlsxReader::columnIndex(QString::fromLatin1(reference)), index) << reference;
        // Only references with a column can make the trip back. For the empty string, reference[0]
        // is the terminating null, so it is skipped as well.
        if (reference[0] >= 'A' && reference[0] <= 'Z') {
            EXPECT_EQ(XlsxReader::columnName(index), QString::fromLatin1(reference).remove(QRegularExpression("\\d")));
        }
    }
    // Letters enough to leave 64 bits behind saturate instead of wrapping.
    EXPECT_GT(XlsxReader::columnIndex(QString(40, u'Z')), 16383);
}

TEST(XlsxReader, FirstSheetPathFollowsTheFirstSheetsRelationship)
{
    const QByteArray workbook(workbookXml);
    // The decoy rId9 comes first, so a lookup by position instead of by Id would return other.xml.
    const auto rels = [](const char *target) -> QByteArray {
        return QByteArray(
                   R"(<Relationships><Relationship Id="rId9" Target="other.xml"/><Relationship Id="rId1" Target=")")
               + target + "\"/></Relationships>";
    };
    // A relative target is resolved against xl/, the folder of the workbook part.
    EXPECT_EQ(XlsxReader::firstSheetPath(workbook, QByteArray(rels("worksheets/data.xml"))),
              QStringLiteral("xl/worksheets/data.xml"));
    // A leading slash means the package root; it is dropped because ZIP entry names have none.
    EXPECT_EQ(XlsxReader::firstSheetPath(workbook, QByteArray(rels("/custom/s.xml"))), QStringLiteral("custom/s.xml"));
    // The dots are kept as they stand and not resolved.
    EXPECT_EQ(XlsxReader::firstSheetPath(workbook, QByteArray(rels("../up.xml"))), QStringLiteral("xl/../up.xml"));
    // Without relationships, without a sheet or without a matching Id there is no path. firstSheet
    // then falls back to xl/worksheets/sheet1.xml, as FirstSheetOfAPackage shows.
    EXPECT_EQ(XlsxReader::firstSheetPath(workbook, std::nullopt), std::nullopt);
    EXPECT_EQ(XlsxReader::firstSheetPath("<workbook><sheets/></workbook>", QByteArray(rels("a.xml"))), std::nullopt);
    EXPECT_EQ(XlsxReader::firstSheetPath(workbook, QByteArray("<Relationships/>")), std::nullopt);
    // Only the first sheet counts, and an unclosed workbook still names it.
    EXPECT_EQ(XlsxReader::firstSheetPath(R"(<workbook><sheets><sheet r:id="rId9"/><sheet r:id="rId1"/>)",
                                         QByteArray(rels("x.xml"))),
              QStringLiteral("xl/other.xml"));
}

TEST(XlsxReader, SharedStringsKeepTheirIndexes)
{
    const XlsxReader::SharedStrings strings = XlsxReader::sharedStrings(
        R"(<sst><si><t>plain</t></si><si/><si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r></si><si><t>日本</t><rPh><t>にほん</t></rPh></si><si><t xml:space="preserve"> a &amp; b </t></si></sst>)");
    // The empty <si/> must keep its place: without it "rich text" would move from index 2 to 1 and
    // cells would show the wrong strings. Rich runs are joined, and the phonetic text in rPh is
    // kept after the base text.
    ASSERT_EQ(strings.size(), 5);
    const QStringList expected{"plain", "", "rich text", "日本にほん", " a & b "};
    for (qsizetype i = 0; i < strings.size(); ++i)
        EXPECT_EQ(QString::fromUtf8(strings.at(i)), expected[i]);
}

TEST(XlsxReader, CellsByType)
{
    const Rows rows = cellsOf(
        R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="b"><v>1</v></c><c r="C1" t="b"><v>0</v></c><c r="D1"><v>3.25</v></c><c r="E1" t="str"><f>A1&amp;"x"</f><v>fx</v></c><c r="F1" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c><c r="G1" t="e"><v>#DIV/0!</v></c><c r="H1" t="s"><v>7</v></c><c r="I1" t="s"><v>x</v></c><c r="J1"><f>1+1</f></c><c r="K1" t="d"><v>2024-01-31</v></c></row>)",
        {"zero", "one"});
    ASSERT_EQ(rows.size(), 1);
    // A formula shows its stored value: E1 gives "fx", while J1 has none and stays empty. H1
    // points past the two strings and I1 has an index that is no number; both read as empty
    // instead of failing. The empty cells still hold their places, so the date lands in K.
    EXPECT_EQ(rows[0],
              QStringList({"one", "TRUE", "FALSE", "3.25", "fx", "inline", "#DIV/0!", "", "", "", "2024-01-31"}));
}

TEST(XlsxReader, PlacesCellsAndRows)
{
    // The expected rows are rectangular: the widest row sets the width, so a lone "3" under two
    // columns becomes {"3", ""}.
    struct Case
    {
        const char *data;
        Rows rows;
    };
    const std::vector<Case> cases{
        // No references: consecutive columns and rows.
        {"<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>", {{"1", "2"}, {"3", ""}}},
        // A first value in B2 leaves an empty first row and column.
        {R"(<row r="2"><c r="B2"><v>x</v></c></row>)", {{"", ""}, {"", "x"}}},
        // A reference jumps; the cell after it runs on.
        {R"(<row r="1"><c r="C1"><v>c</v></c><c><v>d</v></c></row>)", {{"", "", "c", "d"}}},
        // Rows out of order, a place written twice (the later wins), a row
        // number that is no number (the next row).
        {R"(<row r="3"><c r="A3"><v>3</v></c></row><row r="1"><c r="A1"><v>1</v></c><c r="A1"><v>again</v></c></row><row r="x"><c r="B2"><v>2</v></c></row>)",
         {{"again", ""}, {"", "2"}, {"3", ""}}},
        // Rows before the first are left out.
        {R"(<row r="0"><c r="A0"><v>gone</v></c></row><row><c><v>kept</v></c></row>)", {{"kept"}}},
        // Only empty cells, or nothing at all: an empty grid.
        {R"(<row r="1"><c r="A1"/><c r="B1" t="s"><v></v></c></row>)", {}},
        {"", {}},
    };
    // The sheet data is printed on failure because the cases have no names.
    for (const Case &c : cases)
        EXPECT_EQ(cellsOf(c.data), c.rows) << c.data;
    // Malformed XML is damage, not the cells before the error.
    EXPECT_THROW(cellsOf(R"(<row r="1"><c r="A1"><v>ok</v></c></row><row r="2"><c r="A2"><v>late</v></c><oops></row>)"),
                 XlsxReader::Damaged);
}

TEST(XlsxReader, HugeSpansFailAtOnce)
{
    // The span is what counts, not the number of cells written: the last case has two cells but
    // spans 100000 × 702, which is 70,200,000 places. The first case stays within Excel's own
    // limits and is still refused; the next two are one column and one row past them.
    struct Case
    {
        const char *data;
        qint64 rows;
        qint64 columns;
    };
    const std::vector<Case> cases{
        {R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)", 1048576, 16384},
        {R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)", 1, 16385},
        {R"(<row r="1048577"><c r="A1048577"><v>1</v></c></row>)", 1048577, 1},
        {R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="100000"><c r="ZZ100000"><v>1</v></c></row>)", 100000, 702},
    };
    for (const Case &c : cases) {
        // A try block instead of EXPECT_THROW, because the extent carried by the exception is
        // checked too.
        try {
            cellsOf(c.data);
            ADD_FAILURE() << c.data << ": no error";
        } catch (const XlsxReader::TooLarge &error) {
            // Both numbers are counts from row 1 and column A: XFE has index 16384, so 16385
            // columns.
            EXPECT_EQ(error.rows(), c.rows) << c.data;
            EXPECT_EQ(error.columns(), c.columns) << c.data;
        }
    }
}

TEST(XlsxReader, DatesTimesAndPercentagesReadAsTheyShow)
{
    test::TempDir dir;
    // Built-in formats by id, custom ones by their code; cellXfs' order is the style index.
    const QByteArray styles =
        R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="9"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd\ hh:mm"/><numFmt numFmtId="165" formatCode="[h]:mm:ss"/>
<numFmt numFmtId="166" formatCode="0.0%"/><numFmt numFmtId="167" formatCode="#,##0.00"/>
<numFmt numFmtId="168" formatCode="[$-409]mmm d, yyyy;@"/><numFmt numFmtId="169" formatCode="h:mm AM/PM"/>
<numFmt numFmtId="170" formatCode="mm:ss"/><numFmt numFmtId="171" formatCode="&quot;days&quot; 0"/>
<numFmt numFmtId="172" formatCode="0.00E+00"/></numFmts>
<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>
<cellXfs count="15"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="9"/><xf numFmtId="10"/><xf numFmtId="21"/>
<xf numFmtId="22"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/>
<xf numFmtId="168"/><xf numFmtId="169"/><xf numFmtId="170"/><xf numFmtId="171"/><xf numFmtId="172"/></cellXfs>
</styleSheet>)";
    struct Case
    {
        int style;
        const char *value;
        const char *shown;
    };
    // Dates come out in one fixed form whatever the format's own order, so "mmm d, yyyy" also
    // gives 2024-01-15. Times are rounded to the second: 0.00173611111 × 86400 is just under 150,
    // shown as 00:02:30, and 0.99999999 rounds up to a full day and wraps to 00:00:00. Elapsed
    // time doesn't wrap, so 1.5 days are 36:00:00. Percentages round halves away from zero: 12.5
    // becomes 13 and -12.5 becomes -13.
    const Case cases[] = {
        {0, "45306", "45306"},
        {1, "45306", "2024-01-15"},
        // A date shows its day whatever the time of day.
        {1, "45306.99", "2024-01-15"},
        // The 1900 system's first days, its 29 February 1900 and the day after.
        {1, "1", "1900-01-01"},
        {1, "59", "1900-02-28"},
        {1, "60", "1900-02-29"},
        {1, "61", "1900-03-01"},
        {1, "2958465", "9999-12-31"},
        // Not a date: written as stored.
        {1, "-1", "-1"},
        {1, "2958466", "2958466"},
        {2, "0.125", "13%"},
        {2, "-0.125", "-13%"},
        {3, "0.12345", "12.35%"},
        {3, "1", "100.00%"},
        {4, "0.5", "12:00:00"},
        {4, "0.99999999", "00:00:00"},
        {5, "45306.75", "2024-01-15 18:00:00"},
        {6, "45306.0104166667", "2024-01-15 00:15:00"},
        {7, "1.5", "36:00:00"},
        {8, "0.4567", "45.7%"},
        {9, "1234.5", "1234.5"},
        {10, "45306", "2024-01-15"},
        {11, "0.75", "18:00:00"},
        // m beside s is minutes.
        {12, "0.00173611111", "00:02:30"},
        {13, "12", "12"},
        {14, "12000", "12000"},
        // A style past the table is a plain number.
        {15, "45306", "45306"},
    };
    QByteArray data;
    // Rows and cells have no references, so they are placed one after another and row i of the
    // result belongs to case i.
    for (const Case &c : cases)
        data += "<row><c s=\"" + QByteArray::number(c.style) + "\"><v>" + c.value + "</v></c></row>";
    // Text and booleans keep their text in a date style.
    data += R"(<row><c s="1" t="s"><v>0</v></c><c s="1" t="b"><v>1</v></c><c s="1" t="str"><v>45306</v></c></row>)";
    const QByteArray strings = "<sst><si><t>45306</t></si></sst>";
    // No relationships part is packed, so the sheet is found under the fallback name sheet1.xml.
    const auto book = [&](const QString &name, const QByteArray &workbook, const QByteArray &stylesPart) {
        return package(dir, name,
                       {{QStringLiteral("xl/workbook.xml"), workbook},
                        {QStringLiteral("xl/styles.xml"), stylesPart},
                        {QStringLiteral("xl/sharedStrings.xml"), strings},
                        {QStringLiteral("xl/worksheets/sheet1.xml"), sheetXml(data)}});
    };
    const Rows rows = XlsxReader::firstSheet(book(QStringLiteral("book.xlsx"), workbookXml, styles)).toLists();
    // One row more than the cases, for the text and boolean row; the assertion also guards the
    // indexing below.
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(rows[qsizetype(i)].value(0), QString::fromLatin1(cases[i].shown))
            << "style " << cases[i].style << " value " << cases[i].value;
    // The style applies to plain numbers only: the shared string and the formula text "45306" must
    // not become 2024-01-15.
    EXPECT_EQ(rows.last(), QStringList({"45306", "TRUE", "45306"}));

    // The 1904 date system counts from 1 January 1904.
    QByteArray workbook1904 = workbookXml;
    // This changes a copy, so the shared workbook constant stays in the 1900 system.
    workbook1904.replace("<sheets>", R"(<workbookPr date1904="1"/><sheets>)");
    const Rows shifted = XlsxReader::firstSheet(book(QStringLiteral("1904.xlsx"), workbook1904, styles)).toLists();
    // The two systems lie 1462 days apart, so serial 45306 moves from 2024-01-15 to 2028-01-16.
    // The indexes are positions in the case table: 1 is that date, 3 is serial 1 and 16 is the
    // date with a time.
    EXPECT_EQ(shifted.value(1).value(0), QStringLiteral("2028-01-16"));
    EXPECT_EQ(shifted.value(3).value(0), QStringLiteral("1904-01-02"));
    EXPECT_EQ(shifted.value(16).value(0), QStringLiteral("2028-01-16 18:00:00"));

    // Damaged styles make the book unreadable, as a damaged string table does.
    const QString damaged = book(QStringLiteral("damaged.xlsx"), workbookXml, "<styleSheet><cellXfs><xf numFmtId=");
    EXPECT_THROW(XlsxReader::firstSheet(damaged), ConversionError);
}

TEST(XlsxReader, NumberFormatKinds)
{
    using Kind = SheetNumberFormats::Format::Kind;
    // Letters count only outside quotes and colour or locale brackets: the d in "Standard" or
    // [Red] makes no date. An m is a month by itself and minutes next to h or s. A bracketed unit
    // such as [mm] means elapsed time. The second member is the number of decimals of a
    // percentage; "0.000%;[Red]-0.000%" gives 3, not the 6 of both sections together.
    const std::pair<const char16_t *, SheetNumberFormats::Format> cases[] = {
        {u"General", {}},
        {u"0.00", {}},
        {u"@", {}},
        {u"\"Standard\" 0", {}},
        {u"yyyy-mm-dd", {Kind::date}},
        {u"d/m/yy", {Kind::date}},
        {u"mmmm", {Kind::date}},
        {u"[Red][$-F800]dddd, mmmm dd, yyyy", {Kind::date}},
        {u"hh:mm", {Kind::time}},
        {u"mm:ss.0", {Kind::time}},
        {u"[mm]:ss", {Kind::elapsedTime}},
        {u"d.m.yyyy h:mm", {Kind::dateTime}},
        {u"0%", {Kind::percent, 0}},
        {u"0.000%;[Red]-0.000%", {Kind::percent, 3}},
        {u"#,##0;\"date\"", {}},
        {u"[Blue]0.0E+0", {}},
    };
    // The code is printed as text, since the enumerator alone wouldn't tell which format failed.
    for (const auto &[code, format] : cases)
        EXPECT_EQ(SheetNumberFormats::classify(code), format) << QString::fromUtf16(code).toStdString();
}

TEST(XlsxReader, FirstSheetOfAPackage)
{
    test::TempDir dir;
    // The target deliberately isn't sheet1.xml, so following the relationship and using the
    // fallback give different rows.
    const QByteArray rels =
        R"(<Relationships><Relationship Id="rId1" Target="/xl/worksheets/first.xml"/></Relationships>)";
    const QByteArray first = sheetXml(R"(<row><c t="s"><v>0</v></c><c><v>2</v></c></row>)");
    const QByteArray second = sheetXml(R"(<row><c><v>second</v></c></row>)");
    const QByteArray strings = "<sst><si><t>name</t></si></sst>";
    // Parts in any order; only the first sheet of the workbook is read.
    const QString path = package(dir, QStringLiteral("book.xlsx"),
                                 {{QStringLiteral("xl/worksheets/sheet1.xml"), second},
                                  {QStringLiteral("xl/sharedStrings.xml"), strings},
                                  {QStringLiteral("xl/worksheets/first.xml"), first},
                                  {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
                                  {QStringLiteral("xl/workbook.xml"), workbookXml}});
    // "name" shows that the string table was applied although its part comes before the sheet and
    // the workbook in the package.
    EXPECT_EQ(XlsxReader::firstSheet(path).toLists(), Rows({{"name", "2"}}));
    // Without relationships the fallback part is read; without strings the cell is empty.
    const QString fallback = package(
        dir, QStringLiteral("fallback.xlsx"),
        {{QStringLiteral("xl/workbook.xml"), workbookXml}, {QStringLiteral("xl/worksheets/sheet1.xml"), first}});
    // Index 0 has no table to point into, yet the cell keeps its column and "2" stays in the
    // second one.
    EXPECT_EQ(XlsxReader::firstSheet(fallback).toLists(), Rows({{"", "2"}}));
}

TEST(XlsxReader, UnreadableAndOversizedPackagesFailReadably)
{
    test::TempDir dir;
    // Turns each outcome into a string, with "no error" for success, so that refusal and
    // acceptance are checked in the same way.
    const auto failure = [](const QString &path, const XlsxReader::Limits &limits = {}) -> std::string {
        try {
            XlsxReader::firstSheet(path, {}, limits);
        } catch (const ConversionError &error) {
            return error.description().toStdString();
        }
        return "no error";
    };
    // A sheet alone isn't enough, even under the fallback name.
    const QString noWorkbook =
        package(dir, QStringLiteral("a.xlsx"), {{QStringLiteral("xl/worksheets/sheet1.xml"), sheetXml("")}});
    EXPECT_EQ(failure(noWorkbook), "“a.xlsx” couldn’t be read.");
    // Here the workbook names a sheet, but neither a relationship nor the fallback part leads to
    // one.
    const QString noSheet = package(dir, QStringLiteral("b.xlsx"), {{QStringLiteral("xl/workbook.xml"), workbookXml}});
    EXPECT_EQ(failure(noSheet), "“b.xlsx” couldn’t be read.");
    EXPECT_EQ(failure(dir.write(QStringLiteral("c.xlsx"), "not a zip")), "“c.xlsx” couldn’t be read.");
    // A file that doesn't exist gives the same message as one that is no ZIP.
    EXPECT_EQ(failure(dir.file(QStringLiteral("gone.xlsx"))), "“gone.xlsx” couldn’t be read.");
    // Entry names are exact: a differently cased workbook is no workbook.
    const QString cased = package(dir, QStringLiteral("d.xlsx"), {{QStringLiteral("XL/Workbook.xml"), workbookXml}});
    EXPECT_EQ(failure(cased), "“d.xlsx” couldn’t be read.");

    // A sheet that inflates past the cap: a few kilobytes of ZIP, refused
    // before its cells are laid out.
    const QByteArray bomb = sheetXml(QByteArray(4 << 20, ' '));
    const QString bombed =
        package(dir, QStringLiteral("bomb.xlsx"),
                {{QStringLiteral("xl/workbook.xml"), workbookXml}, {QStringLiteral("xl/worksheets/sheet1.xml"), bomb}});
    // Each limit is 1 MiB, a quarter of the blanks. No extent is known at this point, so the
    // message gives none.
    EXPECT_EQ(failure(bombed, {1 << 20, 1 << 20, 1 << 20}), "“bomb.xlsx” is too large to convert.");
    // The same package passes with the default limits, so the refusal above came from the size and
    // not from damage.
    EXPECT_EQ(failure(bombed), "no error");
    // The opposite of the sheet above: a tiny part whose single cell spans the whole Excel grid.
    // The extent found by the cell parser ends up in the message.
    const QString corner = package(dir, QStringLiteral("corner.xlsx"),
                                   {{QStringLiteral("xl/workbook.xml"), workbookXml},
                                    {QStringLiteral("xl/worksheets/sheet1.xml"),
                                     sheetXml(R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)")}});
    EXPECT_EQ(failure(corner),
              "“corner.xlsx” is too large to convert: its first sheet spans 1,048,576 rows by 16,384 columns.");
}

TEST(XlsxWriter, NumbersAreWhatLooksLikeAPlainDecimal)
{
    // The edges are 15 digits, which pass, against 16, which don't, and ten decimals against
    // eleven. Excel keeps 15 significant digits, so a longer number would lose some if stored as a
    // number.
    for (const char *number : {"0", "42", "-0.5", "123456789012345", "1.0123456789", "-0", "0.0"})
        EXPECT_TRUE(XlsxWriter::isNumber(number)) << number;
    // "0042" and "007" would lose their zeros as numbers, so they stay text. The Arabic digit
    // shows that only ASCII digits count.
    for (const char *text : {"0042", "1.01234567891", "1234567890123456", "007", "1.", ".5", "+1", "1e5", "1,000",
                             "1 000", "", "-", "-.5", "٣", "0x1"})
        EXPECT_FALSE(XlsxWriter::isNumber(text)) << text;
}

TEST(XlsxWriter, WorksheetMarkup)
{
    // One grid for several rules: an empty cell (C1), an empty row, characters that need escaping,
    // and a control character beside a tab.
    const SheetGrid table =
        SheetGrid::of({{"Name", "42", ""}, {}, {" a&b <c> \"d\" 'e' ", QString::fromUtf8("bell\x07tab\tend"), "-0.5"}});
    // Empty cells are left out, but the empty row 2 is still written. The bell character is
    // dropped because XML 1.0 can't hold it, while the tab stays. Text goes inline into the cell
    // with xml:space="preserve", which keeps leading and trailing blanks.
    EXPECT_EQ(XlsxWriter::worksheet(table),
              QByteArray(R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                         R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">Name</t></is></c>)"
                         R"(<c r="B1"><v>42</v></c></row><row r="2"></row><row r="3"><c r="A3" t="inlineStr"><is>)"
                         R"(<t xml:space="preserve"> a&amp;b &lt;c&gt; &quot;d&quot; 'e' </t></is></c>)"
                         "<c r=\"B3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">belltab\tend</t></is></c>"
                         R"(<c r="C3"><v>-0.5</v></c></row></sheetData></worksheet>)"));
    // Even an empty grid gets its sheetData element.
    EXPECT_EQ(XlsxWriter::worksheet(SheetGrid()),
              QByteArray(R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                         "<sheetData></sheetData></worksheet>"));
    // Column letters past Z.
    QStringList wide(28, QStringLiteral("x"));
    // 28 columns end at index 27, which is AB.
    EXPECT_TRUE(XlsxWriter::worksheet(SheetGrid::of({wide})).contains("<c r=\"AB1\" t=\"inlineStr\">"));
}

TEST(XlsxWriter, UniqueSheetNames)
{
    // The set is filled by the calls themselves, so each step depends on the ones before and their
    // order matters.
    QSet<QString> used;
    const QString longName(31, u'L');
    // Names are compared without regard to case, as Excel does, so "DATA" finds "data" and "data
    // 2" taken and gets 3. Forbidden characters are removed, and if nothing is left the name
    // becomes "Sheet". The limit of 31 includes the suffix: 29 letters plus " 2" make 31.
    const std::vector<std::pair<QString, QString>> steps{
        {"Data", "Data"},
        {"data", "data 2"},
        {"DATA", "DATA 3"},
        {"[]:*?/\\", "Sheet"},
        {"a/b:c", "abc"},
        {longName + "tail", longName},
        {longName, QString(29, u'L') + " 2"},
        {"Sheet", "Sheet 2"},
    };
    for (const auto &[wanted, expected] : steps)
        EXPECT_EQ(XlsxWriter::uniqueSheetName(wanted, used), expected) << wanted.toStdString();
    // Characters, not code units: 31 emoji stay whole.
    QSet<QString> fresh;
    // Each emoji takes two UTF-16 code units, so cutting at 31 units would split the sixteenth one
    // in half.
    const QString emoji = QString::fromUtf8("😀").repeated(40);
    EXPECT_EQ(XlsxWriter::uniqueSheetName(emoji, fresh), QString::fromUtf8("😀").repeated(31));
}

TEST(XlsxWriter, WorkbookReadsBackAndChecksOut)
{
    test::TempDir dir;
    // The rows hold what is easily lost on the way: an empty row, leading zeros, an ampersand and
    // outer blanks.
    const Rows first{{"Name", "Amount", "Note"}, {"Ann", "12.5", "a & b"}, {}, {"Bob", "0042", " spaced "}};
    const Rows second{{"only"}};
    const SheetGrid a = SheetGrid::of(first), b = SheetGrid::of(second);
    // The sheets are passed as pointers, so both grids must outlive the call. The titles differ
    // only in case, which makes the writer rename the second.
    const QString path =
        XlsxWriter::write({{"Data", &a}, {"data", &b}}, dir.file(QStringLiteral("out.xlsx")), ExcelLimit::rows);
    EXPECT_EQ(path, dir.file(QStringLiteral("out.xlsx")));
    // The reader returns a rectangular grid, so the empty row comes back as three empty strings.
    Rows expected = first;
    for (QStringList &row : expected)
        while (row.size() < 3)
            row << QString();
    EXPECT_EQ(XlsxReader::firstSheet(path).toLists(), expected);

    ASSERT_TRUE(test::installed({QStringLiteral("unzip"), QStringLiteral("xmllint")}));
    // -Z1 lists the bare entry names, one to a line.
    const auto listing = test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    ASSERT_TRUE(listing);
    // There is no sharedStrings.xml, because the writer puts text inline.
    EXPECT_EQ(listing->split(u'\n', Qt::SkipEmptyParts),
              QStringList({"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                           "xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}));
    for (const QString &part : listing->split(u'\n', Qt::SkipEmptyParts)) {
        // unzip takes names as patterns: an opening bracket matches itself only as "[[]".
        QString pattern = part;
        pattern.replace(u'[', QStringLiteral("[[]"));
        const auto xml = test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), path, pattern});
        ASSERT_TRUE(xml) << part.toStdString();
        EXPECT_TRUE(xml->startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                    "\n"));
        const QString file = dir.write(QStringLiteral("part.xml"), xml->toUtf8());
        // With --noout xmllint only parses the part, so this checks that the XML is well formed.
        EXPECT_TRUE(test::toolOutput(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}))
            << part.toStdString();
    }
    const auto workbook =
        test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("xl/workbook.xml")});
    EXPECT_TRUE(workbook->contains(
        R"(<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="data 2" sheetId="2" r:id="rId2"/>)"));
    const auto rels = test::toolOutput(QStringLiteral("unzip"),
                                       {QStringLiteral("-p"), path, QStringLiteral("xl/_rels/workbook.xml.rels")});
    // The sheets take rId1 to rIdN in order, so with two of them the styles get rId3.
    EXPECT_TRUE(rels->contains(
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"));
}

TEST(XlsxWriter, EmptyListsAndTheRowLimit)
{
    test::TempDir dir;
    // A workbook needs at least one sheet, so an empty list still yields "Sheet1" without any
    // cells.
    const QString path = XlsxWriter::write({}, dir.file(QStringLiteral("empty.xlsx")), ExcelLimit::rows);
    EXPECT_TRUE(XlsxReader::firstSheet(path).isEmpty());
    const auto workbook =
        test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("xl/workbook.xml")});
    // The sheet name is checked only when unzip gave output, so the rest of the test doesn't
    // depend on the tool.
    if (workbook) {
        EXPECT_TRUE(workbook->contains(R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/>)"));
    }

    // One row over the limit: refused before anything is written.
    const SheetGrid three = SheetGrid::of({{"a"}, {"b"}, {"c"}});
    // The limit is inclusive: three rows fit when three are allowed.
    EXPECT_NO_THROW(XlsxWriter::write({{"t", &three}}, dir.file(QStringLiteral("three.xlsx")), 3));
    try {
        XlsxWriter::write({{"t", &three}}, dir.file(QStringLiteral("over.xlsx")), 2);
        FAIL() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Excel holds up to 2 rows; this has 3. Save as CSV instead."));
    }
    // Past the last column (XFD) no reader accepts the references.
    const SheetGrid wide = SheetGrid::of({QStringList(16385, QStringLiteral("x"))});
    try {
        XlsxWriter::write({{"t", &wide}}, dir.file(QStringLiteral("wide.xlsx")), 2);
        FAIL() << "no error";
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("Excel holds up to 16,384 columns; this has 16,385. Save as CSV instead."));
    }
    // Neither over.xlsx nor wide.xlsx may exist, not even in part.
    EXPECT_EQ(dir.entries(), QStringList({"empty.xlsx", "three.xlsx"}));
}

TEST(XlsxReader, DamagedOrHostileSheetsAreUnreadable)
{
    test::TempDir dir;
    // Each entity repeats the one before ten times, so &d; stands for 10,000 characters. The sheet
    // must be refused, not read with the expanded text.
    const QByteArray laughs =
        R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]><worksheet><sheetData><row><c t="inlineStr"><is><t>&d;</t></is></c></row></sheetData></worksheet>)";
    // Resolving this entity would copy a local file's contents into a cell.
    const QByteArray external =
        R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY x SYSTEM "file:///etc/passwd">]><worksheet><sheetData><row><c><v>&x;</v></c></row></sheetData></worksheet>)";
    // Serves as the intact sheet for the strings case and as the source of the shortened one.
    const QByteArray valid = sheetXml(R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>)");
    struct Case
    {
        const char *name;
        QByteArray sheet;
        QByteArray strings;
    };
    // Cutting 30 characters removes exactly </row></sheetData></worksheet>. All three cells are
    // complete at that point, so reading them and ignoring the abrupt end would look like success.
    // In the strings case no cell uses the string table, yet a bad table still fails the book.
    const QList<Case> cases{
        {"laughs.xlsx", laughs, {}},
        {"external.xlsx", external, {}},
        {"cut.xlsx", valid.left(valid.size() - 30), {}},
        {"broken.xlsx", sheetXml(R"(<row><c><v>1</v></c><c><v>2</row>)"), {}},
        {"strings.xlsx", valid,
         R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY x SYSTEM "/etc/passwd">]><sst><si><t>&x;</t></si></sst>)"},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<QString, QByteArray>> parts{{QStringLiteral("xl/workbook.xml"), workbookXml},
                                                          {QStringLiteral("xl/worksheets/sheet1.xml"), c.sheet}};
        // The part is added only for the case that has strings; the other books go without one.
        if (!c.strings.isEmpty())
            parts.emplace_back(QStringLiteral("xl/sharedStrings.xml"), c.strings);
        const QString path = package(dir, QString::fromLatin1(c.name), parts);
        try {
            const SheetGrid grid = XlsxReader::firstSheet(path);
            // The number of rows read shows how far a wrongly accepted sheet got.
            ADD_FAILURE() << c.name << ": read as " << grid.toLists().size() << " rows";
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), QString::fromUtf8("“%1” couldn’t be read.").arg(c.name)) << c.name;
        }
    }
}

TEST(XlsxReader, TooLargeNamesTheDeclaredExtent)
{
    // Reading stops at the cap, long before the last row the sheet declares.
    QByteArray rows;
    // arg() replaces each %1, so every row gets its number three times. Cells in A and XFD make
    // each row 16,384 wide, and 2100 such rows span 34,406,400 places.
    for (int r = 1; r <= 2100; ++r)
        rows +=
            QStringLiteral(R"(<row r="%1"><c r="A%1"><v>1</v></c><c r="XFD%1"><v>2</v></c></row>)").arg(r).toLatin1();
    // The dimension element comes before the rows, so the full extent is known by the time reading
    // stops.
    const QByteArray sheet = R"(<?xml version="1.0"?><worksheet><dimension ref="A1:XFD1048576"/><sheetData>)" + rows
                             + R"(</sheetData></worksheet>)";
    try {
        XlsxReader::cells(sheet, {});
        ADD_FAILURE() << "no error";
    } catch (const XlsxReader::TooLarge &error) {
        // The declared 1048576 is expected, not the 2100 rows present, so that the user sees the
        // sheet's real size.
        EXPECT_EQ(error.rows(), 1048576);
        EXPECT_EQ(error.columns(), 16384);
    }
}
