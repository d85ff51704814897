// The PDF and OCR windows headless: their widgets in each state, what they
// report, and renders of one file, several with the filmstrip, a ranges
// error and a locked or damaged file, in both appearances at 1x and 2x.

#include "../ToolWindows/ToolRenders.h"
#include "../ToolWindows/ToolTestSupport.h"
#include "PDF/PDFFixtures.h"
#include "support/ImageFixtures.h"

#include "Foundation/FileTool.h"
#include "PDF/PDFTools.h"
#include "Platform/fake/FakePlatform.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/PDF/OCREditor.h"
#include "ToolWindows/PDF/OCRModel.h"
#include "ToolWindows/PDF/PDFCompressEditor.h"
#include "ToolWindows/PDF/PDFCompressModel.h"
#include "ToolWindows/PDF/PDFEditorViews.h"
#include "ToolWindows/PDF/PDFPagesEditor.h"
#include "ToolWindows/PDF/PDFPagesModel.h"
#include "ToolWindows/PDF/PDFSplitEditor.h"
#include "ToolWindows/PDF/PDFSplitModel.h"
#include "ToviKit/ToviForm.h"

#include "support/TempDir.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tovi;
using namespace tovi::test;

namespace {

// A report as an office suite writes one: a title, paragraphs of text, and a
// chart or a photo on some pages; `landscape` pages are wider than tall.
QString reportPdf(const QString &path, int pages, const QString &title, int variant = 0, bool landscape = false)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the coordinates below can be read
    // directly against a page of 595 × 842.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(landscape ? QSizeF(842, 595) : QSizeF(595, 842), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    const QSizeF page = landscape ? QSizeF(842, 595) : QSizeF(595, 842);
    for (int n = 0; n < pages; ++n) {
        if (n > 0)
            writer.newPage();
        QFont heading = p.font();
        heading.setPixelSize(n == 0 ? 30 : 20);
        heading.setBold(true);
        p.setFont(heading);
        p.setPen(QColor(0x1F, 0x3A, 0x5F));
        p.drawText(QPointF(60, 90), n == 0 ? title : QStringLiteral("Section %1").arg(n + 1));
        // This copy starts from the heading's font, so bold has to be switched off again. The
        // heading in turn starts from the previous page's body font and sets both size and weight
        // itself.
        QFont body = p.font();
        body.setPixelSize(11);
        body.setBold(false);
        p.setFont(body);
        p.setPen(QColor(0x33, 0x33, 0x33));
        double y = 130;
        // Kind 1 is a landscape picture, kind 3 a bar chart, and 0 and 2 are text only. With
        // variant 2 a three-page file gets kinds 2, 3 and 0, so just its second page has a figure.
        const int kind = (n + variant) % 4;
        if (kind == 1 || kind == 3) {
            const QRectF figure(60, y, page.width() - 120, 220);
            if (kind == 1) {
                QLinearGradient sky(figure.topLeft(), figure.bottomLeft());
                // The remainder keeps the hue inside the 0 to 359 that fromHsv accepts, whatever
                // the variant.
                sky.setColorAt(0, QColor::fromHsv((200 + 30 * variant) % 360, 120, 230));
                sky.setColorAt(1, QColor::fromHsv((30 + 30 * variant) % 360, 90, 200));
                p.fillRect(figure, sky);
                p.setBrush(QColor(0x3C, 0x6E, 0x47));
                p.setPen(Qt::NoPen);
                p.drawEllipse(QRectF(figure.left() - 40, figure.bottom() - 80, figure.width() * 0.7, 160));
            } else {
                p.setPen(Qt::NoPen);
                for (int b = 0; b < 6; ++b) {
                    p.setBrush(QColor::fromHsv((210 + b * 25) % 360, 150, 200));
                    // Heights run from 40 to 189, so a bar stays inside the 220 point figure. The
                    // third bar on the fourth page gets 40 + (74 + 33) % 150 = 147.
                    const double h = 40 + ((b * 37 + n * 11) % 150);
                    p.drawRect(QRectF(figure.left() + 20 + b * (figure.width() - 40) / 6, figure.bottom() - h,
                                      (figure.width() - 40) / 6 - 12, h));
                }
            }
            // Both figures leave the painter without a pen, and text is drawn with the pen, so the
            // lines below would not show without this.
            p.setPen(QColor(0x33, 0x33, 0x33));
            y = figure.bottom() + 30;
        }
        while (y < page.height() - 80) {
            p.drawText(QPointF(60, y), QStringLiteral("The quarterly figures show steady growth across every region "
                                                      "and each product line"));
            y += 17;
            // A line position divisible by 7 opens a paragraph gap. From 130 the next is 147,
            // moved to 159; then come 176 and 193, and 210 is moved to 222, so paragraphs settle
            // at three lines.
            if (int(y) % 7 == 0)
                y += 12;
        }
    }
    p.end();
    return path;
}

