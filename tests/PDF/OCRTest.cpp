#include "PDF/OCR.h"

#include "Foundation/ConversionError.h"
#include "PDF/PDFFixtures.h"
#include "PDF/PDFTools.h"
#include "PDF/PageRaster.h"
#include "ToolWindows/PDF/OCRModel.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <thread>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// A page picture of known words at 150 dpi (Letter), black on white.
QImage scanPage(const QStringList &lines, int dpi = 150)
{
    QImage page(int(8.5 * dpi), 11 * dpi, QImage::Format_RGB32);
    page.fill(Qt::white);
    page.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    page.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(dpi / 4);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(dpi, dpi + double(i) * dpi / 2), lines[i]);
    return page;
}

// "word xMin yMin xMax yMax" from pdftotext -bbox, per page.
struct Word
{
    QString text;
    QRectF box;
};
std::vector<std::vector<Word>> wordsOf(const QString &pdf)
{
    QByteArray html;
    EXPECT_EQ(run("pdftotext", {"-bbox", pdf, "-"}, &html), 0);
    std::vector<std::vector<Word>> pages;
    static const QRegularExpression page(QStringLiteral("<page "));
    static const QRegularExpression word(QString::fromUtf8(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (const QString &part : QString::fromUtf8(html).split(page).mid(1)) {
        pages.emplace_back();
        for (const auto &m : word.globalMatch(part)) {
            const QRectF box(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
            pages.back().push_back({m.captured(5), box});
        }
    }
    return pages;
}

// Scanned A0 posters at 300 dpi (9933 × 14043 pixels): grey noise, as a scan
// of paper gives, with two lines of large text, the same picture on each of
// `pages` pages. Returns the PDF.
QString a0Scans(const TempDir &dir, int pages)
{
    const auto vips = [&](const QStringList &arguments) {
        EXPECT_EQ(run("vips", arguments), 0) << arguments.join(' ').toStdString();
    };
    vips({"gaussnoise", dir.file("noise.v"), "9933", "14043", "--mean", "215", "--sigma", "25"});
    vips({"cast", dir.file("noise.v"), dir.file("grey.v"), "uchar"});
    vips({"text", dir.file("text.v"), "<span font='DejaVu Sans 60'>Invoice number 4711 for the quarterly review</span>",
          "--dpi", "300"});
    vips({"invert", dir.file("text.v"), dir.file("line.v")});
    vips({"insert", dir.file("grey.v"), dir.file("line.v"), dir.file("one.v"), "600", "1200"});
    vips({"insert", dir.file("one.v"), dir.file("line.v"), dir.file("two.v"), "600", "6000"});
    vips({"copy", dir.file("two.v"), dir.file("scan.v"), "--xres", "11.811", "--yres", "11.811"});
    vips({"jpegsave", dir.file("scan.v"), dir.file("scan.jpg"), "--Q", "75"});
    for (const char *scratch : {"noise.v", "grey.v", "text.v", "line.v", "one.v", "two.v", "scan.v"})
        QFile::remove(dir.file(scratch));
    EXPECT_EQ(run("img2pdf", {dir.file("scan.jpg"), "-o", dir.file("one.pdf")}), 0);
    QStringList arguments{"--empty", "--pages"};
    for (int i = 0; i < pages; ++i)
        arguments.append(dir.file("one.pdf"));
    arguments << "--" << dir.file("Posters.pdf");
    // qpdf keeps one copy of the picture for all the pages.
    EXPECT_EQ(run("qpdf", arguments), 0);
    QFile::remove(dir.file("scan.jpg"));
    QFile::remove(dir.file("one.pdf"));
    return dir.file("Posters.pdf");
}

class OCRRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.file("tmp")));
        QDir().mkpath(dir.file("tmp"));
    }
    void TearDown() override { qputenv("TMPDIR", m_tmp); }
    TempDir dir;

private:
    QByteArray m_tmp;
};

