// Workbooks LibreOffice writes read through our reader, and ours read by LibreOffice.
#include "Convert/SpreadsheetConversion.h"
#include "Convert/XlsxReader.h"
#include "Convert/XlsxWriter.h"

#include "Convert/DelimitedText.h"
#include "Convert/DocumentTools.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

using Rows = QList<QStringList>;

// Two sheets; the first holds strings (shared), numbers, Booleans and dates.
const char *const flatSpreadsheet = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="People">
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell>
 <table:table-cell office:value-type="string"><text:p>Score</text:p></table:table-cell>
 <table:table-cell office:value-type="string"><text:p>Member</text:p></table:table-cell>
 <table:table-cell office:value-type="string"><text:p>Joined</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>Ann</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="3.5"><text:p>3.5</text:p></table:table-cell>
 <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
 <table:table-cell office:value-type="date" office:date-value="2024-01-31"><text:p>2024-01-31</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>Bob &amp; "Co"</text:p></table:table-cell>
 <table:table-cell office:value-type="float" office:value="-2"><text:p>-2</text:p></table:table-cell>
 <table:table-cell office:value-type="boolean" office:boolean-value="false"><text:p>FALSE</text:p></table:table-cell>
 <table:table-cell office:value-type="date" office:date-value="2024-02-01"><text:p>2024-02-01</text:p></table:table-cell>
</table:table-row>
<table:table-row>
 <table:table-cell office:value-type="string"><text:p>Ann</text:p></table:table-cell>
</table:table-row>
</table:table>
<table:table table:name="Second">
<table:table-row><table:table-cell office:value-type="string"><text:p>elsewhere</text:p></table:table-cell></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

// Converts with LibreOffice into `out`; the converted file's path, or empty.
QString libreOffice(const QString &file, const QString &filter, const QString &extension, const test::TempDir &dir)
{
    // Results go to a subfolder of their own, so a file that comes back with its source's name,
    // such as a CSV made from a workbook that came from a CSV, can't land on top of the source.
    const QString out = dir.file(QStringLiteral("lo"));
    QDir().mkpath(out);
    QString errors;
    // The UserInstallation setting gives soffice a private profile inside the temporary directory.
    // With the user's own profile, a LibreOffice that is already open could take over the request,
    // and personal settings could change the result.
    const auto result =
        test::toolOutput(QStringLiteral("soffice"),
                         {QStringLiteral("-env:UserInstallation=file://") + dir.file(QStringLiteral("profile")),
                          QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                          filter, QStringLiteral("--outdir"), out, file},
                         &errors);
    // LibreOffice keeps the source's base name and swaps the last extension: people.fods becomes
    // lo/people.xlsx. The extension is a parameter of its own because a filter can carry options
    // after its name, as the CSV one below does, so the file name can't be built from it.
    const QString converted = out + u'/' + QFileInfo(file).completeBaseName() + u'.' + extension;
    // Both checks are needed, since soffice can end without an error and still write no file.
    if (!result || !QFileInfo::exists(converted)) {
        // ADD_FAILURE marks the test as failed but doesn't leave it, so callers must stop on the
        // empty path themselves, which they do with ASSERT_FALSE.
        ADD_FAILURE() << "soffice failed on " << file.toStdString() << ": " << errors.toStdString();
        return {};
    }
    return converted;
}

} // namespace

TEST(SpreadsheetLibreOffice, ReadsWorkbooksLibreOfficeWrites)
{
    // ASSERT ends the test here when soffice is missing; without it each later step would fail
    // with a less clear message.
    ASSERT_TRUE(test::installed({QStringLiteral("soffice")}));
    test::TempDir dir;
    const QString ods = dir.write(QStringLiteral("people.fods"), flatSpreadsheet);
    const QString xlsx = libreOffice(ods, QStringLiteral("xlsx"), QStringLiteral("xlsx"), dir);
    // The serials expected below count days: 1 January 2024 is 45292, so 31 January is 45292 + 30
    // = 45322 and 1 February is 45323. The last row of the source has a single cell and is
    // expected back padded to the four columns of the header.
    ASSERT_FALSE(xlsx.isEmpty());
    // Strings come from the shared table; dates as their serial numbers, and
    // Booleans as LibreOffice stores them: numbers in a Boolean format.
    EXPECT_EQ(XlsxReader::firstSheet(xlsx).toLists(), Rows({{"Name", "Score", "Member", "Joined"},
                                                            {"Ann", "3.5", "1", "45322"},
                                                            {"Bob & \"Co\"", "-2", "0", "45323"},
                                                            {"Ann", "", "", ""}}));

    // A CSV with a quoted line break, through LibreOffice and back to CSV by us.
    const QString csv = dir.write(QStringLiteral("notes.csv"), "id,text\n1,\"two\nlines\"\n2,plain\n");
    const QString fromCsv = libreOffice(csv, QStringLiteral("xlsx"), QStringLiteral("xlsx"), dir);
    ASSERT_FALSE(fromCsv.isEmpty());
    // The result list is read with value(0), which gives an empty string for an empty list. A
    // conversion without output then fails at the open below instead of indexing out of range.
    const QStringList out = SpreadsheetConversion::convert(fromCsv, OutputFormat::csv, ExcelLimit::rows);
    QFile written(out.value(0));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Bytes are compared, not parsed cells, so this also pins the form of our CSV: no byte order
    // mark, LF line ends, a final line break, and quotes only around the cell that holds a line
    // break.
    EXPECT_EQ(written.readAll(), QByteArray("id,text\n1,\"two\nlines\"\n2,plain\n"));
}