// A page picture with known words, as a scanner would give it.
QString scanPicture(const QString &path)
{
    scan(1275, 1650, 14).save(path);
    return path;
}

// A camera-like photo: gradients and grain, saved as a fine JPEG.
QString photo(const QString &path, int width, int height, int variant)
{
    QImage image(width, height, QImage::Format_RGB888);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor::fromHsv((190 + variant * 50) % 360, 110, 235));
    sky.setColorAt(1, QColor::fromHsv((20 + variant * 50) % 360, 140, 150));
    p.fillRect(image.rect(), sky);
    // The painter has to be finished before the rows are changed directly, and the grain has to go
    // on top of the gradient.
    p.end();
    // Each variant gets its own repeatable grain. The start value must not be zero, because the
    // shifts and exclusive ors below would then yield zero forever.
    quint32 seed = 2463534242u + quint32(variant);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        // RGB888 has three bytes to a pixel, so this walks the channels one at a time and each
        // gets its own grain. Padding at the end of a row is left alone.
        for (int x = 0; x < width * 3; ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            // The grain is between -20 and 20. Clamping keeps bright areas bright: 250 + 15 stays
            // at 255 instead of wrapping to 9.
            line[x] = uchar(std::clamp(int(line[x]) + int(seed % 41) - 20, 0, 255));
        }
    }
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return path;
}

// Adds one way to open any of the editors to the shared window fixture. Tests declare it before
// their files, so the files are deleted before the fixture itself is torn down.
class Windows : public ToolWindowsFixture
{
public:
    // Opens a window around an Editor for the given paths and hands back both. The editor pointer
    // is filled in by the factory passed to present, which captures by reference and so must not
    // be kept beyond this call.
    template <typename Editor> EditorWindowController *open(FileTool tool, const QStringList &paths, Editor **editor)
    {
        EditorWindowController *window = EditorWindowController::present(FileTools::windowSize(tool, paths.size()),
                                                                         {600, 500}, [&](const EditorActions &actions) {
                                                                             *editor = new Editor(paths, actions);
                                                                             return *editor;
                                                                         });
        // Waits until the window's presence has come to rest at 1, so that tests measure and
        // render a settled window. It is an EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(waitFor([&] { return std::abs(window->presence() - 1) < 1e-3; }, 3000));
        return window;
    }
};

// The source files shared by the window tests. Members are built in the order they are declared,
// and later ones read earlier ones: locked and squeezed need minutes, truncated needs report, and
// all need dir. Being first, dir is also destroyed last. Keep that order when adding a file, and
// adjust the count of eight at the end of the damaged files test.
struct Fixtures
{
    TempDir dir;
    QString report = reportPdf(dir.file(u"Quarterly Report 2026.pdf"_qs), 14, u"Quarterly Report"_qs);
    QString brochure = reportPdf(dir.file(u"Brochure.pdf"_qs), 6, u"Spring Brochure"_qs, 1, true);
    QString minutes = reportPdf(dir.file(u"Board minutes — March.pdf"_qs), 3, u"Minutes"_qs, 2);
    QString locked = lockedCopy(minutes, dir.file(u"Payroll (locked).pdf"_qs));
    // A PDF has its cross-reference table and trailer at the end, so the first third keeps the
    // header and some pages but loses both. The files close when the lambda returns, which flushes
    // what was written.
    QString truncated = [this] {
        QFile in(report);
        in.open(QIODevice::ReadOnly);
        QFile out(dir.file(u"Truncated.pdf"_qs));
        out.open(QIODevice::WriteOnly);
        out.write(in.read(in.size() / 3));
        return out.fileName();
    }();
    // What our own compression wrote: nothing is left to squeeze.
    QString squeezed = [this] {
        // Compressed at the balanced level, the same one the compress window starts with, so a
        // second pass at that level has nothing to gain.
        const QString out = dir.file(u"Minutes (compressed).pdf"_qs);
        QFile file(out);
        file.open(QIODevice::WriteOnly);
        file.write(PDFTools::compressedData(minutes, PDFCompressionLevel::balanced));
        return out;
    }();
    // A second such file, so that a batch can consist entirely of files without gain.
    QString squeezed2 = [this] {
        const QString out = dir.file(u"Brochure (compressed).pdf"_qs);
        QFile file(out);
        file.open(QIODevice::WriteOnly);
        file.write(PDFTools::compressedData(brochure, PDFCompressionLevel::balanced));
        return out;
    }();
    QString empty = [this] {
        // Opening for writing is enough to create the file, which stays at zero bytes.
        QFile out(dir.file(u"Empty.pdf"_qs));
        out.open(QIODevice::WriteOnly);
        return out.fileName();
    }();
};

