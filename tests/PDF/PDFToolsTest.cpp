/*
 * Runs the PDF tools on real files in temporary directories: opening, combining, saving edited
 * pages, splitting, page-range parsing and thumbnails. Fixtures write small PDFs and pictures, a
 * tool call saves its result beside the source, and the result is read back through qpdf or
 * Poppler and compared by label, size, rotation, stored bytes or form field. Failure tests catch
 * the error by type with thrown and often compare a directory listing taken before the call with
 * one taken after, so a leftover output or temporary file shows. Tests that touch the disk make
 * their own TempDir, so they do not depend on one another's order.
 */
#include "PDF/PDFTools.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/EditableImageError.h"
#include "Foundation/Retire.h"
#include "Image/EditableImage.h"
#include "PDF/PDFFixtures.h"
#include "ToolWindows/Framework/ToolJobs.h"
#include "support/ImageFixtures.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSet>
#include <QUuid>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <stop_token>
#include <thread>

using namespace tovi;
using namespace tovi::test;

namespace {

// Runs work and hands back a copy of the E it throws, so the caller can check kind, path or text
// once the handler is over. An exception of another type passes through and fails the test in
// gtest. Callers that care about the type alone drop the result.
template <typename E, typename F> E thrown(F work)
{
    try {
        work();
    } catch (const E &error) {
        return error;
    }
    // There is no E to return here, so the failure is recorded first and the throw then ends the
    // calling test instead of letting it go on with a made-up error.
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("no error");
}

// Takes pairs of zero-based page index and rotation in degrees. Each entry gets an id of its own,
// so one source page can stand in the list twice as two separate edits, as in {{1, -360}, {1,
// 90}}.
std::vector<PDFPageEdit> edits(std::initializer_list<std::pair<int, int>> pages)
{
    std::vector<PDFPageEdit> list;
    for (auto [index, rotation] : pages)
        list.push_back({QUuid::createUuid(), index, rotation});
    return list;
}

// The texts show the file name without its directory, and a count of 1 has a sentence of its own
// instead of a plural with a number.
TEST(PDFTools, ErrorTexts)
{
    EXPECT_EQ(PDFToolError::unreadable("/a/Report.pdf").description(), "“Report.pdf” couldn’t be opened as a PDF.");
    EXPECT_EQ(PDFToolError::locked("/a/Report.pdf").description(), "“Report.pdf” is password-protected.");
    EXPECT_EQ(PDFToolError::unwritable("/a/Report.pdf").description(), "“Report.pdf” couldn’t be saved.");
    EXPECT_EQ(PDFToolError::notSmaller(1).description(), "Already as small as it gets — nothing saved.");
    EXPECT_EQ(PDFToolError::notSmaller(3).description(),
              "These 3 PDFs are already as small as they get — nothing saved.");
    EXPECT_EQ(PDFToolError::nothingToSave().description(), "There are no pages to save.");
}

// The gate: what opens and what is refused, and with which error.
TEST(PDFTools, OpenRefusesWhatIsNotAnOpenablePDF)
{
    TempDir dir;
    const QString good = makePdf(dir.file("Good.pdf"), 2);
    // Read once as the base for the damaged variants below. The lambda closes the file before
    // other tools work on it.
    const QByteArray bytes = [&] {
        QFile f(good);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The cross-reference offset points nowhere: qpdf rebuilds the table.
    QByteArray brokenXref = bytes;
    // Everything from the last startxref on is replaced, so the page objects before it stay whole
    // and there is something to rebuild the table from.
    const qsizetype at = brokenXref.lastIndexOf("startxref");
    brokenXref.replace(at, brokenXref.size() - at, "startxref\n99999999\n%%EOF\n");
    const QString lockedPath = lockedCopy(good, dir.file("Locked.pdf"));
    // Printing and changing are restricted here, but the table below expects the file to open like
    // an ordinary one; restrictions are not the same as Locked.
    const QString ownerOnly =
        qpdfMake(good, dir.file("Owner.pdf"), {"--encrypt", "", "owner", "256", "--print=none", "--modify=none", "--"});
    const QString linearized = qpdfMake(good, dir.file("Linear.pdf"), {"--linearize"});

    struct Case
    {
        QString path;
        // Empty when the file must open with its two pages, otherwise the kind it is refused with.
        // A missing file and a directory count as Unreadable, just like plain text.
        std::optional<PDFToolError::Kind> error;
    } cases[] = {
        {good, std::nullopt},
        {dir.write("Broken xref.pdf", brokenXref), std::nullopt},
        {ownerOnly, std::nullopt},
        {linearized, std::nullopt},
        {lockedPath, PDFToolError::Kind::Locked},
        {dir.write("Text.pdf", "just some words\n"), PDFToolError::Kind::Unreadable},
        {dir.write("Empty.pdf", ""), PDFToolError::Kind::Unreadable},
        {dir.write("Cut.pdf", bytes.left(40)), PDFToolError::Kind::Unreadable},
        {dir.file("Missing.pdf"), PDFToolError::Kind::Unreadable},
        {dir.path(), PDFToolError::Kind::Unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (!c.error) {
            EXPECT_EQ(PDFTools::open(c.path)->getAllPages().size(), 2u);
            continue;
        }
        const auto error = thrown<PDFToolError>([&] { PDFTools::open(c.path); });
        EXPECT_EQ(error.kind(), *c.error);
        // The error has to carry the path exactly as it was passed in, since the message takes its
        // file name from there.
        EXPECT_EQ(error.path(), c.path);
    }
}

// Two pages, three pictures and one more page make six. The result goes beside the first source,
// in a, although the other sources lie in b.
TEST(PDFTools, CombineAppendsPdfPagesAndPicturesInOrder)
{
    TempDir dir;
    const QString first = makePdf(dir.file("a/First.pdf"), 2, "First");
    QDir().mkpath(dir.file("b"));
    const QString photo = makePicture(dir.file("b/Photo.png"), 600, 300, 300);
    const QString plain = makePicture(dir.file("b/Plain.png"), 50, 40, 72);
    const QString tiny = makePicture(dir.file("b/Tiny.png"), 3, 2, 0.5);
    const QString second = makePdf(dir.file("b/Second.pdf"), 1, "Second", QSizeF(200, 100));
    std::vector<double> progress;
    const QString out =
        PDFTools::combine({first, photo, plain, tiny, second}, [&](double f) { progress.push_back(f); });

    EXPECT_EQ(out, dir.file("a/Combined.pdf"));
    // With five sources the steps are sixths, one for each source. The last sixth belongs to
    // writing the result and is not reported, so 1.0 does not appear.
    EXPECT_EQ(progress, (std::vector<double>{1 / 6.0, 2 / 6.0, 3 / 6.0, 4 / 6.0, 5 / 6.0}));
    EXPECT_EQ(qpdfCheck(out), 0);
    const auto document = PopplerDocument::open(out);
    // Asserted, not just expected: the lines below dereference the document and index its pages,
    // which would crash on a failed open or a short result.
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 6);
    EXPECT_EQ(pageLabels(out)[0], "First 1");
    EXPECT_EQ(pageLabels(out)[1], "First 2");
    EXPECT_EQ(pageLabels(out)[5], "Second 1");
    // Pictures measure their pixels at their resolution; under 1 dpi counts as 1.
    // (PNG stores dots per metre: 300 dpi comes back as 299.9994.)
    const auto near = [](QSizeF a, QSizeF b) {
        // Leaves room for the rounding of stored resolutions: 600 pixels at 299.9994 dpi come to
        // 144.0003 points, not 144.
        return std::abs(a.width() - b.width()) < 0.05 && std::abs(a.height() - b.height()) < 0.05;
    };
    // Points are pixels × 72 / dpi: 600 × 300 at 300 dpi gives 144 × 72, and 50 × 40 at 72 dpi
    // stays 50 × 40. The tiny picture of 3 × 2 is measured at 1 dpi, which gives 216 × 144.
    EXPECT_TRUE(near(document->pageSize(2), QSizeF(144, 72)));
    EXPECT_TRUE(near(document->pageSize(3), QSizeF(50, 40)));
    EXPECT_TRUE(near(document->pageSize(4), QSizeF(216, 144)));
    EXPECT_TRUE(near(document->pageSize(5), QSizeF(200, 100)));
}

TEST(PDFTools, AQueuedCombineNamesTheFileAtFault)
{
    // The file that breaks a combine is named in the failure, wherever it
    // stands in the drop, and nothing is saved.
    TempDir dir;
    const QString a = makePdf(dir.file("a.pdf"), 1);
    const QString b = makePdf(dir.file("b.pdf"), 2);
    // Starts with a PDF header but holds no objects, so it has to be refused for its content and
    // not for a missing signature.
    const QString broken = dir.write("broken.pdf", "%PDF-1.4\nnot a PDF at all\n");
    // 20,000 × 20,000 is 400 million pixels, above the 268 megapixels named in the expected
    // message.
    const QString huge = dir.write("huge.png", pngClaiming(20000, 20000));
    struct Case
    {
        QStringList paths;
        QString failure;
    };
    // The faulty file stands in the middle once and at the end once. The expected line is the file
    // name, a colon and the error's own sentence.
    const Case cases[] = {
        {{a, broken, b}, "broken.pdf: “broken.pdf” couldn’t be opened as a PDF."},
        {{a, b, huge}, "huge.png: “huge.png” is too large to open: 20,000 × 20,000 pixels, more than 268 megapixels."},
    };
    for (const Case &c : cases) {
        // A new runner for each case, so that a result reported late by one case cannot be taken
        // for that of the next.
        ConversionRunner runner;
        std::optional<RequestResult> result;
        // Connected before the job is queued, so that a quick finish is not missed. The result
        // stays empty until the signal arrives, which is what the loop below waits for.
        QObject::connect(&runner, &ConversionRunner::requestFinished, [&](const RequestResult &r) { result = r; });
        ASSERT_TRUE(ToolJobs::queue(runner, FileTool::combinePDF, c.paths, {}));
        // The signal is delivered while events are processed, so the test pumps the loop itself in
        // slices of at most 20 ms. After 60 seconds it gives up and the assertion below fails
        // instead of the test hanging.
        QDeadlineTimer deadline(60'000);
        while (!result && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->saved.isEmpty());
        EXPECT_EQ(result->failures, QStringList{c.failure});
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("Combined.pdf")));
}

TEST(PDFTools, CombineNamesTheResultAfterWhatIsTaken)
{
    TempDir dir;
    const QString a = makePdf(dir.file("A.pdf"), 1);
    dir.write("Combined.pdf", "taken");
    // A directory takes a name just as a file does, so with Combined.pdf and Combined 2.pdf both
    // in use the result becomes Combined 3.pdf. Naming the same source twice is allowed and gives
    // its page twice.
    QDir().mkpath(dir.file("Combined 2.pdf"));
    EXPECT_EQ(PDFTools::combine({a, a}), dir.file("Combined 3.pdf"));
    EXPECT_EQ(pageLabels(dir.file("Combined 3.pdf")), (QStringList{"Page 1", "Page 1"}));
}

TEST(PDFTools, CombineFailuresLeaveNothing)
{
    TempDir dir;
    const QString a = makePdf(dir.file("A.pdf"), 3);
    const QString locked = lockedCopy(a, dir.file("Locked.pdf"));
    // A valid PDF without pages: it opens, but adds nothing, and so ends in the same error as an
    // empty list of sources.
    const QString empty = qpdfMake("--empty", dir.file("Empty.pdf"), {});
    const QString notPicture = dir.write("Notes.png", "not a picture");
    // Taken once the fixtures exist and compared at the very end, so a single check covers the
    // leftovers of all the failing calls between.
    const QStringList before = dir.entries();

    {
        std::vector<double> progress;
        const auto error = thrown<PDFToolError>([&] {
            PDFTools::combine({a, locked, a}, [&](double f) { progress.push_back(f); });
        });
        EXPECT_EQ(error, PDFToolError::locked(locked));
        // Three sources make steps of a quarter. The locked second file still reports its 2/4
        // before it is refused, and the third is not reached, so 0.75 is absent.
        EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5}));
    }
    EXPECT_EQ(thrown<PDFToolError>([&] { PDFTools::combine({empty}); }), PDFToolError::nothingToSave());
    EXPECT_EQ(thrown<PDFToolError>([&] { PDFTools::combine({}); }), PDFToolError::nothingToSave());
    // A picture that cannot be read keeps its own error type; combine does not turn it into a
    // PDFToolError.
    EXPECT_EQ(thrown<EditableImageError>([&] {
                  PDFTools::combine({a, notPicture});
              }).kind(),
              EditableImageError::Kind::Unreadable);
    {
        // The stop is already requested when combine starts, so it has to be noticed without help
        // from the progress callback, which is left empty here.
        std::stop_source stop;
        stop.request_stop();
        thrown<Cancelled>([&] { PDFTools::combine({a, a}, {}, stop.get_token()); });
    }
    {
        // Cancelled after the last file, while the result is written.
        std::stop_source stop;
        // Two sources give two progress calls, so stopping in the second lets both be reported and
        // leaves the writing as the place where the stop must be seen.
        int calls = 0;
        thrown<Cancelled>([&] {
            PDFTools::combine(
                {a, a},
                [&](double) {
                    if (++calls == 2)
                        stop.request_stop();
                },
                stop.get_token());
        });
    }
    EXPECT_EQ(dir.entries(), before);
}