// A text page keeps its own text; the scanned pages (one of them turned) get
// a layer whose words sit where the picture shows them.
TEST_F(OCRRun, SearchablePDFLaysWordsOverTheScannedPages)
{
    ASSERT_TRUE(scanPage({"QUICK BROWN FOX", "jumps over fences"}).save(dir.file("scan1.png")));
    // Scanned sideways: the page's own rotation shows it upright.
    ASSERT_TRUE(scanPage({"SECOND PAGE HERE"}).transformed(QTransform().rotate(-90)).save(dir.file("scan2.png")));
    ASSERT_EQ(run("img2pdf", {dir.file("scan1.png"), dir.file("scan2.png"), "-o", dir.file("scans.pdf")}), 0);
    const QString turned = qpdfMake(dir.file("scans.pdf"), dir.file("turned.pdf"), {"--rotate=90:2"});
    const QString text = makePdf(dir.file("text.pdf"), 1, "Typed");
    const QString source = PDFTools::combine({text, turned});
    const QString mixed = dir.file("Mixed.pdf");
    QFile::rename(source, mixed);
    const QByteArray before = [&] {
        QFile f(mixed);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    std::vector<double> progress;
    const QString out = OCR::run(mixed, OCR::Output::searchablePDF, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(out, dir.file("Mixed OCR.pdf"));
    EXPECT_EQ(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_EQ(qpdfCheck(out), 0);
    EXPECT_EQ(pageRotations(out), (std::vector<int>{0, 0, 90}));
    QFile f(mixed);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), before);

    const auto pages = wordsOf(out);
    ASSERT_EQ(pages.size(), 3u);
    ASSERT_EQ(pages[0].size(), 2u); // "Typed 1", and nothing laid over it
    EXPECT_EQ(pages[0][0].text, "Typed");
    QStringList first;
    for (const Word &w : pages[1])
        first.append(w.text);
    EXPECT_EQ(first, (QStringList{"QUICK", "BROWN", "FOX", "jumps", "over", "fences"}));
    // The picture's first line: 1 inch from the left, its baseline 1 inch
    // down, 1/4 inch high (points).
    ASSERT_FALSE(pages[1].empty());
    EXPECT_NEAR(pages[1][0].box.left(), 72, 6);
    EXPECT_NEAR(pages[1][0].box.bottom(), 72, 8);
    EXPECT_GT(pages[1][0].box.top(), 72 - 24);
    // On the turned page the words read as shown: left to right across the top.
    QStringList second;
    for (const Word &w : pages[2])
        second.append(w.text);
    EXPECT_EQ(second, (QStringList{"SECOND", "PAGE", "HERE"}));
    ASSERT_FALSE(pages[2].empty());
    EXPECT_NEAR(pages[2][0].box.left(), 72, 6);
    EXPECT_NEAR(pages[2][0].box.bottom(), 72, 8);
    EXPECT_TRUE(QDir(dir.file("tmp")).isEmpty());
}

TEST_F(OCRRun, TextOutputJoinsPagesInReadingOrder)
{
    ASSERT_TRUE(scanPage({"Alpha beta gamma", "Delta epsilon"}).save(dir.file("Note.png")));
    const QString out = OCR::run(dir.file("Note.png"), OCR::Output::text);
    EXPECT_EQ(out, dir.file("Note OCR.txt"));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "Alpha beta gamma\nDelta epsilon");

    const QString typed = makePdf(dir.file("Typed.pdf"), 2, "Typed");
    OCR::run(typed, OCR::Output::text);
    QFile typedText(dir.file("Typed OCR.txt"));
    ASSERT_TRUE(typedText.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(typedText.readAll()), "Typed 1\n\nTyped 2");
}

