/*
 * Draws PDFs with Qt, converts them to text, Markdown or DOCX, and compares what lands on disk
 * with what was drawn. Pages are laid out in points, so a test controls which lines look like one
 * paragraph, a list or separate columns. Results are read back as plain files or unpacked with
 * unzip, and pdftotext serves as a second opinion on the text. Each test works in its own
 * temporary folder, whose listing also shows whether a refused conversion left anything behind.
 */
#include "Convert/PDFConversion.h"

#include "Convert/DocumentTools.h"
#include "Foundation/ConversionError.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <zlib.h>

using namespace tovi;

namespace {

// A file that can't be opened reads as empty, so a missing result shows up as a failed comparison
// and not as a crash.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The defaults let a test write just the text and get a regular 11 point line.
struct Line
{
    QString text;
    bool bold = false;
    int size = 11;
};

// A Letter PDF whose pages hold these lines (an empty page is blank), drawn by
// Qt with embedded fonts; a picture instead of text when `scan` is set.
QString makePdf(const QString &path, const QList<QList<Line>> &pages, bool scan = false)
{
    QPdfWriter writer(path);
    // At 72 dpi one drawing unit is one point, and without margins the origin is the corner of the
    // paper. Coordinates in the tests are therefore page positions: 72 is one inch from the edge.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // The writer starts with a page already open, so a new one is asked for just between
        // pages; asking before the first would put a blank page in front.
        if (p > 0)
            writer.newPage();
        // For a scan the lines are ignored and just the number of pages counts. The black bar
        // stands in for writing that exists as pixels alone.
        if (scan) {
            QImage image(300, 400, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter ink(&image);
            ink.fillRect(20, 20, 200, 10, Qt::black);
            painter.drawImage(QRectF(72, 72, 300, 400), image);
            continue;
        }
        qreal y = 72;
        for (const Line &line : pages[p]) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPointSize(line.size);
            font.setBold(line.bold);
            painter.setFont(font);
            painter.drawText(QPointF(54, y), line.text);
            // Baselines advance by 1.6 times the size, so 11 point lines sit at 72, 89.6, 107.2
            // and so on. The spacing is even and gives no hint of where a paragraph ends.
            y += line.size * 1.6;
        }
    }
    // Ending the painter completes the PDF, so the file can be read as soon as the path is
    // returned.
    painter.end();
    return path;
}

// Fixes the arguments that stay the same in these tests. Without `next` the result is named after
// the source and placed beside it.
QStringList convert(const QString &source, OutputFormat target, const std::optional<QString> &next = {},
                    const Progress &progress = {}, const CancelToken &cancel = {})
{
    return PDFConversion::convert(source, target, next, QStringLiteral("Page"), std::nullopt, progress, cancel);
}

// Turns an error into its text, so a test can compare messages directly. A call that succeeds
// returns a marker that matches no expected message; exceptions that are not an Error pass through
// and fail the test.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.description();
    }
    return QStringLiteral("(no error)");
}

// Wide enough to look like a line that was wrapped, which is what lets the following line be
// joined to it.
const QString longLine = QStringLiteral("The quarterly numbers are in and they show a clear rise in every region of "
                                        "the");
const QString secondLine = QStringLiteral("country, with the southern region leading the way in new");

} // namespace