// Text files are listed as well as PDFs, so a stray text export is noticed too. The result is
// sorted by name, and expected lists have to follow that order.
QStringList pdfsIn(const QString &folder)
{
    return QDir(folder).entryList({u"*.pdf"_qs, u"*.txt"_qs}, QDir::Files, QDir::Name);
}

} // namespace

TEST(PDFToolWindows, PagesWindowInEveryState)
{
    Windows windows;
    Fixtures f;
    struct Case
    {
        const char *name;
        QStringList paths;
    };
    // The first path decides which branch below applies, because the window starts on the first
    // file. In the second case that is the six-page brochure, with the locked file last to show
    // that it does not get in the way.
    const Case cases[] = {{"pdf-pages-one", {f.report}},
                          {"pdf-pages-several", {f.brochure, f.report, f.minutes, f.locked}},
                          {"pdf-pages-locked", {f.locked}},
                          {"pdf-pages-damaged", {f.truncated}}};
    for (const RenderAppearance &a : renderAppearances) {
        // Set before the windows of this round are opened, so they are built in the appearance
        // they are rendered in.
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            PDFPagesEditor *editor = nullptr;
            EditorWindowController *window = windows.open(FileTool::organizePages, c.paths, &editor);
            PDFPagesModel &model = editor->model();
            EXPECT_EQ(editor->filmstrip() != nullptr, c.paths.size() > 1);
            // A locked or damaged file never becomes loaded, so the wait has to accept an error as
            // an end too.
            ASSERT_TRUE(waitFor([&] { return model.isLoaded(0) || !model.loadError(0).isEmpty(); }));
            if (c.paths.front() == f.locked) {
                EXPECT_EQ(model.loadError(0), u"“Payroll (locked).pdf” is password-protected."_qs);
                EXPECT_TRUE(editor->errorLine()->isVisible());
                EXPECT_FALSE(editor->chrome()->isPrimaryEnabled());
            } else if (c.paths.front() == f.truncated) {
                EXPECT_FALSE(model.loadError(0).isEmpty());
                EXPECT_FALSE(editor->chrome()->isPrimaryEnabled());
            } else {
                // Every visible page gets its thumbnail.
                QApplication::processEvents();
                ASSERT_TRUE(waitFor([&] {
                    QApplication::processEvents();
                    // Looks at no more than eight pages: eight of the report's fourteen, all six
                    // of the brochure. Thumbnails are asked for by the page's index in the source,
                    // which does not change when pages are reordered.
                    for (int i = 0; i < std::min<int>(8, int(model.pages().size())); ++i) {
                        if (model.thumbnail(model.pages()[std::size_t(i)].sourceIndex).isNull())
                            return false;
                    }
                    return true;
                }));
                EXPECT_GE(editor->grid()->columns(), 4);
                // A selection turned right and one page moved by drag.
                const auto &pages = model.pages();
                // Without a modifier the selection starts anew; with Control the next page joins
                // it. The pages reference follows the model's own list, so it also shows later
                // changes.
                model.select(pages[1].id, Qt::NoModifier);
                model.select(pages[2].id, Qt::ControlModifier);
                editor->rotateRightButton()->click();
                EXPECT_EQ(model.pages()[1].rotation, 90);
                EXPECT_EQ(editor->grid()->cellDescription(1), u"Page 2, rotated 90 degrees"_qs);
                EXPECT_EQ(editor->summaryLabel()->text(),
                          c.paths.size() == 1 ? u"14 pages · 2 selected"_qs : u"6 pages · 2 selected"_qs);
                EXPECT_TRUE(editor->chrome()->isPrimaryEnabled());
                // With four files open the button still says 1, because just the brochure has been
                // edited.
                EXPECT_EQ(editor->chrome()->primaryButton()->text(),
                          c.paths.size() == 1 ? u"Save"_qs : u"Save 1 PDF"_qs);
            }
            // Lets pending layout and painting finish before the window is rendered.
            QApplication::processEvents();
            saveWindowRenders(window, QString::fromLatin1(c.name), a.name);
            windows.close(window);
        }
    }
}

