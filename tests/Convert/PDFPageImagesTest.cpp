/*
 * Renders PDF pages to PNG, JPEG or pictures inside a DOCX, and checks their size, colours, names
 * and order. The drawn pages carry a red square one inch wide in the top left corner, so a few
 * sampled pixels show both the resolution and the orientation. The same tests cover what stays on
 * disk: names already taken, a cancel halfway, and a folder that can't be written to. Helpers here
 * are separate from those of the text tests and draw different pages.
 */
#include "Convert/DocumentTools.h"
#include "Convert/PDFConversion.h"
#include "Foundation/ConversionError.h"
#include "Foundation/SaveError.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

// A Letter PDF of `pages` pages, each with a red square in its top left inch
// and its number written below; with `scan`, the page is one picture instead.
QString makePdf(const QString &path, int pages, bool scan = false)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            writer.newPage();
        if (scan) {
            // One pixel per point, since 612 × 792 points is a Letter page; the picture covers the
            // whole page and the square remains one inch wide.
            QImage image(612, 792, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter ink(&image);
            ink.fillRect(0, 0, 72, 72, Qt::red);
            painter.drawImage(QRectF(0, 0, 612, 792), image);
            continue;
        }
        painter.fillRect(QRectF(0, 0, 72, 72), Qt::red);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 24));
        painter.drawText(QPointF(72, 200), QStringLiteral("Page number %1").arg(p + 1));
    }
    painter.end();
    return path;
}

QStringList convert(const QString &source, OutputFormat target, const Progress &progress = {},
                    const CancelToken &cancel = {}, const std::optional<QString> &next = {})
{
    return PDFConversion::convert(source, target, next, QStringLiteral("Page"), std::nullopt, progress, cancel);
}

// Compares red, green and blue separately and ignores alpha. The tolerance is inclusive, so 0 asks
// for the exact colour.
bool near(QRgb pixel, QRgb wanted, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(wanted)) <= tolerance && std::abs(qGreen(pixel) - qGreen(wanted)) <= tolerance
           && std::abs(qBlue(pixel) - qBlue(wanted)) <= tolerance;
}

bool qpdf(const QStringList &arguments)
{
    return test::toolOutput(QStringLiteral("qpdf"), arguments).has_value();
}

} // namespace

TEST(PDFPageImages, EveryPageInOrderAtThreeHundredDpi)
{
    struct Case
    {
        OutputFormat target;
        const char *extension;
        // PNG is lossless and must match exactly; JPEG may shift the colours a little.
        int tolerance;
    };
    for (const Case &c : {Case{OutputFormat::png, "png", 0}, Case{OutputFormat::jpg, "jpg", 24}}) {
        SCOPED_TRACE(c.extension);
        test::TempDir dir;
        const QString ext = QString::fromLatin1(c.extension);
        const QString pdf = makePdf(dir.file(QStringLiteral("Report.pdf")), 3);
        // A name already taken is numbered, the other pages keep theirs.
        dir.write(u"Report Page 2." + ext, "taken");
        QList<double> reported;
        const QStringList written = convert(pdf, c.target, [&](double f) { reported.append(f); });
        // Page 2 finds its name taken and becomes "Report Page 2 2", leaving the existing file
        // alone.
        ASSERT_EQ(written, (QStringList{dir.file(u"Report Page 1." + ext), dir.file(u"Report Page 2 2." + ext),
                                        dir.file(u"Report Page 3." + ext)}));
        for (const QString &path : written) {
            const QImage image(path);
            // Letter is 8.5 × 11 inches, which at 300 dpi is 2550 × 3300 pixels.
            ASSERT_EQ(image.size(), QSize(2550, 3300)) << path.toStdString();
            // The square is 300 pixels wide, so (150, 150) is its centre. (2000, 3000) lies at 480
            // × 720 points, well below the text, where the page is blank.
            EXPECT_TRUE(near(image.pixel(150, 150), qRgb(255, 0, 0), c.tolerance)) << path.toStdString();
            EXPECT_TRUE(near(image.pixel(2000, 3000), qRgb(255, 255, 255), c.tolerance)) << path.toStdString();
        }
        // Pages differ by their number: the files are not one page three times.
        EXPECT_NE(QImage(written[0]), QImage(written[2]));
        EXPECT_EQ(reported, (QList<double>{1.0 / 3, 2.0 / 3, 1.0}));
        // The PDF, the file that was in the way, and three pages; a temporary file left behind
        // would make it more.
        EXPECT_EQ(dir.entries().size(), 5) << dir.entries().join(u", ").toStdString();
    }
}