TEST(PDFConversion, TextComesOutInPageOrder)
{
    test::TempDir dir;
    const QString pdf = makePdf(
        dir.file(QStringLiteral("Report.pdf")),
        {{{QStringLiteral("First page")}, {QStringLiteral("second line")}}, {}, {{QStringLiteral("Third page")}}});
    const QStringList written = convert(pdf, OutputFormat::txt);
    ASSERT_EQ(written, QStringList{dir.file(QStringLiteral("Report.txt"))});
    const QString text = QString::fromUtf8(contents(written.first()));
    const qsizetype first = text.indexOf(QStringLiteral("First page"));
    const qsizetype second = text.indexOf(QStringLiteral("second line"));
    const qsizetype third = text.indexOf(QStringLiteral("Third page"));
    // indexOf gives -1 for a text that is missing. Checking the first against 0 and the others
    // against their predecessor therefore covers both presence and order.
    EXPECT_TRUE(first >= 0 && second > first && third > second) << text.toStdString();
    // The same words as the reference tool, in the same order.
    ASSERT_TRUE(test::installed({QStringLiteral("pdftotext")}));
    const QString reference =
        test::toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString());
    // Splitting on any whitespace drops line breaks and the form feeds pdftotext puts between
    // pages, so the words and their order are compared and the layout is not.
    const auto words = [](const QString &t) {
        return t.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    };
    EXPECT_EQ(words(text), words(reference));
}

TEST(PDFConversion, MarkdownRebuildsParagraphsAndSeparatesPages)
{
    test::TempDir dir;
    const QString pdf = makePdf(
        dir.file(QStringLiteral("Notes.pdf")),
        {{{longLine}, {secondLine}, {QStringLiteral("contracts and *stars*.")}, {QStringLiteral("A short line.")}},
         {},
         {{QStringLiteral("Last page")}}});
    QList<double> reported;
    const QStringList written = convert(pdf, OutputFormat::md, {}, [&](double f) { reported.append(f); });
    ASSERT_EQ(written.size(), 1);
    // The three wrapped lines become one paragraph joined by single spaces, with the stars escaped
    // so Markdown doesn't read them as emphasis. "A short line." starts a new paragraph although
    // its distance is the same as before. The blank page stays as an empty stretch between two
    // rules, which is why four line breaks stand between them.
    EXPECT_EQ(QString::fromUtf8(contents(written.first())),
              longLine + u' ' + secondLine
                  + QStringLiteral(" contracts and \\*stars\\*.\n\nA short line.\n\n---\n\n\n\n---\n\nLast page\n"));
    // One report per page, the blank one included.
    ASSERT_EQ(reported.size(), 3);
    EXPECT_DOUBLE_EQ(reported.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(reported.cbegin(), reported.cend()));
}

TEST(PDFConversion, ScansHaveNoTextToExtract)
{
    test::TempDir dir;
    const QString pdf = makePdf(dir.file(QStringLiteral("Scan.pdf")), {{}, {}}, true);
    for (const OutputFormat target : {OutputFormat::txt, OutputFormat::md})
        EXPECT_EQ(errorOf([&] { convert(pdf, target); }),
                  QStringLiteral("“Scan.pdf” has no text to extract (it looks like a scan)."));
    // The refusal leaves no empty output file behind.
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("Scan.pdf")});
}