TEST_F(OCRRun, FailuresAndCancelLeaveNothing)
{
    const QString typed = makePdf(dir.file("Typed.pdf"), 1);
    const QString locked = lockedCopy(typed, dir.file("Locked.pdf"));
    ASSERT_TRUE(scanPage({}).save(dir.file("Blank.png")));
    ASSERT_TRUE(scanPage({"One two three"}).save(dir.file("a.png")));
    ASSERT_EQ(run("img2pdf", {dir.file("a.png"), dir.file("a.png"), dir.file("a.png"), "-o", dir.file("Three.pdf")}),
              0);

    try {
        OCR::run(locked, OCR::Output::searchablePDF);
        ADD_FAILURE();
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(),
                  "“Locked.pdf” is password-protected. Remove the password in a PDF viewer first.");
    }
    try {
        OCR::run(dir.file("Blank.png"), OCR::Output::text);
        ADD_FAILURE();
    } catch (const ConversionError &error) {
        EXPECT_EQ(error.description(), "No text was found in “Blank.png”.");
    }
    EXPECT_THROW(OCR::run(dir.write("Bad.pdf", "nope"), OCR::Output::text), ConversionError);
    const QStringList before = dir.entries();
    std::stop_source stop;
    EXPECT_THROW(
        OCR::run(
            dir.file("Three.pdf"), OCR::Output::searchablePDF, [&](double) { stop.request_stop(); }, stop.get_token()),
        Cancelled);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_TRUE(QDir(dir.file("tmp")).isEmpty());
    // A searchable PDF is written even without any text.
    EXPECT_EQ(OCR::run(dir.file("Blank.png"), OCR::Output::searchablePDF), dir.file("Blank OCR.pdf"));
    EXPECT_EQ(qpdfCheck(dir.file("Blank OCR.pdf")), 0);
}