// As a page is dragged the pages it passes move to their new cells with a
// spring, from wherever they are shown, even when the order changes again on
// the way; with Reduce Motion they are there at once.
TEST(PDFToolWindows, PagesMakeRoomWithASpringAsAPageIsDragged)
{
    Windows windows;
    Fixtures f;
    for (const RenderAppearance &a : renderAppearances) {
        applyRenderAppearance(a.dark);
        PDFPagesEditor *editor = nullptr;
        EditorWindowController *window = windows.open(FileTool::organizePages, {f.report}, &editor);
        PDFPagesModel &model = editor->model();
        ASSERT_TRUE(waitFor([&] { return model.isLoaded(0); }));
        QApplication::processEvents();
        PDFPageGrid *grid = editor->grid();
        ASSERT_GE(grid->columns(), 4);
        // The test's own time in milliseconds, so the spring can be stopped at an exact moment.
        // The grid's clock refers to this variable, so the window has to be closed before the
        // loop's turn ends.
        double now = 0;
        grid->setClock([&] { return now; });
        // The resting cells, taken before anything moves, as the fixed points to measure against.
        const QRect cell[] = {grid->cellRect(0), grid->cellRect(1), grid->cellRect(2)};
        // A copy, so pages[0] goes on meaning the original first page while the model's order
        // changes.
        const std::vector<PDFPageEdit> pages = model.pages();

        // Page 1 over page 3: pages 2 and 3 step back a cell, page 1 goes to the third.
        model.beginDrag(pages[0].id);
        model.dragEnter(pages[2].id);
        EXPECT_TRUE(grid->isMoving());
        // Indexes follow the new order 2, 3, 1, 4, while no time has passed. Index 0 is now page
        // 2, still shown in the second cell, and index 2 is page 1, still shown in the first. Page
        // 4 keeps its place.
        EXPECT_EQ(grid->shownRect(0), cell[1]);
        EXPECT_EQ(grid->shownRect(1), cell[2]);
        EXPECT_EQ(grid->shownRect(2), cell[0]);
        EXPECT_EQ(grid->shownRect(3), grid->cellRect(3));
        now = 120;
        // At 120 ms page 2 is on its way from the second cell to the first. Both are in one row,
        // as there are at least four columns, so just its left edge may differ.
        const QRect midway = grid->shownRect(0);
        EXPECT_EQ(midway.top(), cell[0].top());
        EXPECT_GT(midway.left(), cell[0].left());
        EXPECT_LT(midway.left(), cell[1].left());
        saveWindowRenders(window, QStringLiteral("pdf-pages-reordering"), a.name);

        // Back over page 2 on the way: page 2 turns round from where it is.
        model.dragEnter(pages[1].id);
        // The order is 1, 2, 3 again, so page 2 is back at index 1.
        EXPECT_EQ(model.pages()[1].id, pages[1].id);
        // The clock has not moved since midway was taken, so any difference would be a visible
        // jump at the moment the target changes.
        EXPECT_EQ(grid->shownRect(1), midway);
        // The settling time is in seconds and the clock in milliseconds. It is added to the
        // current time because the spring started again at 120.
        now += 1000 * PDFPageGrid::reorderSpring.settlingTime();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(grid->shownRect(i), grid->cellRect(i)) << i;
        // The positions above follow from the clock alone; the moving state is given time to
        // clear.
        EXPECT_TRUE(waitFor([&] { return !grid->isMoving(); }));
        model.drop();

        // This setting is shared by the whole process and must be off again for later tests. The
        // checks in between are EXPECTs, so a failure still reaches the line that resets it.
        ToviMotion::setSystemReduceMotion(true);
        model.beginDrag(pages[3].id);
        model.dragEnter(pages[0].id);
        EXPECT_FALSE(grid->isMoving());
        // Page 4 now leads, so index 1 is page 1, which must already be in the second cell
        // although the clock stands still.
        EXPECT_EQ(grid->shownRect(1), grid->cellRect(1));
        ToviMotion::setSystemReduceMotion(false);
        model.drop();
        windows.close(window);
    }
}