TEST(PDFPageImages, OnePageRotationAndNoPages)
{
    test::TempDir dir;
    const QString pdf = makePdf(dir.file(QStringLiteral("Solo.pdf")), 1);
    // A single page is named after the source alone, without a page number.
    EXPECT_EQ(convert(pdf, OutputFormat::png), QStringList{dir.file(QStringLiteral("Solo.png"))});

    ASSERT_TRUE(test::installed({QStringLiteral("qpdf")}));
    const QString turned = dir.file(QStringLiteral("Turned.pdf"));
    ASSERT_TRUE(qpdf({QStringLiteral("--rotate=+90:1"), pdf, turned}));
    const QStringList written = convert(turned, OutputFormat::png);
    ASSERT_EQ(written, QStringList{dir.file(QStringLiteral("Turned.png"))});
    const QImage image(written.first());
    // A quarter turn swaps the sides. The page's rotation entry has to be applied, or the picture
    // would still be upright.
    ASSERT_EQ(image.size(), QSize(3300, 2550));
    // Turned clockwise: the top left square is now at the top right.
    EXPECT_TRUE(near(image.pixel(3300 - 150, 150), qRgb(255, 0, 0), 0));
    EXPECT_TRUE(near(image.pixel(150, 150), qRgb(255, 255, 255), 0));

    const QString empty = dir.file(QStringLiteral("Empty.pdf"));
    ASSERT_TRUE(qpdf({QStringLiteral("--empty"), empty}));
    const QStringList before = dir.entries();
    // A PDF without pages is not an error: the result is an empty list, and the folder stays as it
    // was.
    for (const OutputFormat target : {OutputFormat::png, OutputFormat::jpg})
        EXPECT_EQ(convert(empty, target), QStringList{});
    EXPECT_EQ(dir.entries(), before);
}

TEST(PDFPageImages, CancelKeepsTheEarlierPagesAndNothingHalfMade)
{
    test::TempDir dir;
    const QString pdf = makePdf(dir.file(QStringLiteral("Long.pdf")), 16);
    std::stop_source stop;
    int reports = 0;
    QStringList reported;
    try {
        convert(
            pdf, OutputFormat::png,
            [&](double) {
                // The stop comes from inside the second report, so at least two pages are done by
                // then. More may still be finished before it is noticed, which is why the test
                // accepts a range below 16 and not an exact count.
                if (++reports == 2)
                    stop.request_stop();
            },
            stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const SavedBeforeCancel &cancelled) {
        reported = cancelled.saved;
    }
    QStringList entries = dir.entries();
    entries.removeOne(QStringLiteral("Long.pdf"));
    // A run of first pages, published in order, and no partial file.
    ASSERT_GE(entries.size(), 2);
    ASSERT_LT(entries.size(), 16);
    // With n files left and each of the names 1 to n among them, there can be no gap and no stray
    // file.
    for (qsizetype i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(entries.contains(QStringLiteral("Long Page %1.png").arg(i + 1)))
            << entries.join(u", ").toStdString();
    // The cancel names the pages written before it, in order.
    QStringList written;
    // Built by number because sorting by name would put "Page 10" before "Page 2".
    for (qsizetype i = 0; i < entries.size(); ++i)
        written.append(dir.file(QStringLiteral("Long Page %1.png").arg(i + 1)));
    EXPECT_EQ(reported, written);
}

TEST(PDFPageImages, WriteFailureLeavesNothing)
{
    test::TempDir dir;
    const QString pdf = makePdf(dir.file(QStringLiteral("Report.pdf")), 3);
    // Named after a file in a folder that does not exist.
    EXPECT_THROW(convert(pdf, OutputFormat::png, {}, {}, dir.file(QStringLiteral("gone/Report.pdf"))), SaveError);
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("Report.pdf")});
}

TEST(PDFPageImages, ScannedPagesBecomeADocxOfPictures)
{
    ASSERT_TRUE(test::installed({QStringLiteral("unzip")}));
    test::TempDir dir;
    const QString pdf = makePdf(dir.file(QStringLiteral("Scan.pdf")), 2, true);
    const QStringList written = convert(pdf, OutputFormat::docx);
    ASSERT_EQ(written, QStringList{dir.file(QStringLiteral("Scan.docx"))});
    const QString xml = test::toolOutput(QStringLiteral("unzip"),
                                         {QStringLiteral("-p"), written.first(), QStringLiteral("word/document.xml")})
                            .value_or(QString());
    EXPECT_EQ(xml.count(QStringLiteral("<pic:pic>")), 2);
    // Two pages need just one page break, the one between them.
    EXPECT_EQ(xml.count(QStringLiteral("w:type=\"page\"")), 1);
    // A Letter page at 150 dpi is as wide as the text area allows.
    EXPECT_TRUE(xml.contains(QStringLiteral("cx=\"6400800\""))) << xml.toStdString();

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), written.first(), QStringLiteral("word/media/image2.png")});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    const QImage page = QImage::fromData(unzip.readAllStandardOutput(), "PNG");
    // At 150 dpi the page is 1275 × 1650 pixels, and the square is 150 wide, so (60, 60) falls
    // inside it.
    ASSERT_EQ(page.size(), QSize(1275, 1650));
    EXPECT_TRUE(near(page.pixel(60, 60), qRgb(255, 0, 0), 8));
}