TEST(PDFConversion, RefusalsComeBeforeAnythingIsNamed)
{
    test::TempDir dir;
    const QString pdf = makePdf(dir.file(QStringLiteral("Open.pdf")), {{{QStringLiteral("text")}}});
    // Starts like a PDF but has no objects or trailer, so recognising the header is not enough to
    // accept it.
    const QString notPdf = dir.write(QStringLiteral("Fake.pdf"), "%PDF-1.4 but nothing else");
    EXPECT_EQ(errorOf([&] { convert(pdf, OutputFormat::html); }),
              QStringLiteral("This conversion isn’t supported: PDF to HTML."));
    EXPECT_EQ(errorOf([&] { convert(notPdf, OutputFormat::txt); }), QStringLiteral("“Fake.pdf” couldn’t be read."));
    EXPECT_EQ(errorOf([&] { convert(dir.file(QStringLiteral("Missing.pdf")), OutputFormat::txt); }),
              QStringLiteral("“Missing.pdf” couldn’t be read."));
    std::stop_source stop;
    // The stop is requested before the call, so the conversion must notice it on its own and not
    // in the middle of its work.
    stop.request_stop();
    EXPECT_THROW(convert(pdf, OutputFormat::md, {}, {}, stop.get_token()), Cancelled);

    ASSERT_TRUE(test::installed({QStringLiteral("qpdf")}));
    const QString locked = dir.file(QStringLiteral("Locked.pdf"));
    // qpdf takes the user password, the owner password and the key length, ended by "--". Because
    // the user password is not empty, the file can't be opened without one.
    ASSERT_TRUE(test::toolOutput(QStringLiteral("qpdf"),
                                 {QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"),
                                  QStringLiteral("256"), QStringLiteral("--"), pdf, locked})
                    .has_value());
    // HTML is in the list on purpose: for an open PDF it is refused as unsupported, but for a
    // locked one the password message wins. The check for a password thus comes before the check
    // of the target.
    for (const OutputFormat target : {OutputFormat::png, OutputFormat::jpg, OutputFormat::docx, OutputFormat::txt,
                                      OutputFormat::md, OutputFormat::html})
        EXPECT_EQ(errorOf([&] { convert(locked, target); }),
                  QStringLiteral("“Locked.pdf” is password-protected. Remove the password in a PDF viewer first."));
    // Just the three sources are left, so none of the refused or cancelled conversions created a
    // file.
    EXPECT_EQ(dir.entries(),
              (QStringList{QStringLiteral("Fake.pdf"), QStringLiteral("Locked.pdf"), QStringLiteral("Open.pdf")}));
}

TEST(PDFConversion, DocxKeepsTheLinesWithTheirFonts)
{
    ASSERT_TRUE(test::installed({QStringLiteral("unzip")}));
    test::TempDir dir;
    const QString pdf = makePdf(
        dir.file(QStringLiteral("Letter.pdf")),
        {{{QStringLiteral("Big title"), true, 20}, {QStringLiteral("Body & <text>")}}, {{QStringLiteral("Page two")}}});
    // Named after another file, in its folder.
    const QString other = dir.file(QStringLiteral("out/Named.key"));
    // The folder has to exist before the conversion. Named.key itself is never created: its path
    // alone supplies the folder and the base name, and the target supplies the extension.
    QDir().mkpath(dir.file(QStringLiteral("out")));
    const QStringList written = convert(pdf, OutputFormat::docx, other);
    ASSERT_EQ(written, QStringList{dir.file(QStringLiteral("out/Named.docx"))});
    const QString xml = test::toolOutput(QStringLiteral("unzip"),
                                         {QStringLiteral("-p"), written.first(), QStringLiteral("word/document.xml")})
                            .value_or(QString());
    EXPECT_TRUE(xml.contains(QStringLiteral("Body &amp; &lt;text&gt;"))) << xml.toStdString();
    // WordprocessingML gives sizes in half points, so 20 points are written as 40. The second form
    // allows other properties between bold and size, as long as "Big" follows them.
    EXPECT_TRUE(xml.contains(QStringLiteral("<w:b/><w:bCs/><w:sz w:val=\"40\"/>"))
                || xml.contains(QRegularExpression(QStringLiteral("<w:b/>.*?<w:sz w:val=\"40\"/>.*?Big"))))
        << xml.toStdString();
    // The second page's text comes after the first page's.
    EXPECT_LT(xml.indexOf(QStringLiteral("Big")), xml.indexOf(QStringLiteral("Page two")));
}

namespace {

// Unlike Line, each text carries its own position, so a test can set columns, indents and gaps
// freely.
struct Placed
{
    QString text;
    qreal x = 54;
    qreal y = 72; // baseline
    int size = 11;
};

// A one-page Letter PDF of texts drawn where given, in DejaVu Sans.
QString makePlacedPdf(const QString &path, const QList<Placed> &texts)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (const Placed &placed : texts) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(placed.size);
        painter.setFont(font);
        painter.drawText(QPointF(placed.x, placed.y), placed.text);
    }
    painter.end();
    return path;
}