TEST(PDFToolWindows, PagesWindowReordersByDragAndSavesBesideTheSource)
{
    Windows windows;
    TempDir dir;
    const QString source = makePdf(dir.file(u"Deck.pdf"_qs), 6);
    PDFPagesEditor *editor = nullptr;
    EditorWindowController *window = windows.open(FileTool::organizePages, {source}, &editor);
    PDFPagesModel &model = editor->model();
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(0); }));
    QApplication::processEvents();
    PDFPageGrid *grid = editor->grid();
    // Drag the first page onto the third.
    const QPoint from = grid->cellRect(0).center();
    const QPoint to = grid->cellRect(2).center();
    QTest::mousePress(grid, Qt::LeftButton, {}, from);
    // Built by hand so that the event says the left button is held while no button changed. The
    // halfway point between the first and third cells lies on the second when they share a row, so
    // the drag passes page 2 before it reaches page 3.
    QMouseEvent move(QEvent::MouseMove, QPointF((from + to) / 2), grid->mapToGlobal(QPointF((from + to) / 2)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(grid, &move);
    QMouseEvent over(QEvent::MouseMove, QPointF(to), grid->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(grid, &over);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, to);
    // The source index is a page's place in the file, counted from 0, so it shows the new order
    // without reading any text.
    std::vector<int> order;
    for (const PDFPageEdit &page : model.pages())
        order.push_back(page.sourceIndex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3, 4, 5}));
    EXPECT_FALSE(model.dragged().has_value());
    // A click selects, Delete removes, a click between pages clears.
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(5).center());
    // The sixth cell was outside the drag, so the page selected here, and deleted next, is page 6.
    EXPECT_EQ(model.selection().size(), 1);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(model.pages().size(), 5u);
    EXPECT_TRUE(model.selection().isEmpty());
    editor->chrome()->primaryButton()->click();
    // A successful save closes the window, so an empty list means the file has been written.
    ASSERT_TRUE(waitFor([&] { return EditorWindowController::openWindows().isEmpty(); }));
    // The order 1, 2, 0, 3, 4 read back as labels, which count from 1, without the deleted page 6.
    EXPECT_EQ(pageLabels(dir.file(u"Deck Edited.pdf"_qs)),
              (QStringList{u"Page 2"_qs, u"Page 3"_qs, u"Page 1"_qs, u"Page 4"_qs, u"Page 5"_qs}));
    // The source must keep all six pages, since the edit goes to a file of its own.
    EXPECT_EQ(pageLabels(source).size(), 6);
    windows.close(window);
}

TEST(PDFToolWindows, SplitWindowInEveryState)
{
    Windows windows;
    Fixtures f;
    struct Case
    {
        const char *name;
        QStringList paths;
        PDFSplitRule rule;
        QString summary;
        QString primary;
        bool enabled;
    };
    // Fourteen pages in chunks of four make 4 + 4 + 4 + 2, hence the four PDFs expected below.
    PDFSplitRule chunks;
    chunks.mode = PDFSplitRule::Mode::chunks;
    chunks.chunkSize = 4;
    // Page 20 is past the end of the fourteen-page report, so the second range is the one at
    // fault.
    PDFSplitRule badRanges;
    badRanges.mode = PDFSplitRule::Mode::ranges;
    badRanges.rangesText = u"1-3, 20"_qs;
    // The same ranges give different counts per file: the three-page minutes have no page 4 and
    // yield one PDF, the report yields two. The locked file adds nothing, which makes three in all
    // from two sources.
    PDFSplitRule ranges;
    ranges.mode = PDFSplitRule::Mode::ranges;
    ranges.rangesText = u"1-2, 4"_qs;
    const Case cases[] = {
        {"pdf-split-one", {f.report}, chunks, u"Creates 4 PDFs"_qs, u"Split"_qs, true},
        {"pdf-split-several", {f.minutes, f.report, f.locked}, ranges, u"Creates 1 PDF"_qs, u"Split 2 PDFs"_qs, true},
        {"pdf-split-ranges-error", {f.report}, badRanges, {}, u"Split"_qs, false},
        {"pdf-split-locked", {f.locked}, {}, u"This PDF is password-protected."_qs, u"Split"_qs, false},
    };
    for (const RenderAppearance &a : renderAppearances) {
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            PDFSplitEditor *editor = nullptr;
            EditorWindowController *window = windows.open(FileTool::splitPDF, c.paths, &editor);
            // The rule goes straight into the model, and one round of events has to be enough for
            // summary and button to follow; there is no wait for the pages to load.
            editor->model().setRule(c.rule);
            QApplication::processEvents();
            // An empty summary marks the ranges error. Its wording is left open, but it has to
            // name the page that does not exist.
            if (!c.summary.isEmpty()) {
                EXPECT_EQ(editor->summaryLine()->text(), c.summary) << c.name;
            } else {
                EXPECT_TRUE(editor->summaryLine()->text().contains(u"20"_qs))
                    << editor->summaryLine()->text().toStdString();
            }
            EXPECT_EQ(editor->chrome()->primaryButton()->text(), c.primary) << c.name;
            EXPECT_EQ(editor->chrome()->isPrimaryEnabled(), c.enabled) << c.name;
            if (c.paths.size() > 1) {
                ASSERT_TRUE(editor->filmstrip());
                // Thumbnails arrive later than the window, so this one is waited for and also
                // appears in the render.
                EXPECT_TRUE(waitFor([&] { return editor->filmstrip()->hasThumbnail(1); }));
                // Pages 1-2 of the three-page file, pages 1-2 and 4 of the long one.
                EXPECT_EQ(editor->trailingLabel()->text(), u"3 PDFs in all"_qs);
                // The rule counts as an edit for a file it can split, and not for the locked one
                // at index 2.
                EXPECT_TRUE(editor->filmstrip()->isEdited(0));
                EXPECT_FALSE(editor->filmstrip()->isEdited(2));
            }
            if (c.rule.mode == PDFSplitRule::Mode::ranges) {
                // Shows that a rule set in the model also reaches the text field.
                EXPECT_EQ(editor->rangesField()->text(), c.rule.rangesText);
            }
            QApplication::processEvents();
            saveWindowRenders(window, QString::fromLatin1(c.name), a.name);
            windows.close(window);
        }
    }
}

