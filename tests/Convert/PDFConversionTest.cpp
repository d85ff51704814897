#include "Convert/PDFConversion.h"

#include "Convert/DocumentTools.h"
#include "Foundation/ConversionError.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <zlib.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace tovi;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (p > 0)
            writer.newPage();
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
            y += line.size * 1.6;
        }
    }
    painter.end();
    return path;
}

QStringList convert(const QString &source, OutputFormat target, const std::optional<QString> &next = {},
                    const Progress &progress = {}, const CancelToken &cancel = {})
{
    return PDFConversion::convert(source, target, next, QStringLiteral("Page"), std::nullopt, progress, cancel);
}

QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.description();
    }
    return QStringLiteral("(no error)");
}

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
    EXPECT_TRUE(first >= 0 && second > first && third > second) << text.toStdString();
    if (test::hasTool(QStringLiteral("pdftotext"))) {
        // The same words as the reference tool, in the same order.
        const QString reference =
            test::toolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).value_or(QString());
        const auto words = [](const QString &t) {
            return t.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        };
        EXPECT_EQ(words(text), words(reference));
    }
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
    EXPECT_EQ(QString::fromUtf8(contents(written.first())),
              longLine + u' ' + secondLine
                  + QStringLiteral(" contracts and \\*stars\\*.\n\nA short line.\n\n---\n\n\n\n---\n\nLast page\n"));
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
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("Scan.pdf")});
}

TEST(PDFConversion, RefusalsComeBeforeAnythingIsNamed)
{
    test::TempDir dir;
    const QString pdf = makePdf(dir.file(QStringLiteral("Open.pdf")), {{{QStringLiteral("text")}}});
    const QString notPdf = dir.write(QStringLiteral("Fake.pdf"), "%PDF-1.4 but nothing else");
    EXPECT_EQ(errorOf([&] { convert(pdf, OutputFormat::html); }),
              QStringLiteral("This conversion isn’t supported: PDF to HTML."));
    EXPECT_EQ(errorOf([&] { convert(notPdf, OutputFormat::txt); }), QStringLiteral("“Fake.pdf” couldn’t be read."));
    EXPECT_EQ(errorOf([&] { convert(dir.file(QStringLiteral("Missing.pdf")), OutputFormat::txt); }),
              QStringLiteral("“Missing.pdf” couldn’t be read."));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(convert(pdf, OutputFormat::md, {}, {}, stop.get_token()), Cancelled);

    if (!test::hasTool(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    const QString locked = dir.file(QStringLiteral("Locked.pdf"));
    ASSERT_TRUE(test::toolOutput(QStringLiteral("qpdf"),
                                 {QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"),
                                  QStringLiteral("256"), QStringLiteral("--"), pdf, locked})
                    .has_value());
    for (const OutputFormat target : {OutputFormat::png, OutputFormat::jpg, OutputFormat::docx, OutputFormat::txt,
                                      OutputFormat::md, OutputFormat::html})
        EXPECT_EQ(errorOf([&] { convert(locked, target); }),
                  QStringLiteral("“Locked.pdf” is password-protected. Remove the password in a PDF viewer first."));
    EXPECT_EQ(dir.entries(),
              (QStringList{QStringLiteral("Fake.pdf"), QStringLiteral("Locked.pdf"), QStringLiteral("Open.pdf")}));
}

TEST(PDFConversion, DocxKeepsTheLinesWithTheirFonts)
{
    if (!test::hasTool(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip is not installed";
    test::TempDir dir;
    const QString pdf = makePdf(
        dir.file(QStringLiteral("Letter.pdf")),
        {{{QStringLiteral("Big title"), true, 20}, {QStringLiteral("Body & <text>")}}, {{QStringLiteral("Page two")}}});
    // Named after another file, in its folder.
    const QString other = dir.file(QStringLiteral("out/Named.key"));
    QDir().mkpath(dir.file(QStringLiteral("out")));
    const QStringList written = convert(pdf, OutputFormat::docx, other);
    ASSERT_EQ(written, QStringList{dir.file(QStringLiteral("out/Named.docx"))});
    const QString xml = test::toolOutput(QStringLiteral("unzip"),
                                         {QStringLiteral("-p"), written.first(), QStringLiteral("word/document.xml")})
                            .value_or(QString());
    EXPECT_TRUE(xml.contains(QStringLiteral("Body &amp; &lt;text&gt;"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<w:b/><w:bCs/><w:sz w:val=\"40\"/>"))
                || xml.contains(QRegularExpression(QStringLiteral("<w:b/>.*?<w:sz w:val=\"40\"/>.*?Big"))))
        << xml.toStdString();
    EXPECT_LT(xml.indexOf(QStringLiteral("Big")), xml.indexOf(QStringLiteral("Page two")));
}
