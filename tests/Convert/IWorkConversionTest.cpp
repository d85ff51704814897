/*
 * Converts small Keynote, Pages and Numbers documents built on the spot and checks what comes of
 * the preview stored inside them. The helpers make a PDF or JPEG preview in memory and pack it
 * into a ZIP, or the test lays it out as a package folder. The document then goes through the same
 * Converter entry point for each target. A PDF preview is copied for PDF and drawn page by page
 * for pictures, while a JPEG preview serves picture targets only. Failures are compared by their
 * full text, and folder listings show that nothing else is left behind.
 */
#include "Convert/Converter.h"
#include "Foundation/ConversionError.h"
#include "Foundation/ZipWriter.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>

using namespace tovi;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so comparisons with
// real content fail in both cases.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small PDF of `pages` pages.
QByteArray pdfBytes(int pages)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("p.pdf"));
    {
        // The block ends before the file is read: the painter goes first and then the writer,
        // which completes the PDF. The bytes are loaded before `dir` goes out of scope.
        QPdfWriter writer(path);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        for (int p = 0; p < pages; ++p) {
            // The writer starts with a page already open, so newPage() is called only between
            // pages. Calling it for the first one too would give pages + 1.
            if (p > 0)
                writer.newPage();
            painter.drawText(QPointF(50, 50), QStringLiteral("Slide %1").arg(p + 1));
        }
    }
    return contents(path);
}

QByteArray jpegBytes()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QByteArray zip(const QList<std::pair<QString, QByteArray>> &entries)
{
    std::vector<ZipWriter::Entry> list;
    for (const auto &[name, bytes] : entries)
        list.push_back({name, bytes});
    return ZipWriter::archive(list);
}

QStringList run(const QString &source, OutputFormat target)
{
    return Converter::run(source, target, OutputSettings{}, {}, {});
}

// Returns a text even when nothing was thrown, so a call that wrongly succeeds shows up as a text
// that does not match. Exceptions not derived from Error pass through and fail the test.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &error) {
        return error.description();
    }
    return QStringLiteral("(no error)");
}

QStringList names(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(QFileInfo(path).fileName());
    return result;
}

} // namespace

TEST(IWorkConversion, PdfPreviewGivesACopyOrPageImagesNamedAfterTheDocument)
{
    test::TempDir dir;
    // Kept in a variable because the PDF copy is compared with it byte for byte below.
    const QByteArray preview = pdfBytes(3);
    // A single-file Keynote document under one top-level folder, and a Pages package.
    const QString deck =
        dir.write(QStringLiteral("Deck.key"), zip({{QStringLiteral("Deck/preview.jpg"), jpegBytes()},
                                                   {QStringLiteral("Deck/QuickLook/Preview.pdf"), preview}}));
    // This document is a folder, unlike the deck, which is a ZIP file.
    const QString package = dir.file(QStringLiteral("Essay.pages"));
    dir.write(QStringLiteral("Essay.pages/QuickLook/Preview.pdf"), pdfBytes(1));
    dir.write(QStringLiteral("Essay.pages/Index.zip"), "PK");

    // The deck holds a JPEG preview as well, so three slide pictures show that the PDF is
    // preferred. A preview of one page, as in Essay below, gets no number.
    EXPECT_EQ(names(run(deck, OutputFormat::png)),
              (QStringList{"Deck Slide 1.png", "Deck Slide 2.png", "Deck Slide 3.png"}));
    const QStringList copy = run(deck, OutputFormat::pdf);
    ASSERT_EQ(copy, QStringList{dir.file(QStringLiteral("Deck.pdf"))});
    EXPECT_EQ(contents(copy.first()), preview);
    // Taken names are numbered.
    EXPECT_EQ(names(run(deck, OutputFormat::pdf)), QStringList{"Deck 2.pdf"});

    EXPECT_EQ(names(run(package, OutputFormat::jpg)), QStringList{"Essay.jpg"});
    // An A5 page at 300 dpi.
    const QImage page(dir.file(QStringLiteral("Essay.jpg")));
    // 148 mm at 300 dpi is 148 / 25.4 × 300 = 1748 pixels, and 210 mm is 2480. The tolerance
    // covers page sizes rounded to whole points: 420 points make 1750 pixels.
    EXPECT_NEAR(page.width(), 1748, 2);
    EXPECT_NEAR(page.height(), 2480, 2);

    // A link is read through; its outputs stand next to the link, named after it.
    QDir().mkpath(dir.file(QStringLiteral("links")));
    // The capital extension also checks that the document type is found whatever the case.
    const QString link = dir.file(QStringLiteral("links/Talk.KEY"));
    ASSERT_TRUE(QFile::link(deck, link));
    EXPECT_EQ(run(link, OutputFormat::pdf), QStringList{dir.file(QStringLiteral("links/Talk.pdf"))});
    // Nothing of the private workspace is left beside the outputs.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("links"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Talk.KEY", "Talk.pdf"}));
}