TEST(PDFToolWindows, SplitWindowTypesRangesAndWritesTheParts)
{
    Windows windows;
    TempDir dir;
    const QString source = makePdf(dir.file(u"Report.pdf"_qs), 5);
    PDFSplitEditor *editor = nullptr;
    EditorWindowController *window = windows.open(FileTool::splitPDF, {source}, &editor);
    editor->modePicker()->setFocus();
    // Starts from the current rule and changes just the mode, so the other settings and the empty
    // ranges text stay as they were.
    PDFSplitRule rule = editor->model().rule();
    rule.mode = PDFSplitRule::Mode::ranges;
    editor->model().setRule(rule);
    EXPECT_EQ(editor->rangesField()->placeholderText(), u"e.g. 1-3, 4, 5-5"_qs);
    EXPECT_EQ(editor->summaryLine()->text(), u"Enter the pages for each new PDF, separated by commas."_qs);
    // Typed key by key, so the model passes through unfinished texts such as "1-" before it gets
    // the whole one.
    QTest::keyClicks(editor->rangesField(), u"1-2, 5"_qs);
    EXPECT_EQ(editor->summaryLine()->text(), u"Creates 2 PDFs"_qs);
    editor->chrome()->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return EditorWindowController::openWindows().isEmpty(); }));
    // A single page is named Page and a range Pages. In name order the space after Page comes
    // before the s, and both come before the dot of the source.
    EXPECT_EQ(pdfsIn(dir.path()), (QStringList{u"Report Page 5.pdf"_qs, u"Report Pages 1-2.pdf"_qs, u"Report.pdf"_qs}));
    // Two files were written, but they are reported in one toast.
    EXPECT_EQ(windows.toasts.shown.size(), 1);
    windows.close(window);
}