// A JPEG stored w × h of four quarters: red, green above blue, white.
QString quarters(const QString &path, int width, int height, double dpi)
{
    QImage image(width, height, QImage::Format_RGB32);
    // QImage keeps resolution in dots per metre as whole numbers: 144 dpi is 144 / 0.0254 =
    // 5669.29, stored as 5669.
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    QPainter painter(&image);
    // No two quarters share a colour, so any turn or mirroring puts at least two of them in the
    // wrong place. That is what lets one picture tell the eight orientations apart.
    painter.fillRect(0, 0, width / 2, height / 2, QColor(220, 30, 30));
    // The right and lower quarters take the remainder, so an odd size is still covered to its
    // edge. QImage does not clear its pixels, and a gap would hold arbitrary values.
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 200, 40));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 40, 210));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::white);
    // The painter has to let go of the image before it is saved and before the painter goes out of
    // scope.
    painter.end();
    EXPECT_TRUE(image.save(path, "JPG", 95));
    return path;
}

// The image drawn on a page as qpdf reads it: its filter and its stored bytes.
struct PageImage
{
    // A filter given as a single name is kept as that name; an array of filters or a missing one
    // becomes its PDF text, and so does not equal a plain name.
    std::string filter;
    QByteArray bytes;
};
// Gives one flat list in page order. An index into it is a page number only while each page holds
// exactly one image, which the caller checks by comparing counts first.
std::vector<PageImage> pageImages(const QString &path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<PageImage> images;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (auto &[key, image] : page.getImages()) {
            QPDFObjectHandle filter = image.getDict().getKey("/Filter");
            // Raw data is the stream before any filter is undone, so for a JPEG it can be compared
            // with the file itself. The bytes are copied into the QByteArray because the buffer
            // and the document end with this function.
            const auto data = image.getRawStreamData();
            images.push_back(
                {filter.isName() ? filter.getName() : filter.unparse(),
                 QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()))});
        }
    }
    return images;
}