// The paragraphs of a DOCX's document part, their runs' texts joined; list
// items start with "• ".
QStringList docxParagraphs(const QString &xml)
{
    QStringList out;
    // The match is lazy so that it stops at the first closing tag; a greedy one would swallow all
    // the paragraphs as one. The exact "<w:p>" keeps "<w:pPr>" from being taken for a paragraph.
    static const QRegularExpression paragraph(QStringLiteral("<w:p>(.*?)</w:p>"));
    static const QRegularExpression run(QStringLiteral("<w:t[^>]*>([^<]*)</w:t>"));
    for (const QRegularExpressionMatch &p : paragraph.globalMatch(xml)) {
        QString text = p.captured(1).contains(QStringLiteral("<w:numPr>")) ? QStringLiteral("• ") : QString();
        // Runs are joined with nothing between them, so a space lost or doubled where two runs
        // meet shows in the comparison. Entities stay as the XML has them.
        for (const QRegularExpressionMatch &r : run.globalMatch(p.captured(1)))
            text += r.captured(1);
        out.append(text);
    }
    return out;
}

} // namespace

TEST(PDFConversion, DocxRebuildsParagraphsListsAndFontsFromTheTextLines)
{
    ASSERT_TRUE(test::installed({QStringLiteral("unzip")}));
    test::TempDir dir;
    // The wrapped lines and the two list items are both 14 points apart (72 to 86, 150 to 164).
    // Spacing can't tell them apart, so it must be the bullets that keep the items from merging
    // into one paragraph.
    const QString pdf =
        makePlacedPdf(dir.file(QStringLiteral("Manual.pdf")),
                      {{QStringLiteral("The options of the parser are these, and a long line runs to the right")},
                       {QStringLiteral("edge of the text before it wraps onto a second line."), 54, 86},
                       // An option and what it does, far apart on the same baseline.
                       {QStringLiteral("--check"), 54, 120},
                       {QStringLiteral("checks the syntax only"), 300, 120},
                       {QStringLiteral("• First point"), 64, 150},
                       {QStringLiteral("• Second point"), 64, 164}});
    const QStringList written = convert(pdf, OutputFormat::docx);
    ASSERT_EQ(written.size(), 1);
    const QString xml = test::toolOutput(QStringLiteral("unzip"),
                                         {QStringLiteral("-p"), written.first(), QStringLiteral("word/document.xml")})
                            .value_or(QString());
    EXPECT_EQ(docxParagraphs(xml),
              (QStringList{QStringLiteral("The options of the parser are these, and a long line runs to the right edge "
                                          "of the text before it wraps onto a second line."),
                           // Apart, as the text route reads them: the column on the right comes last.
                           QStringLiteral("--check"), QStringLiteral("• First point"), QStringLiteral("• Second point"),
                           QStringLiteral("checks the syntax only")}))
        << xml.toStdString();
    // The font the page names, no hard line breaks.
    EXPECT_TRUE(xml.contains(QStringLiteral("w:ascii=\"DejaVu Sans\""))) << xml.toStdString();
    EXPECT_FALSE(xml.contains(QStringLiteral("<w:br/>")));
    // A bullet left in the text as a plain character would look the same in the paragraphs above,
    // so the numbering part must define a bulleted list as well.
    const QString numbering = test::toolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), written.first(),
                                                                         QStringLiteral("word/numbering.xml")})
                                  .value_or(QString());
    EXPECT_TRUE(numbering.contains(QStringLiteral("w:val=\"bullet\""))) << numbering.toStdString();
}