TEST(PDFToolWindows, CompressWindowInEveryState)
{
    Windows windows;
    Fixtures f;
    // A photo PDF that compresses, and a text PDF that does not.
    const QString photos = f.dir.file(u"Holiday photos.pdf"_qs);
    {
        const QString a = photo(f.dir.file(u"a.jpg"_qs), 2400, 1800, 0);
        const QString b = photo(f.dir.file(u"b.jpg"_qs), 1800, 2400, 1);
        // Grainy photos at quality 95 leave plenty to gain, which the text-only fixtures could not
        // promise.
        ASSERT_EQ(run(u"img2pdf"_qs, {a, b, u"-o"_qs, photos}), 0);
    }
    struct Case
    {
        const char *name;
        QStringList paths;
        bool failed;
    };
    const Case cases[] = {{"pdf-compress-one", {photos}, false},
                          {"pdf-compress-several", {photos, f.report, f.brochure}, false},
                          {"pdf-compress-not-smaller", {f.squeezed}, false},
                          {"pdf-compress-locked", {f.locked}, true}};
    for (const RenderAppearance &a : renderAppearances) {
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            PDFCompressEditor *editor = nullptr;
            EditorWindowController *window = windows.open(FileTool::compressPDF, c.paths, &editor);
            PDFCompressModel &model = editor->model();
            // Either outcome ends the wait, as the locked file never gets an estimate.
            ASSERT_TRUE(waitFor([&] { return model.estimate() || model.estimateFailed(); }, 60000));
            QApplication::processEvents();
            const QString line = editor->sizeLabel()->accessibleName();
            if (c.failed) {
                EXPECT_EQ(line, u"Couldn’t estimate the size"_qs);
                // A failed estimate does not block the button: pressing it is how the user gets to
                // see the actual error. An estimate without gain does block it, as the next branch
                // checks.
                EXPECT_TRUE(editor->chrome()->isPrimaryEnabled());
            } else if (c.paths.front() == f.squeezed) {
                EXPECT_TRUE(line.endsWith(u"(no smaller — nothing left to squeeze)"_qs)) << line.toStdString();
                EXPECT_FALSE(editor->chrome()->isPrimaryEnabled());
            } else {
                EXPECT_TRUE(line.contains(u"% smaller)"_qs)) << line.toStdString();
                // Compares two truth values, so the count has to appear for three files and has to
                // be absent for one.
                EXPECT_EQ(line.contains(u"for 3 PDFs"_qs), c.paths.size() == 3) << line.toStdString();
                EXPECT_TRUE(editor->chrome()->isPrimaryEnabled());
            }
            // Nothing chose a level here, so this also pins balanced as the starting one, which
            // the squeezed fixtures depend on.
            EXPECT_EQ(editor->levelSummary()->text(), PDFCompressionLevels::summary(PDFCompressionLevel::balanced));
            saveWindowRenders(window, QString::fromLatin1(c.name), a.name);
            windows.close(window);
        }
    }
}

TEST(PDFToolWindows, CompressWindowSavesOnlyWhatGotSmallerAndNamesWhatDidNot)
{
    Windows windows;
    Fixtures f;
    // Compressing a file that is already small saves nothing and says so.
    PDFCompressEditor *editor = nullptr;
    EditorWindowController *window = windows.open(FileTool::compressPDF, {f.squeezed, f.squeezed2}, &editor);
    ASSERT_TRUE(waitFor([&] { return editor->model().estimate() || editor->model().estimateFailed(); }, 60000));
    editor->levelPicker()->setFocus();
    editor->chrome()->primaryButton()->click();
    // Read directly after the click with no events in between, so the working state has to be set
    // within the click itself.
    EXPECT_EQ(editor->chrome()->primaryButton()->text(), u"Compressing…"_qs);
    ASSERT_TRUE(waitFor([&] { return !editor->model().isWorking(); }, 60000));
    QApplication::processEvents();
    EXPECT_EQ(editor->statusLine()->message(), u"These 2 PDFs are already as small as they get — nothing saved."_qs);
    // A run that saved something closes its window; this one has to stay open so that its message
    // can be read.
    EXPECT_TRUE(EditorWindowController::openWindows().contains(window));
    for (const QString &title : windows.toastTitles())
        EXPECT_FALSE(title.startsWith(u"Saved"_qs)) << title.toStdString();
    windows.close(window);
}