// Whether the page, rendered to the picture's upright size, shows the
// picture as it decodes upright: the colours at the centres of a 4 × 4 grid.
::testing::AssertionResult showsUpright(const PopplerDocument &document, int page, const QString &picture)
{
    const QImage upright = EditableImage::load(picture).pixels.toQImage();
    // Picks the resolution at which the page comes out as wide as the picture: 64 pixels on a page
    // of 32 points need 72 × 64 / 32 = 144 dpi.
    const QImage rendered = document.render(page, 72.0 * upright.width() / document.pageSize(page).width());
    if (upright.isNull() || rendered.isNull())
        return ::testing::AssertionFailure() << "nothing to compare";
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const auto at = [&](const QImage &image) {
                // Samples at 1/8, 3/8, 5/8 and 7/8 of each side, well away from the colour edges
                // at the middle, where JPEG blurs. Positions scale with each image's own size, so
                // a rendering one pixel larger or smaller still compares.
                return image.pixelColor(int((column + 0.5) / 4 * image.width()), int((row + 0.5) / 4 * image.height()));
            };
            const QColor want = at(upright);
            const QColor got = at(rendered);
            // 48 steps per channel allow for JPEG loss and colour conversion, and are still far
            // below the distance between the quarters: red and green differ by 190 in the red
            // channel.
            if (std::abs(want.red() - got.red()) > 48 || std::abs(want.green() - got.green()) > 48
                || std::abs(want.blue() - got.blue()) > 48)
                return ::testing::AssertionFailure()
                       << "at (" << column << ", " << row << ") " << want.name().toStdString() << " drawn as "
                       << got.name().toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

// JPEGs go in as their own bytes, turned by the page's matrix instead of
// decoded: every orientation, grey, inverted CMYK, progressive, a file with
// bytes after its end of image.
TEST(PDFTools, CombineEmbedsJpegsAsTheyAre)
{
    TempDir dir;
    QStringList paths;
    // The eight EXIF orientations go in first, so paths[0] to paths[7] are orientations 1 to 8;
    // the size check at the end relies on that.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString path = quarters(dir.file(QStringLiteral("Turned %1.jpg").arg(orientation)), 64, 32, 144);
        // The # makes exiftool take the number as it is instead of looking for a description such
        // as a rotation in words.
        exiftool({QStringLiteral("-Orientation#=%1").arg(orientation), path});
        paths.append(path);
    }
    paths.append(halves(dir, u"Grey.jpg"_qs, 40, 30, 1));
    const QString cmyk = dir.file(u"cmyk.v"_qs);
    // Starts as a four-band image with no ink; the next call fills its left half, 20 of 40 pixels,
    // with the second and third inks, and the copy then saves it as a CMYK JPEG.
    vips({u"black"_qs, cmyk, u"40"_qs, u"30"_qs, u"--bands"_qs, u"4"_qs});
    vips({u"draw_rect"_qs, cmyk, u"0 230 230 0"_qs, u"0"_qs, u"0"_qs, u"20"_qs, u"30"_qs, u"--fill"_qs});
    vips({u"copy"_qs, cmyk, dir.file(u"CMYK.jpg"_qs), u"--interpretation"_qs, u"cmyk"_qs});
    paths.append(dir.file(u"CMYK.jpg"_qs));
    // The quarters helper writes JPEG data whatever the name says, so this .png is a baseline
    // JPEG. It serves as the source for the progressive copy, which then takes its place in the
    // list.
    paths.append(quarters(dir.file(u"Progressive.png"_qs), 48, 48, 72));
    vips({u"copy"_qs, paths.last(), dir.file(u"Progressive.jpg[interlace]"_qs)});
    paths.last() = dir.file(u"Progressive.jpg"_qs);
    const QString trailing = quarters(dir.file(u"Trailing.jpg"_qs), 30, 20, 72);
    // Kept before the padding is added: these are the bytes expected in the PDF. The next line
    // writes the same path again with 4096 more bytes after the end of the image.
    const QByteArray picture = readAll(trailing);
    dir.write(u"Trailing.jpg"_qs, picture + QByteArray(4096, 'z'));
    paths.append(trailing);

    const QString out = PDFTools::combine(paths);
    EXPECT_EQ(qpdfCheck(out), 0);
    const auto document = PopplerDocument::open(out);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), paths.size());
    const std::vector<PageImage> images = pageImages(out);
    // One image per page is what lets the loop use i for the image, the page and the source alike.
    ASSERT_EQ(images.size(), std::size_t(paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        // DCTDecode is PDF's name for JPEG data. With equal bytes on the next line, it shows that
        // the picture was not decoded and compressed again, so no quality is lost.
        EXPECT_EQ(images[std::size_t(i)].filter, "/DCTDecode");
        EXPECT_EQ(images[std::size_t(i)].bytes, paths[i] == trailing ? picture : readAll(paths[i]));
        EXPECT_TRUE(showsUpright(*document, i, paths[i]));
    }
    // 64 × 32 pixels at 144 dpi, upright: across for orientations 5 to 8.
    for (int i = 0; i < 8; ++i) {
        // 64 / 144 × 72 = 32 points and 32 / 144 × 72 = 16. Orientations 5 to 8 involve a quarter
        // turn, so the sides change places.
        const QSizeF want = i < 4 ? QSizeF(32, 16) : QSizeF(16, 32);
        const QSizeF size = document->pageSize(i);
        EXPECT_NEAR(size.width(), want.width(), 0.01) << "orientation " << i + 1;
        EXPECT_NEAR(size.height(), want.height(), 0.01) << "orientation " << i + 1;
    }
}