// The window's run: one file after another under one bar, then the written files.
TEST_F(OCRRun, ModelReadsEveryFileAndReports)
{
    ASSERT_TRUE(scanPage({"First file"}).save(dir.file("One.png")));
    ASSERT_TRUE(scanPage({"Second file"}).save(dir.file("Two.png")));
    OCRModel single({dir.file("One.png")});
    EXPECT_EQ(single.title(), "One.png");
    OCRModel model({dir.file("One.png"), dir.file("Two.png")});
    EXPECT_EQ(model.title(), "2 files");
    model.setOutput(OCR::Output::text);
    QStringList details;
    std::vector<double> progress;
    QObject::connect(&model, &OCRModel::changed, [&] {
        if (!model.detail().isEmpty() && !details.contains(model.detail()))
            details.append(model.detail());
        if (model.progress())
            progress.push_back(*model.progress());
    });
    std::optional<QStringList> saved;
    EditorActions actions;
    actions.finished = [&](const SaveOutcome &outcome) { saved = outcome.saved; };
    actions.failed = [&](const Error &error) { ADD_FAILURE() << error.description().toStdString(); };
    model.save(actions);
    EXPECT_TRUE(model.isRunning());
    model.save(actions); // ignored while running
    QDeadlineTimer deadline(120'000);
    while (!saved && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (QStringList{dir.file("One OCR.txt"), dir.file("Two OCR.txt")}));
    EXPECT_EQ(details, (QStringList{"Reading 1 of 2…", "Reading 2 of 2…"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// Eight scanned A0 pages are read within the memory budget: each page at the
// resolution that fits its pixel limit, in grey, on as many readers as fit.
// The run is a process of its own, whose peak is its alone.
TEST_F(OCRRun, EightA0ScansAreReadWithinTheMemoryBudget)
{
    const QString posters = a0Scans(dir, 8);
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), dir.file("tmp"));
    reader.setProcessEnvironment(environment);
    reader.start(QStringLiteral(TOVI_OCR_PEAK), {posters});
    ASSERT_TRUE(reader.waitForFinished(900'000));
    const QStringList said = QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(reader.exitCode(), 0) << said.join(u'\n').toStdString();
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0], dir.file("Posters OCR.pdf"));
    ASSERT_TRUE(said[1].startsWith(u"peak "));
    const qint64 peakKilobytes = said[1].mid(5).toLongLong();
    EXPECT_GT(peakKilobytes, 0);
    EXPECT_LT(peakKilobytes, 2LL * 1024 * 1024) << "peak " << peakKilobytes << " kB";
    QByteArray text;
    ASSERT_EQ(run("pdftotext", {dir.file("Posters OCR.pdf"), "-"}, &text), 0);
    const QStringList pages = QString::fromUtf8(text).split(u'\f', Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(pages[i].contains(QStringLiteral("quarterly review"))) << i << ": " << pages[i].toStdString();
    EXPECT_TRUE(QDir(dir.file("tmp")).isEmpty());
}

// A page that could be read only below the least resolution fails with our
// text before any page is read, and leaves nothing behind.
TEST_F(OCRRun, APageTooLargeToReadFailsWithOurText)
{
    ASSERT_TRUE(scanPage({"Fine page"}).save(dir.file("page.png")));
    ASSERT_EQ(run("img2pdf", {"--pagesize", "14400ptx14400pt", dir.file("page.png"), "-o", dir.file("huge.pdf")}), 0);
    const QString source = PDFTools::combine({makePdf(dir.file("typed.pdf"), 1), dir.file("huge.pdf")});
    QFile::rename(source, dir.file("Wall.pdf"));
    const QStringList before = dir.entries();
    for (const OCR::Output output : {OCR::Output::searchablePDF, OCR::Output::text}) {
        try {
            OCR::run(dir.file("Wall.pdf"), output);
            ADD_FAILURE();
        } catch (const ConversionError &error) {
            EXPECT_EQ(error.description(), "A page of “Wall.pdf” is too large for text recognition.");
        }
        EXPECT_EQ(dir.entries(), before);
        EXPECT_TRUE(QDir(dir.file("tmp")).isEmpty());
    }
}

// A cancel ends a render in its child at once, whatever poppler is doing:
// here it comes while a poster is drawn at 300 dpi, and the render's file goes
// with it. How soon is measured in bench/; here the bound is generous: the
// cancelled render returns in less than half the time a whole render of the
// same page at 36 dpi takes (decoding its picture alone takes seconds), where
// a render that ran on would need far more.
TEST_F(OCRRun, CancelEndsARenderWhileItDraws)
{
    const QString posters = a0Scans(dir, 1);
    const QString folder = dir.file("render");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Uncancelled, it draws the page.
    QElapsedTimer clock;
    clock.start();
    const PageRaster::Grey whole = PageRaster::grey(posters, 0, 36, 10'000'000, folder, {});
    const qint64 wholeMs = clock.elapsed();
    EXPECT_EQ(whole.width, 1192);
    EXPECT_EQ(whole.height, 1686);
    EXPECT_TRUE(QDir(folder).isEmpty());

    std::stop_source stop;
    std::exception_ptr thrown;
    bool drawn = false;
    std::thread render([&] {
        try {
            drawn = !PageRaster::grey(posters, 0, 300, 200'000'000, folder, stop.get_token()).isNull();
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    // The child writes into its file once it is started.
    QDeadlineTimer started(60'000);
    while (QDir(folder).isEmpty() && !started.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(QDir(folder).isEmpty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock.restart();
    stop.request_stop();
    render.join();
    EXPECT_LT(clock.elapsed(), wholeMs / 2);
    EXPECT_FALSE(drawn);
    ASSERT_TRUE(thrown);
    EXPECT_THROW(std::rethrow_exception(thrown), Cancelled);
    EXPECT_TRUE(QDir(folder).isEmpty());

    // So does a cancel of the recognition while its page is drawn (what
    // closing the window does): the run ends, and its staging folder goes.
    thrown = nullptr;
    std::stop_source close;
    std::thread reading([&] {
        try {
            OCR::run(posters, OCR::Output::searchablePDF, {}, close.get_token());
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    const auto drawing = [&] {
        QDirIterator pages(dir.file("tmp"), {QStringLiteral("*.pgm")}, QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        return pages.hasNext();
    };
    QDeadlineTimer read(60'000);
    while (!drawing() && !read.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(drawing());
    clock.restart();
    close.request_stop();
    reading.join();
    EXPECT_LT(clock.elapsed(), wholeMs / 2);
    ASSERT_TRUE(thrown);
    EXPECT_THROW(std::rethrow_exception(thrown), Cancelled);
    EXPECT_TRUE(QDir(dir.file("tmp")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.file("Posters OCR.pdf")));
}

} // namespace