TEST(SpreadsheetLibreOffice, OpensOurWorkbooks)
{
    ASSERT_TRUE(test::installed({QStringLiteral("soffice")}));
    test::TempDir dir;
    // These cells are easily changed by a round trip. 0042 and 1e5 must stay text, or they would
    // come back as 42 and 100000; the fifteen digits of 123456789012345 must not turn into
    // exponent form; the leading space must be kept; and the row without cells must still take up
    // a row.
    const SheetGrid table = SheetGrid::of({{"Item", "Amount", "Code", "Note"},
                                           {"Tea", "12.5", "0042", "a, b"},
                                           {QString::fromUtf8("Café ☕"), "-3", "", "x < y & \"z\""},
                                           {},
                                           {"last", "123456789012345", "1e5", " lead"}});
    // The sheet list holds a pointer to the grid, so the grid has to outlive this call.
    const QString xlsx = XlsxWriter::write({{"Data", &table}}, dir.file(QStringLiteral("ours.xlsx")), ExcelLimit::rows);
    // The numbers after the filter name are its options: 44 and 34 are the character codes of the
    // comma and the double quote, and 76 selects UTF-8, without which the accented letter and the
    // cup might not survive.
    const QString csv =
        libreOffice(xlsx, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("csv"), dir);
    ASSERT_FALSE(csv.isEmpty());
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(DelimitedText::parse(file.readAll(), ',').toLists(),
              Rows({{"Item", "Amount", "Code", "Note"},
                    {"Tea", "12.5", "0042", "a, b"},
                    {QString::fromUtf8("Café ☕"), "-3", "", "x < y & \"z\""},
                    {"", "", "", ""},
                    {"last", "123456789012345", "1e5", " lead"}}));
}

TEST(SpreadsheetLibreOffice, StreamedWorkbooksOpenInLibreOfficeAndOpenpyxl)
{
    ASSERT_TRUE(test::installed({QStringLiteral("soffice")}));
    test::TempDir dir;
    // Enough rows for several pieces of sheet XML; quotes, line breaks, markup
    // characters, empty cells and a mark before the first byte.
    Rows rows{{"id", "name", "note", "markup", "text"}};
    // The divisors 3, 5 and 7 share no factor, so the special cells meet in every combination: row
    // 15 has quotes and an empty cell, row 21 quotes and a line break, and row 105 all three.
    for (int i = 1; i <= 30000; ++i) {
        rows.append({QString::number(i), QStringLiteral("Name %1").arg(i),
                     i % 3 == 0 ? QStringLiteral("say \"hi\"") : QStringLiteral("a, b"),
                     i % 5 == 0 ? QString() : QStringLiteral("x < y & z"),
                     i % 7 == 0 ? QStringLiteral("two\nlines") : QString::fromUtf8("é€😀")});
    }
    // If the mark weren't removed on reading, it would become part of the first cell and the
    // header would no longer equal "id".
    const QByteArray csv = "\xEF\xBB\xBF" + DelimitedText::write(SheetGrid::of(rows), ',');
    const QStringList out = SpreadsheetConversion::convert(dir.write(QStringLiteral("People.csv"), csv),
                                                           OutputFormat::xlsx, ExcelLimit::rows);
    // This must be an ASSERT, since the lines below index the first path.
    ASSERT_EQ(out.size(), 1);
    // Our own reader goes first: a failure here lies in our code, while one that appears only
    // further down concerns how other programs read the workbook.
    EXPECT_EQ(XlsxReader::firstSheet(out[0]).toLists(), rows);

    const QString back =
        libreOffice(out[0], QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("csv"), dir);
    ASSERT_FALSE(back.isEmpty());
    QFile file(back);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(DelimitedText::parse(file.readAll(), ',').toLists(), rows);

    ASSERT_TRUE(test::pythonModule(QStringLiteral("openpyxl"), "python3-openpyxl"));
    // openpyxl gives numbers as numbers and empty cells as None.
    const char *const script = R"(
import csv, sys
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1], read_only=True)
ws = wb.worksheets[0]
w = csv.writer(sys.stdout, lineterminator="\n")
print(wb.sheetnames[0])
for row in ws.iter_rows(values_only=True):
    w.writerow(["" if v is None else str(v) for v in row])
)";
    QString errors;
    // The absolute path picks the system's interpreter, not whichever python3 comes first on the
    // PATH. The workbook's path follows the script and so arrives as sys.argv[1].
    const std::optional<QString> read = test::toolOutput(
        QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), out[0]}, &errors);
    ASSERT_TRUE(read.has_value()) << errors.toStdString();
    // The script prints the sheet name on a line of its own and then the rows as CSV, so the
    // output is split at the first line break only; later ones may lie inside quoted cells.
    const qsizetype firstLine = read->indexOf(u'\n');
    // The sheet is named after the source file, People.csv, without its extension.
    EXPECT_EQ(read->left(firstLine), QStringLiteral("People"));
    // The ids match only if they were stored as whole numbers: str() gives 1 for an integer but
    // would give 1.0 for a float.
    EXPECT_EQ(DelimitedText::parse(read->mid(firstLine + 1).toUtf8(), ',').toLists(), rows);
}