// Damaged JPEGs fail as pictures that cannot be read, before anything is
// written; so does one that changes before its bytes are copied.
TEST(PDFTools, CombineRefusesDamagedJpegs)
{
    TempDir dir;
    const QString a = makePdf(dir.file("A.pdf"), 1);
    const QByteArray good = readAll(halves(dir, u"Good.jpg"_qs, 64, 48));
    // FF C0 begins the baseline frame header, which holds the picture's size, and FF DA begins the
    // scan, where the compressed pixels follow. The damaged variants are cut at these places.
    const qsizetype frameAt = good.indexOf("\xFF\xC0");
    const qsizetype scanAt = good.indexOf("\xFF\xDA");
    QByteArray noWidth = good;
    // In the frame header the marker and the length take two bytes each, the precision one and the
    // height two, so the width is the two bytes at offset 7.
    noWidth.replace(frameAt + 7, 2, QByteArray(2, '\0'));
    // In order: half of the scan data missing, headers followed directly by the end marker, a
    // width of zero, and nothing but the two-byte start marker.
    const QStringList damaged = {
        dir.write(u"Cut.jpg"_qs, good.left(scanAt + (good.size() - scanAt) / 2)),
        dir.write(u"No scan.jpg"_qs, good.left(scanAt) + "\xFF\xD9"),
        dir.write(u"No width.jpg"_qs, noWidth),
        dir.write(u"Only the start.jpg"_qs, good.left(2)),
    };
    const QStringList before = dir.entries();
    for (const QString &path : damaged) {
        SCOPED_TRACE(path.toStdString());
        const auto error = thrown<EditableImageError>([&] { PDFTools::combine({a, path}); });
        // Comparing the text checks the path as well as the kind, so an error blaming the good PDF
        // would fail.
        EXPECT_EQ(error.description(), EditableImageError::unreadable(path).description());
    }
    const QString changing = dir.write(u"Changing.jpg"_qs, good);
    const auto error = thrown<EditableImageError>([&] {
        PDFTools::combine({a, changing}, [&](double f) {
            // Two sources report 1/3 and 2/3, so this holds just for the second call. By then the
            // JPEG has been reached, and it loses its last 100 bytes before they are copied.
            if (f > 0.6)
                dir.write(u"Changing.jpg"_qs, good.left(good.size() - 100));
        });
    });
    EXPECT_EQ(error.description(), EditableImageError::unreadable(changing).description());
    // The changing picture was added after the listing was taken, so it is the one new name
    // allowed. Sorting puts it where the directory listing has it.
    QStringList after = before + QStringList{u"Changing.jpg"_qs};
    after.sort();
    EXPECT_EQ(dir.entries(), after);
}