TEST(PDFConversion, DocxHoldsArabicInReadingOrder)
{
    ASSERT_TRUE(test::installed({QStringLiteral("unzip")}));
    test::TempDir dir;
    const QString arabic = QStringLiteral("مرحبا بالعالم");
    const QString pdf = makePlacedPdf(dir.file(QStringLiteral("Arabic.pdf")), {{arabic, 54, 72, 14}});
    // What the text route reads, with the marks poppler puts around turned stretches.
    QString text = QString::fromUtf8(contents(convert(pdf, OutputFormat::txt).first()));
    // U+202A to U+202E are the directional embedding and override marks; they carry no text and
    // would break the comparison.
    text.remove(QRegularExpression(QStringLiteral("[\\x{202A}-\\x{202E}]")));
    // Qt's PDF names its shaped glyphs by their presentation forms.
    ASSERT_EQ(text.trimmed().normalized(QString::NormalizationForm_KC), arabic) << "poppler reads the text otherwise";
    const QStringList written = convert(pdf, OutputFormat::docx);
    const QString xml = test::toolOutput(QStringLiteral("unzip"),
                                         {QStringLiteral("-p"), written.first(), QStringLiteral("word/document.xml")})
                            .value_or(QString());
    // Compared without normalising: the DOCX has to hold the base letters themselves, in reading
    // order. The bidi property then marks the paragraph as running right to left.
    EXPECT_EQ(docxParagraphs(xml), QStringList{arabic}) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<w:bidi/>")));
}

TEST(PDFConversion, DocxCarriesThePicturesWhereThePageHasThem)
{
    ASSERT_TRUE(test::installed({QStringLiteral("unzip")}));
    test::TempDir dir;
    const QString pdf = dir.file(QStringLiteral("Pictured.pdf"));
    {
        // The scope ends the painter and then the writer, which completes the file before it is
        // converted.
        QPdfWriter writer(pdf);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
        painter.drawText(QPointF(54, 72), QStringLiteral("Above the picture."));
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 220));
        painter.drawImage(QRectF(54, 100, 100, 60), image);
        // A speck is no picture.
        painter.drawImage(QRectF(300, 100, 4, 4), image);
        painter.drawText(QPointF(54, 200), QStringLiteral("Below the picture."));
    }
    const QStringList written = convert(pdf, OutputFormat::docx);
    ASSERT_EQ(written.size(), 1);
    const QString xml = test::toolOutput(QStringLiteral("unzip"),
                                         {QStringLiteral("-p"), written.first(), QStringLiteral("word/document.xml")})
                            .value_or(QString());
    const qsizetype above = xml.indexOf(QStringLiteral("Above the picture."));
    const qsizetype drawing = xml.indexOf(QStringLiteral("<w:drawing>"));
    const qsizetype below = xml.indexOf(QStringLiteral("Below the picture."));
    EXPECT_TRUE(above >= 0 && drawing > above && below > drawing) << xml.toStdString();
    // The 4 point speck was drawn from the same image, so a count of one shows it was left out.
    EXPECT_EQ(xml.count(QStringLiteral("<w:drawing>")), 1);
    // Drawn 100 × 60 points.
    const QRegularExpressionMatch extent =
        QRegularExpression(QStringLiteral("<wp:extent cx=\"(\\d+)\" cy=\"(\\d+)\"")).match(xml);
    ASSERT_TRUE(extent.hasMatch()) << xml.toStdString();
    // DOCX extents are in EMU, 12700 to a point: 100 points are 1270000 and 60 are 762000. The
    // tolerance of 100 is less than a hundredth of a point.
    EXPECT_NEAR(extent.captured(1).toDouble(), 100 * 12700, 100);
    EXPECT_NEAR(extent.captured(2).toDouble(), 60 * 12700, 100);
    // The picture is fetched through QProcess because its bytes are binary, while the helper used
    // for the XML returns a QString.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), written.first(), QStringLiteral("word/media/image1.png")});
    ASSERT_TRUE(unzip.waitForFinished());
    const QImage picture = QImage::fromData(unzip.readAllStandardOutput());
    ASSERT_FALSE(picture.isNull());
    const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    // The middle pixel is far from the edges, where scaling could blend the colour, and the margin
    // of 8 allows small shifts.
    EXPECT_NEAR(middle.red(), 40, 8);
    EXPECT_NEAR(middle.blue(), 220, 8);
}