TEST(IWorkConversion, JpegPreviewGivesPicturesOnly)
{
    test::TempDir dir;
    const QByteArray jpeg = jpegBytes();
    const QString sheet =
        dir.write(QStringLiteral("Budget.numbers"), zip({{QStringLiteral("QuickLook/Thumbnail.jpg"), jpeg}}));

    const QStringList copy = run(sheet, OutputFormat::jpg);
    ASSERT_EQ(names(copy), QStringList{"Budget.jpg"});
    // For the format the preview already has, the bytes are copied and not encoded again, which
    // would change them. The PNG below has to be made from the decoded picture.
    EXPECT_EQ(contents(copy.first()), jpeg);
    const QStringList png = run(sheet, OutputFormat::png);
    ASSERT_EQ(names(png), QStringList{"Budget.png"});
    const QImage picture(png.first());
    EXPECT_EQ(picture.size(), QSize(64, 48));
    // The first four bytes of the PNG signature. The hex escape stops before the P, which is not a
    // hex digit.
    EXPECT_EQ(contents(png.first()).left(4), QByteArray("\x89PNG"));

    struct Refusal
    {
        OutputFormat target;
        const char *text;
    };
    // A JPEG preview cannot stand in for a PDF, so that target is refused here although the deck
    // above allows it.
    for (const Refusal &r : {Refusal{OutputFormat::pdf, "This conversion isn’t supported: Numbers to PDF."},
                             Refusal{OutputFormat::txt, "This conversion isn’t supported: Numbers to TXT."}})
        EXPECT_EQ(errorOf([&] { run(sheet, r.target); }), QString::fromUtf8(r.text));
}

TEST(IWorkConversion, MissingOrUnreadablePreviewsFailReadably)
{
    test::TempDir dir;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *text;
    };
    // An entry that is there but empty counts as unreadable, while a missing entry and a file that
    // is no ZIP both count as having no preview. The broken PDF gets past the lookup and fails
    // when opened, under the name of the document with a pdf extension.
    const QList<Case> cases = {
        {"Empty.key", zip({{QStringLiteral("QuickLook/Preview.pdf"), QByteArray()}}),
         "The preview inside “Empty.key” couldn’t be read."},
        {"None.pages", zip({{QStringLiteral("Index/Document.iwa"), "x"}}),
         "“None.pages” has no preview inside to convert."},
        {"Plain.numbers", "not a zip at all", "“Plain.numbers” has no preview inside to convert."},
        {"Broken.key", zip({{QStringLiteral("QuickLook/Preview.pdf"), "%PDF-1.4 nothing more"}}),
         "“Broken.pdf” couldn’t be read."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.write(QString::fromUtf8(c.name), c.bytes);
        EXPECT_EQ(errorOf([&] { run(path, OutputFormat::png); }), QString::fromUtf8(c.text));
    }
    // A preview in a package that is not a regular file.
    QDir().mkpath(dir.file(QStringLiteral("Odd.pages/QuickLook/Preview.pdf")));
    // Here Preview.pdf is itself a folder, so the preview is found but refused as unreadable and
    // not reported as missing.
    EXPECT_EQ(errorOf([&] { run(dir.file(QStringLiteral("Odd.pages")), OutputFormat::pdf); }),
              QStringLiteral("The preview inside “Odd.pages” couldn’t be read."));
    QStringList left = dir.entries();
    // The four documents of the table and Odd.pages. A sixth entry would be an output or a
    // workspace left by a failed run.
    EXPECT_EQ(left.size(), 5) << left.join(u", ").toStdString();
}