// A document is kept when the list names pages 0 to count - 1 once each, in order, and the turns
// are whole circles: -360 and 720 change nothing. A missing, moved or repeated page breaks this.
// An empty list matches a document of no pages but not one of two.
TEST(PDFTools, KeepsDocumentOnlyForTheSameOrderWithoutTurns)
{
    struct Case
    {
        std::vector<PDFPageEdit> pages;
        int count;
        bool kept;
    } cases[] = {
        {edits({{0, 0}, {1, 0}, {2, 0}}), 3, true},
        {edits({{0, -360}, {1, 720}, {2, 0}}), 3, true},
        {edits({{0, 90}, {1, 0}, {2, 0}}), 3, false},
        {edits({{0, 0}, {2, 0}}), 3, false},
        {edits({{1, 0}, {0, 0}, {2, 0}}), 3, false},
        {edits({{0, 0}, {1, 0}, {2, 0}, {2, 0}}), 3, false},
        {{}, 0, true},
        {{}, 2, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PDFTools::keepsDocument(c.pages, c.count), c.kept) << c.pages.size() << " " << c.count;
}

TEST(PDFTools, SavesEditedPagesInTheirNewOrderAndTurns)
{
    TempDir dir;
    const QString plain = makePdf(dir.file("Report.pdf"), 3);
    // Page 2 stands at 270 in the source.
    const QString turned = qpdfMake(plain, dir.file("Turned.pdf"), {"--rotate=270:2"});

    // A turn is added to the one the page already has and brought into 0 to 270: -90 on an upright
    // page gives 270, and 90 on the page standing at 270 gives 0. Page 2 listed twice comes out at
    // 270 and 0, so each copy must carry its own rotation.
    struct Case
    {
        QString source;
        std::vector<PDFPageEdit> pages;
        QStringList labels;
        std::vector<int> rotations;
    } cases[] = {
        {plain, edits({{0, 0}, {2, 0}}), {"Page 1", "Page 3"}, {0, 0}},
        {plain, edits({{2, 0}, {0, 90}, {1, -90}}), {"Page 3", "Page 1", "Page 2"}, {0, 90, 270}},
        {turned, edits({{1, -360}, {1, 90}, {0, 0}}), {"Page 2", "Page 2", "Page 1"}, {270, 0, 0}},
        // Edits of pages that do not exist are left out.
        {plain, edits({{5, 0}, {1, 0}}), {"Page 2"}, {0}},
    };
    for (const Case &c : cases) {
        const QString out = PDFTools::saveEditedPages(c.source, c.pages);
        SCOPED_TRACE(out.toStdString());
        EXPECT_EQ(QFileInfo(out).fileName(), QFileInfo(c.source).completeBaseName() + " Edited.pdf");
        EXPECT_EQ(pageLabels(out), c.labels);
        EXPECT_EQ(pageRotations(out), c.rotations);
        EXPECT_EQ(qpdfCheck(out), 0);
        // Frees the name for the next case, which may use the same source and expects the plain "
        // Edited" name again.
        QFile::remove(out);
    }
    EXPECT_EQ(thrown<PDFToolError>([&] { PDFTools::saveEditedPages(plain, {}); }), PDFToolError::nothingToSave());
    // A list with nothing but pages the file lacks ends like an empty list, not as a saved file
    // without pages.
    EXPECT_EQ(thrown<PDFToolError>([&] {
                  PDFTools::saveEditedPages(plain, edits({{7, 0}}));
              }),
              PDFToolError::nothingToSave());
    // The source still has its own turns after it was saved from with edits, so the edits went
    // into the new file alone.
    EXPECT_EQ(pageRotations(turned), (std::vector<int>{0, 270, 0}));
}

TEST(PDFTools, EditedPagesBatchCountsUnchangedAndStopsAtTheFirstError)
{
    TempDir dir;
    const QString report = makePdf(dir.file("Report.pdf"), 3);
    const QString other = makePdf(dir.file("Other.pdf"), 2);
    const QString locked = lockedCopy(other, dir.file("Locked.pdf"));

    // The first job leaves its document as it was and the last has no edits at all; both count as
    // unchanged. The locked file would throw if it were opened, so a job without edits must be
    // passed over before that.
    const SaveOutcome outcome = PDFTools::saveEditedPages(std::vector<PDFTools::PageEditJob>{
        {report, edits({{0, 0}, {1, 0}, {2, 0}})}, {other, edits({{1, 0}})}, {locked, std::nullopt}});
    EXPECT_EQ(outcome.saved, QStringList{dir.file("Other Edited.pdf")});
    EXPECT_EQ(outcome.unchanged, 2);
    EXPECT_EQ(outcome.title(), "1 edited · 2 unchanged");

    const auto error = thrown<PDFToolError>([&] {
        PDFTools::saveEditedPages(
            std::vector<PDFTools::PageEditJob>{{report, edits({{1, 0}})}, {locked, edits({{0, 0}})}});
    });
    EXPECT_EQ(error, PDFToolError::locked(locked));
    // What was saved before the error stays: a batch stops at the failing file but does not take
    // back the finished ones.
    EXPECT_TRUE(QFileInfo::exists(dir.file("Report Edited.pdf")));
}

TEST(PDFTools, PlanMakers)
{
    using Plan = PDFTools::SplitPlan;
    // Plans hold zero-based page indexes. Seven pages in threes leave a last group of one.
    EXPECT_EQ(PDFTools::chunks(7, 3), (Plan{{0, 1, 2}, {3, 4, 5}, {6}}));
    // A size of zero gives an empty plan rather than a division by zero or an endless loop.
    EXPECT_EQ(PDFTools::chunks(7, 0), Plan{});
    EXPECT_EQ(PDFTools::chunks(0, 3), Plan{});
    // With the largest 64-bit size, adding it to a group's start could overflow, so the end has to
    // be limited to the page count without that sum going wrong.
    EXPECT_EQ(PDFTools::chunks(3, std::numeric_limits<qint64>::max()), (Plan{{0, 1, 2}}));
    EXPECT_EQ(PDFTools::everyPage(0), Plan{});
    EXPECT_EQ(PDFTools::everyPage(3), (Plan{{0}, {1}, {2}}));

    // The text counts pages from 1, the plan from 0. Empty pieces between commas are skipped, and
    // an open end takes the first or last page, so "8-" of 10 is {7, 8, 9}. The range error's
    // example ends at the page count but not below 5, hence "5-5" for three pages.
    struct Case
    {
        QString text;
        qint64 count;
        // Either the whole plan or the error for the first bad piece: "a, 99" complains about "a"
        // alone. "9-" of 8 pages becomes 9 to 8 and is called backwards, not outside. A number too
        // long for 64 bits counts as no number at all.
        std::variant<Plan, PDFTools::RangeError> result;
    } cases[] = {
        {"1-3, 4, 8-", 10, Plan{{0, 1, 2}, {3}, {7, 8, 9}}},
        {" 2 - 4 ,, 2", 10, Plan{{1, 2, 3}, {1}}},
        {"+3", 10, Plan{{2}}},
        {"-3", 10, Plan{{0, 1, 2}}},
        {"-", 3, Plan{{0, 1, 2}}},
        {"\t5\u3000", 10, Plan{{4}}},
        {"", 10, PDFTools::RangeError{"Enter page ranges, like 1-3, 4, 5-10."}},
        {" , ", 10, PDFTools::RangeError{"Enter page ranges, like 1-3, 4, 5-10."}},
        {"", 3, PDFTools::RangeError{"Enter page ranges, like 1-3, 4, 5-5."}},
        {"0", 10, PDFTools::RangeError{"“0” is outside pages 1–10."}},
        {"4-2", 10, PDFTools::RangeError{"“4-2” runs backwards."}},
        {"1–3", 10, PDFTools::RangeError{"“1–3” isn’t a page or range."}},
        {"1-2-3", 10, PDFTools::RangeError{"“1-2-3” isn’t a page or range."}},
        {"a, 99", 10, PDFTools::RangeError{"“a” isn’t a page or range."}},
        {"9-", 8, PDFTools::RangeError{"“9-” runs backwards."}},
        {"3-9", 8, PDFTools::RangeError{"“3-9” is outside pages 1–8."}},
        {"99999999999999999999", 8, PDFTools::RangeError{"“99999999999999999999” isn’t a page or range."}},
        {"+", 8, PDFTools::RangeError{"“+” isn’t a page or range."}},
        {"1\n", 8, PDFTools::RangeError{"“1\n” isn’t a page or range."}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PDFTools::ranges(c.text, c.count), c.result) << c.text.toStdString();
}

TEST(PDFTools, SplitWritesOneFilePerGroup)
{
    TempDir dir;
    const QString report = makePdf(dir.file("Report.pdf"), 5);
    const QStringList written = PDFTools::split(report, {{0}, {1, 2}, {4, 3}});
    // Names count from 1 and follow the group's own order, so {4, 3} becomes Pages 5-4. A group of
    // one page says Page, a longer one Pages.
    EXPECT_EQ(written, (QStringList{dir.file("Report Page 1.pdf"), dir.file("Report Pages 2-3.pdf"),
                                    dir.file("Report Pages 5-4.pdf")}));
    EXPECT_EQ(pageLabels(written[1]), (QStringList{"Page 2", "Page 3"}));
    EXPECT_EQ(pageLabels(written[2]), (QStringList{"Page 5", "Page 4"}));
    for (const QString &path : written)
        EXPECT_EQ(qpdfCheck(path), 0);
    EXPECT_EQ(thrown<PDFToolError>([&] { PDFTools::split(report, {{9}}); }), PDFToolError::nothingToSave());

    // A group without a page of the file after good ones, or a stop: nothing is left.
    const QStringList before = dir.entries();
    // The first two groups are fine and the last has no page of the file, so the call fails as a
    // whole and neither good part may remain.
    EXPECT_EQ(thrown<PDFToolError>([&] {
                  PDFTools::split(report, {{0}, {1}, {-1, 9}});
              }),
              PDFToolError::nothingToSave());
    {
        std::stop_source stop;
        stop.request_stop();
        thrown<Cancelled>([&] { PDFTools::split(report, {{0}, {1}}, stop.get_token()); });
    }
    // The listing includes the three parts from the first split, so this also shows that the
    // clean-up spares files that an earlier call made.
    EXPECT_EQ(dir.entries(), before);

    // More parts than are written at once: every one, named in plan order.
    TempDir many;
    const QString forty = makePdf(many.file("Forty.pdf"), 40);
    const QStringList parts = PDFTools::split(forty, PDFTools::everyPage(40));
    ASSERT_EQ(parts.size(), 40);
    // Looks at both ends and at two neighbours in the middle, where parts put in the wrong slot
    // would show a label that does not fit their name.
    for (int i : {0, 31, 32, 39}) {
        EXPECT_EQ(parts[i], many.file(QStringLiteral("Forty Page %1.pdf").arg(i + 1)));
        EXPECT_EQ(pageLabels(parts[i]), QStringList{QStringLiteral("Page %1").arg(i + 1)});
    }
    // Forty parts and the source; one more entry would be a temporary file left behind.
    EXPECT_EQ(many.entries().size(), 41);

    // The batch: the whole document as one group is not split; a locked file stops it.
    const QString locked = lockedCopy(report, dir.file("Locked.pdf"));
    // One group holding the whole document would be a mere copy, and an empty plan asks for
    // nothing, so both count as not split. The third job writes page 4.
    const SaveOutcome outcome =
        PDFTools::split(std::vector<PDFTools::SplitJob>{{report, {{0, 1, 2, 3, 4}}}, {report, {}}, {report, {{3}}}});
    EXPECT_EQ(outcome.saved, QStringList{dir.file("Report Page 4.pdf")});
    EXPECT_EQ(outcome.unchanged, 2);
    EXPECT_EQ(outcome.title(), "1 saved · 2 not split");
    EXPECT_EQ(thrown<PDFToolError>([&] {
                  PDFTools::split(std::vector<PDFTools::SplitJob>{{report, {{1}}}, {locked, {{0}}}});
              }),
              PDFToolError::locked(locked));
    // As with edited pages, a finished job keeps its file when a later one fails. Clean-up covers
    // the parts of one document, not the batch.
    EXPECT_TRUE(QFileInfo::exists(dir.file("Report Page 2.pdf")));
}

// A PDF of `pages` pages, each with one text field "name<i>" holding "value <i>".
QString makeFormPdf(const QString &path, int pages)
{
    // Ordered by object number, so that the highest number is at the end and the objects are
    // written in rising order.
    std::map<int, QByteArray> objects;
    QByteArray kids, fields;
    for (int i = 0; i < pages; ++i) {
        // Objects 1 to 4 are the catalog, page tree, font and form. Pages take three numbers each
        // from 10 on: the first page has 10, 11 and 12, the second 13, 14 and 15. The unused
        // numbers 5 to 9 become free entries in the table.
        const int page = 10 + 3 * i, content = page + 1, field = page + 2;
        const QByteArray text = "BT /F1 24 Tf 72 700 Td (Page " + QByteArray::number(i + 1) + ") Tj ET";
        // The length counts the drawing text alone, not the line breaks that set it off from
        // stream and endstream.
        objects[content] = "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream";
        objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                        "/Contents "
                        + QByteArray::number(content) + " 0 R /Annots [" + QByteArray::number(field) + " 0 R] >>";
        // Field and annotation are one object, reached from the page through Annots and from the
        // form through Fields. Combine and split have to carry over both links for the field to
        // keep working.
        objects[field] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name" + QByteArray::number(i) + ") /V (value "
                         + QByteArray::number(i) + ") /Rect [72 600 300 630] /P " + QByteArray::number(page)
                         + " 0 R /F 4 /DA (/F1 12 Tf 0 g) >>";
        kids += QByteArray::number(page) + " 0 R ";
        fields += QByteArray::number(field) + " 0 R ";
    }
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    objects[4] = "<< /Fields [" + fields + "] /DR << /Font << /F1 3 0 R >> >> /DA (/F1 12 Tf 0 g) >>";
    QByteArray data = "%PDF-1.7\n";
    // One more than the highest number, as a PDF's Size must be: three pages end at object 18,
    // which gives 19.
    const int size = objects.rbegin()->first + 1;
    std::vector<qsizetype> offsets(std::size_t(size), -1);
    for (const auto &[number, body] : objects) {
        // Noted before the object is added, so it is the position of the object's first byte, as
        // the cross-reference table needs it.
        offsets[std::size_t(number)] = data.size();
        data += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qsizetype xref = data.size();
    data += "xref\n0 " + QByteArray::number(size) + "\n";
    // Entries must be exactly 20 bytes long, since readers find them by multiplication. That is
    // why the offset is padded to ten digits and a space stands before the line break. Numbers
    // still at -1 have no object and are marked free.
    for (qsizetype offset : offsets)
        data += offset < 0 ? QByteArray("0000000000 65535 f \n")
                           : QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    data += "trailer\n<< /Size " + QByteArray::number(size) + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref)
            + "\n%%EOF\n";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    return path;
}

// Each field of the file as "<full name>=<value>@<page index>".
QStringList formFields(const QString &path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    QPDFAcroFormDocumentHelper forms(pdf);
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QStringList list;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // Goes by the annotations on each page rather than the form's own list, so a field appears
        // under the page that shows it. A field with two annotations would be listed twice.
        for (QPDFAnnotationObjectHelper widget : forms.getWidgetAnnotationsForPage(pages[p])) {
            QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(widget);
            list.append(QString::fromStdString(field.getFullyQualifiedName() + "=" + field.getValueAsString() + "@")
                        + QString::number(p));
        }
    }
    return list;
}

// Form fields travel with their pages; copies of the same form get names of their
// own, so that each keeps its value.
TEST(PDFTools, CombineAndSplitKeepFormFields)
{
    TempDir dir;
    const QString form = makeFormPdf(dir.file("Form.pdf"), 3);
    // Checks the hand-written fixture first, so that a mistake in it is not blamed on combine or
    // split.
    ASSERT_EQ(formFields(form), (QStringList{"name0=value 0@0", "name1=value 1@1", "name2=value 2@2"}));
    const QString other = makeFormPdf(dir.file("Other.pdf"), 3);

    // The other file has the same field names, and form is added twice, so each name occurs three
    // times and would clash without renaming.
    const QString combined = PDFTools::combine({form, other, form});
    EXPECT_EQ(qpdfCheck(combined), 0);
    const QStringList fields = formFields(combined);
    ASSERT_EQ(fields.size(), 9) << fields.join(", ").toStdString();
    QSet<QString> names;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // Values repeat every three pages: page 4 must hold "value 1". The names may change in
        // combining, so just the part from the equals sign on is compared.
        const QString value = QStringLiteral("value %1@%2").arg(i % 3).arg(i);
        EXPECT_TRUE(fields[i].endsWith(u'=' + value)) << fields[i].toStdString();
        names.insert(fields[i].section(u'=', 0, 0));
    }
    EXPECT_EQ(names.size(), 9) << "every copy's fields are named apart";

    const QStringList parts = PDFTools::split(form, {{2, 0}, {1}});
    ASSERT_EQ(parts.size(), 2);
    // The group {2, 0} puts page 3 first, and its field is now on page 0 of the part. The names
    // stay as they were, since nothing here clashes.
    EXPECT_EQ(formFields(parts[0]), (QStringList{"name2=value 2@0", "name0=value 0@1"}));
    EXPECT_EQ(formFields(parts[1]), QStringList{"name1=value 1@0"});
    for (const QString &part : parts)
        EXPECT_EQ(qpdfCheck(part), 0);
}