TEST(PDFToolWindows, OCRWindowInEveryState)
{
    Windows windows;
    Fixtures f;
    const QString scan = scanPicture(f.dir.file(u"Scanned invoice.png"_qs));
    const QString scans = f.dir.file(u"Scanned letters.pdf"_qs);
    // Long enough that the run is still reading when its window closes, however fast the machine.
    QStringList pages(24, scan);
    // The list is extended in place: twenty-four times the same scan, then the output option and
    // its path.
    ASSERT_EQ(run(u"img2pdf"_qs, pages << u"-o"_qs << scans), 0);
    struct Case
    {
        const char *name;
        QStringList paths;
        bool running;
    };
    // The first two cases are rendered before any run starts, the last two while one is under way
    // and with progress on show.
    const Case cases[] = {{"ocr-one", {scan}, false},
                          {"ocr-several", {scan, f.report, f.minutes}, false},
                          {"ocr-reading", {scans, f.brochure}, true},
                          {"ocr-reading-one", {scans}, true}};
    for (const RenderAppearance &a : renderAppearances) {
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            OCREditor *editor = nullptr;
            EditorWindowController *window = windows.open(FileTool::ocr, c.paths, &editor);
            // One file gives the window its name, several give it their count.
            EXPECT_EQ(editor->model().title(),
                      c.paths.size() == 1 ? QFileInfo(c.paths[0]).fileName() : u"%1 files"_qs.arg(c.paths.size()));
            EXPECT_TRUE(editor->chrome()->isPrimaryEnabled());
            EXPECT_FALSE(editor->progress()->isVisible());
            if (c.running) {
                editor->outputPicker()->setFocus();
                editor->chrome()->primaryButton()->click();
                // Past the first page.
                const double past = c.paths.size() == 1 ? 0.02 : 0.1;
                // There is no progress value before the run starts, so a missing one counts as 0
                // and the wait goes on.
                ASSERT_TRUE(waitFor([&] { return editor->model().progress().value_or(0) > past; }, 60000));
                QApplication::processEvents();
                EXPECT_FALSE(editor->chrome()->isPrimaryEnabled());
                EXPECT_TRUE(editor->progress()->isVisible());
                // One file: the export's own percentage line.
                const QString line = editor->progress()->text();
                if (c.paths.size() == 1)
                    EXPECT_TRUE(QRegularExpression(u"^Exporting… [0-9]+%$"_qs).match(line).hasMatch())
                        << line.toStdString();
                else
                    EXPECT_EQ(line, u"Reading 1 of 2…"_qs);
            }
            // For the running cases the window is rendered and then closed with pages still
            // unread, which sets up the checks after the loop.
            saveWindowRenders(window, QString::fromLatin1(c.name), a.name);
            windows.close(window);
        }
    }
    // Closing mid-run left nothing beside the sources and said nothing.
    QThread::msleep(300);
    // The pause gives a run that ignored the closing time to finish, and this delivers whatever it
    // had queued, so a late file or toast would be caught below.
    QApplication::processEvents();
    // None of the sources has OCR in its name, so a match can only be an output, whether PDF or
    // text.
    EXPECT_FALSE(pdfsIn(f.dir.path()).join(u' ').contains(u"OCR"_qs)) << pdfsIn(f.dir.path()).join(u' ').toStdString();
    EXPECT_TRUE(windows.toasts.shown.isEmpty()) << windows.toastTitles().join(u' ').toStdString();
}

TEST(PDFToolWindows, DamagedFilesFailWithTheirOwnTextNeverSaved)
{
    Windows windows;
    Fixtures f;
    for (const QString &damaged : {f.truncated, f.empty, f.locked}) {
        const QString name = QFileInfo(damaged).fileName();
        // Toasts outlive their window, so without this the wait below would be satisfied by the
        // previous file's failure.
        windows.toasts.shown.clear();
        OCREditor *ocr = nullptr;
        EditorWindowController *window = windows.open(FileTool::ocr, {damaged}, &ocr);
        ocr->chrome()->primaryButton()->click();
        ASSERT_TRUE(waitFor([&] { return !windows.toasts.shown.isEmpty(); }, 60000)) << name.toStdString();
        const QString toast = windows.toastTitles().join(u'\n');
        EXPECT_TRUE(toast.startsWith(u"Couldn’t save"_qs)) << toast.toStdString();
        EXPECT_TRUE(toast.contains(name)) << toast.toStdString();
        // After the failure the editor is back in its starting state, ready for another try, with
        // no progress left showing.
        EXPECT_TRUE(ocr->chrome()->isPrimaryEnabled());
        EXPECT_FALSE(ocr->progress()->isVisible());
        windows.close(window);

        windows.toasts.shown.clear();
        PDFSplitEditor *split = nullptr;
        window = windows.open(FileTool::splitPDF, {damaged}, &split);
        // Checked without a wait: a file that cannot be split must have the button off from the
        // moment the window is open.
        EXPECT_FALSE(split->chrome()->isPrimaryEnabled()) << name.toStdString();
        windows.close(window);

        PDFCompressEditor *compress = nullptr;
        window = windows.open(FileTool::compressPDF, {damaged}, &compress);
        ASSERT_TRUE(waitFor([&] { return compress->model().estimateFailed() || compress->model().estimate(); }));
        // The estimate only has to fail here; the reason is shown once a save is tried below.
        EXPECT_TRUE(compress->model().estimateFailed()) << name.toStdString();
        compress->chrome()->primaryButton()->click();
        // The list was last cleared before the split window, whose button is never pressed, so the
        // toast found here comes from compressing.
        ASSERT_TRUE(waitFor([&] { return !windows.toasts.shown.isEmpty(); }, 60000));
        EXPECT_TRUE(windows.toastTitles().front().startsWith(u"Couldn’t save"_qs));
        windows.close(window);
    }
    // The eight files Fixtures made, counting the truncated, empty and locked ones. A ninth would
    // be an output left behind by one of the failed runs.
    EXPECT_EQ(pdfsIn(f.dir.path()).size(), 8);
}