// A stop while parts are on their way leaves every part or none: hundreds of
// written parts are removed before the split returns.
TEST(PDFTools, SplitStoppedWhilePartsAreWrittenLeavesNothing)
{
    TempDir dir;
    const QString source = makePdf(dir.file("Long.pdf"), 300);
    const QStringList before = dir.entries();
    std::stop_source stop;
    // Set by the test and read by the watcher on its own thread, so it has to be atomic.
    std::atomic<bool> done{false};
    // Stops once some parts are on the disk (or gives up when the split ends first).
    std::jthread watcher([&] {
        while (!done) {
            const QStringList now = dir.entries();
            // Names with a leading dot are taken as parts still on their way. Waiting for 20 of
            // them makes the stop arrive in the middle of the writing rather than before it.
            if (std::count_if(now.begin(), now.end(), [](const QString &name) { return name.startsWith(u'.'); })
                >= 20) {
                stop.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QStringList written;
    bool stopped = false;
    // Caught by hand because both endings are right: the split may finish before the watcher asks
    // for the stop.
    try {
        written = PDFTools::split(source, PDFTools::everyPage(300), stop.get_token());
    } catch (const Cancelled &) {
        stopped = true;
    }
    // Has to come before the join: if the split ended first, the watcher would otherwise go on
    // polling and the join would not return.
    done = true;
    watcher.join();
    // Parts not removed by the time the split returns go on a helper thread.
    EXPECT_TRUE(waitForRetired(std::chrono::seconds(60)));
    // Either nothing new or the full 300 parts; any number between means that the split left its
    // work half done.
    if (stopped)
        EXPECT_EQ(dir.entries(), before);
    else
        EXPECT_EQ(dir.entries().size(), before.size() + 300);
}

TEST(PDFTools, FirstPageThumbnailFollowsTheTurnedCropBox)
{
    TempDir dir;
    const QString upright = makePdf(dir.file("Up.pdf"), 1, "Page", QSizeF(600, 800));
    const QString turned = qpdfMake(upright, dir.file("Turned.pdf"), {"--rotate=90"});
    // 160 is the limit for the longer side: 600 × 800 is scaled by 160 / 800 = 0.2 to 120 × 160.
    // The turned page swaps the two.
    const QImage a = PDFTools::firstPageThumbnail(upright, 160);
    EXPECT_EQ(a.size(), QSize(120, 160));
    // The last pixel in the corner is white, so the page fills the image to its edge with no
    // unpainted border.
    EXPECT_EQ(QColor(a.pixel(119, 159)), QColor(Qt::white));
    EXPECT_EQ(PDFTools::firstPageThumbnail(turned, 160).size(), QSize(160, 120));
    // A file that cannot be opened does not throw here; it gives an even grey picture with the
    // upright shape of 120 × 160.
    for (const QString &bad : {dir.write("Bad.pdf", "nope"), lockedCopy(upright, dir.file("L.pdf"))}) {
        const QImage placeholder = PDFTools::firstPageThumbnail(bad, 160);
        EXPECT_EQ(placeholder.size(), QSize(120, 160));
        EXPECT_EQ(QColor(placeholder.pixel(60, 80)), QColor(224, 224, 224)); // grey 0.88
    }
}

// Files made by other programs: pdfTeX's manuals (outlines, links), the same
// linearized and owner-password encrypted.
TEST(PDFTools, RealFilesCombineSplitAndEdit)
{
    // The test depends on an installed manual and stops at once if it is missing, since the steps
    // below need its pages.
    const QString installed = QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
    ASSERT_TRUE(installedFile(installed, "libtasn1-doc"));
    // A copy: the combined file is written beside its first source.
    TempDir dir;
    const QString manual = dir.file("libtasn1.pdf");
    ASSERT_TRUE(QFile::copy(installed, manual));
    const QString linear = qpdfMake(manual, dir.file("Linear.pdf"), {"--linearize"});
    const QString owner = qpdfMake(manual, dir.file("Owner.pdf"), {"--encrypt", "", "owner", "256", "--"});
    const int pages = PopplerDocument::open(manual)->pageCount();

    const QString combined = PDFTools::combine({manual, linear, owner});
    EXPECT_EQ(PopplerDocument::open(combined)->pageCount(), 3 * pages);
    EXPECT_EQ(qpdfCheck(combined), 0);
    for (const QString &source : {linear, owner}) {
        const QStringList parts = PDFTools::split(source, PDFTools::chunks(pages, 10));
        // Rounds up without fractions, so a last chunk with fewer pages still counts: 25 pages
        // would give 34 / 10 = 3 parts.
        EXPECT_EQ(parts.size(), (pages + 9) / 10);
        for (const QString &part : parts)
            EXPECT_EQ(qpdfCheck(part), 0) << part.toStdString();
        // Takes page 4 turned, then page 1. The manual therefore needs at least four pages, or the
        // missing one would be left out and the count of 2 would fail.
        const QString edited = PDFTools::saveEditedPages(source, edits({{3, 90}, {0, 0}}));
        EXPECT_EQ(PopplerDocument::open(edited)->pageCount(), 2);
        EXPECT_EQ(qpdfCheck(edited), 0);
    }
}

} // namespace
