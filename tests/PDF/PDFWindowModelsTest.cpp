/*
 * Drives the models behind the split, page-editing and compression windows directly, on PDFs
 * written to a temporary folder, and checks the texts they offer a window as well as the files
 * they save. Longer work runs in the background and hands its results over through the event loop,
 * so a test starts something and then spins that loop in waitFor until a condition holds. Splits,
 * saves and compressions report through callbacks gathered in a Reported object, which has to
 * outlive the work. In the page-editing model, asking for a thumbnail both reads and requests it,
 * so polling for one is also what gets it drawn. Several tests build their input with the qpdf and
 * img2pdf programs.
 */
#include "ToolWindows/PDF/PDFCompressModel.h"
#include "ToolWindows/PDF/PDFPagesModel.h"
#include "ToolWindows/PDF/PDFSplitModel.h"

#include "Foundation/ByteCount.h"
#include "Foundation/FileTool.h"
#include "Foundation/GuiWork.h"
#include "PDF/PDFFixtures.h"
#include "PDF/PageRaster.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace tovi;
using namespace tovi::test;

namespace {

// Runs the event loop until `done` holds (or a minute passes).
template <typename Done> bool waitFor(Done done)
{
    QDeadlineTimer deadline(60'000);
    // The condition is tested before any event is handled, so one that already holds returns at
    // once. It runs again after each pass, on this thread, and may therefore have side effects
    // such as requesting a thumbnail.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so that a result delivered in the very last pass still counts. A timeout
    // shows up as false, which the callers turn into a test failure.
    return done();
}

// Receives the end of a split, save or compression. The callbacks from actions() hold this
// object's address, so it must stay where it is, uncopied and alive, until one of them has run.
struct Reported
{
    // Empty until the work has finished. A failure fills the other field and leaves this one
    // empty, so a test waiting for an outcome then runs into waitFor's time limit.
    std::optional<SaveOutcome> outcome;
    QString failure;
    EditorActions actions()
    {
        EditorActions a;
        a.finished = [this](const SaveOutcome &o) { outcome = o; };
        a.failed = [this](const Error &e) { failure = e.description(); };
        return a;
    }
};

// A one-page A4 PDF that takes seconds to draw: `shapes` small filled
// triangles strewn over the page.
QString slowPage(const QString &path, int shapes)
{
    // A fixed seed strews the triangles the same way on each run, so the drawing time does not
    // vary with the picture.
    std::minstd_rand random(7);
    std::uniform_real_distribution<double> x(0, 595), y(0, 842), step(-30, 30);
    QByteArray content;
    // Room for everything up front: a number takes at most 5 characters (842.0, -30.0), so a
    // triangle needs at most 14 + 14 + 16 = 44 bytes. The cast makes the product 64 bits wide on
    // 64-bit systems.
    content.reserve(qsizetype(shapes) * 48);
    for (int i = 0; i < shapes; ++i) {
        const double a = x(random);
        const double b = y(random);
        // One triangle: a first corner on the page, two more up to 30 points away from it in each
        // direction, then a fill. Corners near the edge may fall outside the page.
        content += QByteArray::number(a, 'f', 1) + ' ' + QByteArray::number(b, 'f', 1) + " m "
                   + QByteArray::number(a + step(random), 'f', 1) + ' ' + QByteArray::number(b + step(random), 'f', 1)
                   + " l " + QByteArray::number(a + step(random), 'f', 1) + ' '
                   + QByteArray::number(b + step(random), 'f', 1) + " l f\n";
    }
    // qCompress puts the length before a zlib stream.
    const QByteArray deflated = qCompress(content).mid(4);
    // Position decides the object number, index + 1, and the references between the objects rely
    // on it: "4 0 R" is the content stream, the fourth entry. Inserting or reordering entries
    // means renumbering these references.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(deflated.size()) + " /Filter /FlateDecode >>\nstream\n" + deflated
            + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte position of its "1 0 obj" line,
        // which the cross-reference table needs.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype table = pdf.size();
    // Four objects give a count of 5, because the table starts with entry 0, the head of the free
    // list.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Entries must be exactly 20 bytes long: 10 digits padded with zeros, plus 10 bytes that
    // include the space before the newline. A reader finds an entry by multiplying, so dropping
    // that space would break the table.
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(table) + "\n%%EOF\n";
    // The file is flushed and closed when this object goes out of scope, so the caller can open
    // the path as soon as it is returned.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    return path;
}

// The other fields keep their defaults, which lets tests compare a model's rule with ranges("11")
// by equality.
PDFSplitRule ranges(const QString &text)
{
    PDFSplitRule rule;
    rule.mode = PDFSplitRule::Mode::ranges;
    rule.rangesText = text;
    return rule;
}

TEST(PDFSplitModel, OneFile)
{
    TempDir dir;
    PDFSplitModel model({makePdf(dir.file("Report.pdf"), 5)});
    EXPECT_EQ(model.windowTitle(), "Split PDF");
    EXPECT_EQ(model.headerDetail(), "5 pages");
    // The starting rule makes one PDF per page. The page count is there as soon as the model is
    // constructed; no event loop runs before these checks.
    EXPECT_EQ(model.summary().text, "Creates 5 PDFs");
    EXPECT_EQ(model.primaryTitle(), "Split");
    EXPECT_TRUE(model.isPrimaryEnabled());
    PDFSplitRule rule;
    rule.mode = PDFSplitRule::Mode::chunks;
    // A chunk as long as the whole file still counts as a split: 5 pages in chunks of 5 give one
    // PDF, and the button stays on.
    rule.chunkSize = 5;
    model.setRule(rule);
    EXPECT_EQ(model.summary().text, "Creates 1 PDF");
    EXPECT_TRUE(model.isPrimaryEnabled());

    // Nothing typed yet is a hint in the quiet tone, whereas two spaces count as input that makes
    // no sense and bring a warning. Both disable the button.
    model.setRule(ranges(""));
    EXPECT_EQ(model.summary().text, "Enter the pages for each new PDF, separated by commas.");
    EXPECT_EQ(model.summary().tone, PDFSplitModel::Tone::secondary);
    EXPECT_FALSE(model.isPrimaryEnabled());
    model.setRule(ranges("  "));
    EXPECT_EQ(model.summary().text, "Enter page ranges, like 1-3, 4, 5-5.");
    EXPECT_EQ(model.summary().tone, PDFSplitModel::Tone::warning);
    model.setRule(ranges("4-2"));
    EXPECT_EQ(model.summary().text, "“4-2” runs backwards.");
    // The last range of the example runs to the final page, hence the odd-looking 5-5 for a file
    // of 5 pages.
    EXPECT_EQ(model.rangesPlaceholder(), "e.g. 1-3, 4, 5-5");

    // Each range becomes a file of its own, and pages 3 and 4 go into neither. A single page is
    // named "Page", a longer range "Pages".
    model.setRule(ranges("1-2, 5"));
    Reported reported;
    // Returns before the files are written; the changed button title is visible at once, without a
    // turn of the event loop.
    model.split(reported.actions());
    EXPECT_EQ(model.primaryTitle(), "Splitting…");
    ASSERT_TRUE(waitFor([&] { return reported.outcome.has_value(); }));
    EXPECT_EQ(reported.outcome->saved, (QStringList{dir.file("Report Pages 1-2.pdf"), dir.file("Report Page 5.pdf")}));
    EXPECT_EQ(reported.outcome->title(), "Saved 2 files");
    EXPECT_FALSE(model.isWorking());
}

// Closing the window (the model goes with it) during a split: the split goes
// on, and its outcome still reaches the window's actions (its toast).
TEST(PDFSplitModel, ASplitOutlivesItsWindow)
{
    // The rest of the test depends on this policy: a tool that is not set to finish when closed
    // would leave the wait below without an outcome.
    ASSERT_EQ(FileTools::whenClosed(FileTool::splitPDF), WhenClosed::finishes);
    TempDir dir;
    auto model = std::make_unique<PDFSplitModel>(QStringList{makePdf(dir.file("Report.pdf"), 5)});
    ASSERT_TRUE(model->isPrimaryEnabled());
    Reported reported;
    model->split(reported.actions());
    // This is the pointer's reset(), which destroys the model, not the model's own reset() that
    // restores the starting state.
    model.reset();
    ASSERT_TRUE(waitFor([&] { return reported.outcome.has_value(); }));
    EXPECT_EQ(reported.outcome->saved.size(), 5);
    EXPECT_EQ(reported.outcome->title(), "Saved 5 files");
}

TEST(PDFSplitModel, SeveralFilesShareOrKeepTheirRules)
{
    TempDir dir;
    const QString three = makePdf(dir.file("Three.pdf"), 3);
    const QString ten = makePdf(dir.file("Ten.pdf"), 10);
    const QString locked = lockedCopy(three, dir.file("Locked.pdf"));
    // The model starts with the first file shown and one rule shared by all files; the
    // expectations below build on both.
    PDFSplitModel model({three, ten, locked});
    EXPECT_EQ(model.windowTitle(), "Split PDFs");
    EXPECT_TRUE(model.isLocked(2));
    // The limit is that of the longest readable file, not of the one shown, which has 3 pages.
    EXPECT_EQ(model.pageLimit(), 10);
    EXPECT_EQ(model.rangesPlaceholder(), "e.g. 1-3, 4, 5-10");

    // Set while the 3-page file is shown, the rule still reaches the others. Pages 5-8 exist only
    // in the 10-page file, so that is the only one marked as edited.
    model.setRule(ranges("5-8"));
    EXPECT_EQ(model.edited(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(model.summary().text, "Not split: it has 3 pages");
    model.setIndex(1);
    EXPECT_EQ(model.summary().text, "Creates 1 PDF");
    EXPECT_EQ(model.trailingText(), "1 PDF in all");
    EXPECT_EQ(model.primaryTitle(), "Split 1 PDF");
    model.setIndex(2);
    EXPECT_EQ(model.summary().text, "This PDF is password-protected.");

    model.setIndex(1);
    // Page 11 lies beyond even the longest file, so this is an error in the input rather than a
    // file left out. With no file to split, the button loses its count and is disabled.
    model.setRule(ranges("11"));
    EXPECT_EQ(model.summary().text, "“11” is outside pages 1–10.");
    EXPECT_EQ(model.primaryTitle(), "Split PDFs");
    EXPECT_FALSE(model.isPrimaryEnabled());

    // Off: edits stay with the current file; on again: its rule goes to all.
    model.setSameForAll(false);
    model.setIndex(1);
    PDFSplitRule chunks;
    chunks.mode = PDFSplitRule::Mode::chunks;
    chunks.chunkSize = 2;
    model.setRule(chunks);
    model.setIndex(0);
    // The first file keeps the rule it was given while rules were shared; the chunks set
    // afterwards went to the second file alone.
    EXPECT_EQ(model.rule(), ranges("11"));
    model.setIndex(1);
    // The file shown at this moment supplies the rule for all, so it matters that the index is 1
    // here.
    model.setSameForAll(true);
    model.setIndex(0);
    EXPECT_EQ(model.rule(), chunks);
    EXPECT_EQ(model.edited(), (std::vector<bool>{true, true, false}));
    // In chunks of 2, the 3-page file gives 2 PDFs (2 + 1 pages) and the 10-page file gives 5. The
    // locked file adds nothing.
    EXPECT_EQ(model.totalFileCount(), 2 + 5);
    EXPECT_EQ(model.primaryTitle(), "Split 2 PDFs");
    model.reset();
    model.setIndex(1);
    EXPECT_EQ(model.rule(), PDFSplitRule());

    model.setRule(ranges("5-8"));
    Reported reported;
    model.split(reported.actions());
    ASSERT_TRUE(waitFor([&] { return reported.outcome.has_value(); }));
    EXPECT_EQ(reported.outcome->saved, QStringList{dir.file("Ten Pages 5-8.pdf")});
    // The two not split are the 3-page file, which has no page 5, and the locked one. Neither
    // turns the whole run into a failure.
    EXPECT_EQ(reported.outcome->title(), "1 saved · 2 not split");
    // Here the index names a file, not a page. The locked file gets a picture too, although its
    // pages cannot be read.
    ASSERT_TRUE(waitFor([&] { return !model.thumbnail(2).isNull(); }));
    EXPECT_EQ(model.thumbnail(2).size(), QSize(120, 160));
}

TEST(PDFSplitModel, AFileThatCannotBeOpenedSaysWhy)
{
    TempDir dir;
    const QString broken = dir.write("Broken.pdf", "%PDF-1.4\nno objects here\n");
    const QString empty = dir.write("Empty.pdf", "");
    const QString three = makePdf(dir.file("Three.pdf"), 3);
    const QString locked = lockedCopy(three, dir.file("Locked.pdf"));

    // Alone: the reason stands where the plan would, and nothing can be split.
    for (const QString &path : {broken, empty}) {
        PDFSplitModel model({path});
        const QString reason = QStringLiteral("“%1” couldn’t be opened as a PDF.").arg(QFileInfo(path).fileName());
        EXPECT_EQ(model.loadError(0), reason);
        EXPECT_EQ(model.summary().text, reason);
        EXPECT_EQ(model.summary().symbol, "exclamationmark.triangle");
        EXPECT_EQ(model.summary().tone, PDFSplitModel::Tone::warning);
        EXPECT_FALSE(model.isPrimaryEnabled());
        // A new rule must not hide the reason: the load error takes precedence over whatever the
        // rule would say, in either mode.
        PDFSplitRule chunks;
        chunks.mode = PDFSplitRule::Mode::chunks;
        model.setRule(chunks);
        EXPECT_EQ(model.summary().text, reason);
        model.setRule(ranges("1"));
        EXPECT_EQ(model.summary().text, reason);
        EXPECT_FALSE(model.isPrimaryEnabled());
    }

    // Among others: each file tells its own state; the broken one is never split.
    PDFSplitModel model({three, broken, locked});
    EXPECT_TRUE(model.loadError(0).isEmpty());
    // A password is not a load error in this model; it is reported through isLocked() and the
    // summary instead. The page-editing model does treat it as one.
    EXPECT_TRUE(model.loadError(2).isEmpty());
    EXPECT_EQ(model.summary().text, "Creates 3 PDFs");
    model.setIndex(1);
    EXPECT_EQ(model.summary().text, "“Broken.pdf” couldn’t be opened as a PDF.");
    model.setIndex(2);
    EXPECT_EQ(model.summary().text, "This PDF is password-protected.");
    EXPECT_EQ(model.edited(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(model.primaryTitle(), "Split 1 PDF");
}

TEST(PDFPagesModel, EditsSaveOnlyWhatChanged)
{
    TempDir dir;
    PDFPagesModel model({makePdf(dir.file("Report.pdf"), 5)});
    // Pages are loaded in the background, so the count reads 0 until the event loop has run.
    EXPECT_EQ(model.summary(), "0 pages · Drag to reorder, click to select");
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(0); }));
    EXPECT_EQ(model.summary(), "5 pages · Drag to reorder, click to select");
    EXPECT_EQ(model.primaryTitle(), "Save");
    EXPECT_FALSE(model.canSave());
    // Lists the pages as now arranged, each by its zero-based position in the source file.
    const auto order = [&] {
        std::vector<int> indices;
        for (const PDFPageEdit &page : model.pages())
            indices.push_back(page.sourceIndex);
        return indices;
    };
    // Looks up the page at a position in the current order, so the same argument can give another
    // page after a move or a deletion.
    const auto id = [&](int position) { return model.pages()[std::size_t(position)].id; };

    // Dragging page 1 over page 4, then page 4 (now third) back over the first.
    model.beginDrag(id(0));
    // The move happens on entering, before any drop: the dragged page takes the target's position
    // and the pages between close the gap. From 0 1 2 3 4, page 0 entering page 3 gives 1 2 3 0 4.
    model.dragEnter(id(3));
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3, 0, 4}));
    model.drop();
    EXPECT_FALSE(model.dragged());
    EXPECT_TRUE(model.canSave());
    model.reset();
    EXPECT_FALSE(model.canSave());
    model.beginDrag(id(3));
    model.dragEnter(id(0));
    EXPECT_EQ(order(), (std::vector<int>{3, 0, 1, 2, 4}));
    // Restores the order even though the drag was not dropped.
    model.reset();

    // Four quarter turns bring a page back; Shift and Ctrl toggle.
    model.select(id(1), Qt::NoModifier);
    EXPECT_EQ(model.summary(), "5 pages · 1 selected");
    // Whether there is something to save depends on the resulting state, not on edits having been
    // made: 4 × 90 = 360 degrees equals no rotation.
    for (int i = 0; i < 4; ++i)
        model.rotateSelection(90);
    EXPECT_FALSE(model.canSave());
    model.rotateSelection(-90);
    // Rotations are kept in the range from 0 up to 360, so a turn of -90 from 0 is stored as 270.
    EXPECT_EQ(model.pages()[1].rotation, 270);
    model.select(id(2), Qt::ShiftModifier);
    model.select(id(3), Qt::ControlModifier);
    model.select(id(2), Qt::ControlModifier);
    // Step by step the selection is {1}, {1, 2}, {1, 2, 3} and, after the second click on page 2,
    // {1, 3}.
    EXPECT_EQ(model.selection(), (QSet<QUuid>{id(1), id(3)}));
    model.select(id(3), Qt::NoModifier);
    EXPECT_EQ(model.selection(), QSet<QUuid>{id(3)});
    model.deleteSelection();
    EXPECT_TRUE(model.selection().isEmpty());
    EXPECT_EQ(order(), (std::vector<int>{0, 1, 2, 4}));

    // Every page deleted: nothing to save until Reset.
    for (const PDFPageEdit &page : std::vector<PDFPageEdit>(model.pages()))
        model.select(page.id, Qt::ControlModifier);
    // The selection was empty, so toggling each of the four remaining pages has selected them all.
    model.deleteSelection();
    EXPECT_FALSE(model.canSave());
    model.reset();
    model.select(id(4), Qt::NoModifier);
    model.rotateSelection(90);
    model.select(id(0), Qt::NoModifier);
    model.deleteSelection();

    Reported reported;
    model.save(reported.actions());
    EXPECT_EQ(model.primaryTitle(), "Saving…");
    ASSERT_TRUE(waitFor([&] { return reported.outcome.has_value(); }));
    EXPECT_EQ(reported.outcome->saved, QStringList{dir.file("Report Edited.pdf")});
    EXPECT_EQ(pageLabels(dir.file("Report Edited.pdf")), (QStringList{"Page 2", "Page 3", "Page 4", "Page 5"}));
    // The rotation belongs to the page, not the position: page 5 was turned before page 1 was
    // deleted and arrives fourth with its 90 degrees.
    EXPECT_EQ(pageRotations(dir.file("Report Edited.pdf")), (std::vector<int>{0, 0, 0, 90}));
}

TEST(PDFPagesModel, SeveralFilesWithALockedOne)
{
    TempDir dir;
    const QString a = makePdf(dir.file("A.pdf"), 2);
    const QString b = makePdf(dir.file("B.pdf"), 3);
    const QString locked = lockedCopy(a, dir.file("Locked.pdf"));
    PDFPagesModel model({a, locked, b});
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(0); }));
    EXPECT_EQ(model.primaryTitle(), "Save PDFs");
    EXPECT_FALSE(model.canSave());
    model.select(model.pages()[0].id, Qt::NoModifier);
    model.deleteSelection();
    EXPECT_EQ(model.primaryTitle(), "Save 1 PDF");
    model.setIndex(1);
    EXPECT_TRUE(model.selection().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !model.loadError(1).isEmpty(); }));
    EXPECT_EQ(model.loadError(1), "“Locked.pdf” is password-protected.");
    // Resets only the file shown, here the locked one; the deletion in the first file survives, as
    // the next check proves.
    model.reset();
    EXPECT_EQ(model.edited(), (std::vector<bool>{true, false, false}));
    model.setIndex(2);
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(2); }));
    model.select(model.pages()[2].id, Qt::NoModifier);
    model.rotateSelection(180);
    EXPECT_EQ(model.primaryTitle(), "Save 2 PDFs");
    // Loops over a copy, so the loop does not depend on the model's list while select() changes
    // the model. The third page is already selected, so toggling takes it out; the extra toggle
    // after the loop puts it back and completes the selection.
    for (const PDFPageEdit &page : std::vector<PDFPageEdit>(model.pages()))
        model.select(page.id, Qt::ControlModifier);
    model.select(model.pages()[2].id, Qt::ControlModifier);
    model.deleteSelection();
    // One file left without pages blocks saving for all of them, even though the first file still
    // has a valid edit.
    EXPECT_FALSE(model.canSave());
    model.reset();
    model.select(model.pages()[2].id, Qt::NoModifier);
    model.rotateSelection(180);

    Reported reported;
    model.save(reported.actions());
    ASSERT_TRUE(waitFor([&] { return reported.outcome.has_value(); }));
    EXPECT_EQ(reported.outcome->saved, (QStringList{dir.file("A Edited.pdf"), dir.file("B Edited.pdf")}));
    // The locked file could not be edited and counts as unchanged.
    EXPECT_EQ(reported.outcome->title(), "2 edited · 1 unchanged");
    ASSERT_TRUE(waitFor([&] { return !model.firstPage(1).isNull(); })); // the locked file's placeholder
    EXPECT_EQ(model.firstPage(1).size(), QSize(120, 160));
}

// Every page of a long file is listed at once; beyond the first screen,
// thumbnails come as they are asked for, and only a bounded number is kept.
TEST(PDFPagesModel, LongFileListsEveryPageAndKeepsFewThumbnails)
{
    TempDir dir;
    const QString one = makePdf(dir.file("one.pdf"), 1);
    // Has qpdf start from an empty document and append the single page 500 times; "--" ends the
    // list of inputs.
    QStringList arguments{"--empty", "--pages"};
    for (int i = 0; i < 500; ++i)
        arguments.append(one);
    arguments << "--" << dir.file("Long.pdf");
    ASSERT_EQ(run("qpdf", arguments), 0);
    PDFPagesModel model({dir.file("Long.pdf")});
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(0); }));
    EXPECT_EQ(model.pages().size(), 500u);
    // The first screen is drawn from the start; a page further on once it is asked for.
    EXPECT_TRUE(model.thumbnail(300).isNull());
    // The call just above returned a null image but placed the request; each pass of the wait asks
    // again until the picture has arrived.
    ASSERT_TRUE(waitFor([&] { return !model.thumbnail(300).isNull(); }));
    EXPECT_EQ(model.thumbnail(300).size(), QSize(165, 220));
    EXPECT_TRUE(waitFor([&] {
        for (int i = 0; i < PDFPagesModel::firstScreen; ++i) {
            if (model.thumbnail(i).isNull())
                return false;
        }
        return true;
    }));
    // Asks for every page without running events in between, like a very fast scroll from top to
    // bottom.
    for (int i = 0; i < 500; ++i)
        model.thumbnail(i);
    ASSERT_TRUE(waitFor([&] { return !model.thumbnail(499).isNull(); }));
    int kept = 0;
    for (int i = 0; i < 500; ++i)
        kept += model.thumbnail(i).isNull() ? 0 : 1;
    // An upper bound and not an exact count, since pages rushed past need not have been drawn at
    // all.
    EXPECT_LE(kept, PDFPagesModel::keptThumbnails);
}

// The thumbnails kept are bounded in all, not per file: scrolling through one
// file after another keeps the most recent ones, of whichever file.
TEST(PDFPagesModel, ThumbnailsKeptAreBoundedAcrossFiles)
{
    TempDir dir;
    const QString one = makePdf(dir.file("one.pdf"), 1);
    constexpr int count = 200; // fewer than keptThumbnails each, more in all
    // With 200 pages per file the test holds for limits from 201 to 399: one file fits whole, two
    // do not.
    static_assert(count < PDFPagesModel::keptThumbnails && 2 * count > PDFPagesModel::keptThumbnails);
    QStringList arguments{"--empty", "--pages"};
    for (int i = 0; i < count; ++i)
        arguments.append(one);
    ASSERT_EQ(run("qpdf", arguments + QStringList{"--", dir.file("A.pdf")}), 0);
    ASSERT_EQ(run("qpdf", arguments + QStringList{"--", dir.file("B.pdf")}), 0);
    PDFPagesModel model({dir.file("A.pdf"), dir.file("B.pdf")});
    // A screen of 16 at a time, as a scroll shows them.
    const auto scrollThrough = [&] {
        // The last step is a short one: with 16 to a screen it starts at 192 and is cut off at
        // 200.
        for (int first = 0; first < count; first += PDFPagesModel::firstScreen) {
            const int last = std::min(count, first + PDFPagesModel::firstScreen);
            ASSERT_TRUE(waitFor([&] {
                bool all = true;
                // The call stands before "&& all" so that it is made for every page on the screen,
                // even after one was found missing. The other way round, the pages behind the
                // first missing one would not be requested in that pass.
                for (int i = first; i < last; ++i)
                    all = !model.thumbnail(i).isNull() && all;
                return all;
            }));
        }
    };
    const auto kept = [&] {
        int n = 0;
        for (int i = 0; i < count; ++i)
            n += model.thumbnail(i).isNull() ? 0 : 1;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(0); }));
    scrollThrough();
    EXPECT_EQ(kept(), count);
    model.setIndex(1);
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(1); }));
    scrollThrough();
    // Counted before switching back. Counting runs no events, so asking for missing thumbnails
    // here cannot bring in new ones that would push others out before the sum is taken.
    const int keptOfB = kept();
    EXPECT_EQ(keptOfB, count);
    model.setIndex(0);
    const int keptOfA = kept();
    // Together they fill the limit exactly: the second file keeps its 200, and the first is left
    // with the limit minus 200.
    EXPECT_EQ(keptOfA + keptOfB, PDFPagesModel::keptThumbnails);
    // A's last pages were shown last: they are the ones kept.
    EXPECT_FALSE(model.thumbnail(count - 1).isNull());
    EXPECT_TRUE(model.thumbnail(0).isNull());
}

// A thumbnail being drawn stops at once, its child ended, when its page has
// scrolled far away or its window closes: the worker is free long before the
// page would have been drawn (less than half the time a whole drawing of it
// takes; how soon is measured in bench/), nothing of the drawing is left in
// the temporary folder, and nothing reaches a gone window.
TEST(PDFPagesModel, DrawingStopsWhenItsPageScrollsAwayOrItsWindowCloses)
{
    TempDir dir;
    // A temporary folder of the test's own, so that whatever appears in it comes from the drawings
    // started here.
    const QString tmp = dir.file("tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    // Remembers TMPDIR when constructed, which has to be before the variable is changed below, and
    // puts it back on leaving the test, including when an ASSERT ends it early.
    struct TemporaryFolder
    {
        QByteArray was = qgetenv("TMPDIR");
        ~TemporaryFolder() { qputenv("TMPDIR", was); }
    } restore;
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const QString slow = slowPage(dir.file("Slow.pdf"), 600'000);
    // Enough pages for the first screen and a full set of wanted pages after it. In the combined
    // file the slow page comes first, at index 0, and shifts these by one.
    const QString small = makePdf(dir.file("Small.pdf"), PDFPagesModel::firstScreen + PDFPagesModel::wantedPages);
    ASSERT_EQ(run("qpdf", {"--empty", "--pages", slow, small, "--", dir.file("Mixed.pdf")}), 0);
    // A drawing in progress shows up as a folder, so the number of folders is the number of
    // drawings under way.
    const auto drawings = [&] { return QDir(tmp).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot); };

    // Uncancelled, the slow page is drawn, at its thumbnail's size.
    QElapsedTimer clock;
    clock.start();
    const QImage whole = PageRaster::thumbnail(slow, 0, PDFPagesModel::thumbnailPixels, {});
    // The yardstick for both cases below. Measuring against it keeps the limits valid on slow and
    // fast machines: if a whole drawing takes 4000 ms, stopping must take less than 2000.
    const qint64 wholeMs = clock.elapsed();
    EXPECT_EQ(whole.height(), PDFPagesModel::thumbnailPixels);
    // An A4 page at a height of 220 pixels is 220 × 595 / 842 ≈ 155.5 wide, so rounding either way
    // passes.
    EXPECT_NEAR(whole.width(), 155, 1);
    EXPECT_TRUE(drawings().isEmpty());

    // The first screen: the slow first page is drawn on after the others.
    const auto drawingTheSlowPage = [&](PDFPagesModel &model) {
        return waitFor([&] {
            if (!model.isLoaded(0))
                return false;
            // Starts at 1 because page 0 is the slow one. Once the others are there, a single
            // remaining folder must belong to it.
            for (int page = 1; page < PDFPagesModel::firstScreen; ++page) {
                if (model.thumbnail(page).isNull())
                    return false;
            }
            return drawings().size() == 1;
        });
    };
    {
        PDFPagesModel model({dir.file("Mixed.pdf")});
        ASSERT_TRUE(drawingTheSlowPage(model));
        const QString drawing = tmp + u'/' + drawings().front();
        // Gives the drawing time to get going; the check that follows shows that it was still
        // running and had not simply ended by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(QFileInfo::exists(drawing));
        // Scrolling on past as many pages as are wanted.
        clock.restart();
        // Each call returns a null image but makes its page a wanted one. After as many requests
        // as are wanted at a time, page 0 is no longer among them and its drawing is dropped.
        for (int page = PDFPagesModel::firstScreen; page < PDFPagesModel::firstScreen + PDFPagesModel::wantedPages;
             ++page)
            EXPECT_TRUE(model.thumbnail(page).isNull());
        ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(drawing); }));
        EXPECT_LT(clock.elapsed(), wholeMs / 2);
        // The pages scrolled to are drawn; the first one is not, and not taken for a failure.
        EXPECT_TRUE(waitFor([&] {
            for (int page = PDFPagesModel::firstScreen; page < PDFPagesModel::firstScreen + PDFPagesModel::wantedPages;
                 ++page) {
                if (model.thumbnail(page).isNull())
                    return false;
            }
            return true;
        }));
        // Order matters: first the workers finish, then the events they queued are handled. Only
        // then would a failure reported for page 0 be visible to the check below.
        EXPECT_TRUE(GuiWork::waitForIdle(std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        EXPECT_FALSE(model.thumbnailFailed(0));
        EXPECT_TRUE(drawings().isEmpty());
    }

    // Held by pointer so that the test can destroy the model in the middle of a drawing.
    auto model = std::make_unique<PDFPagesModel>(QStringList{dir.file("Mixed.pdf")});
    ASSERT_TRUE(drawingTheSlowPage(*model));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(drawings().size(), 1);
    clock.restart();
    model.reset();
    // Blocks without running the event loop and gives up after half the time of a whole drawing,
    // so a worker that went on drawing would fail here.
    EXPECT_TRUE(GuiWork::waitForIdle(std::chrono::milliseconds(wholeMs / 2)));
    EXPECT_LT(clock.elapsed(), wholeMs / 2);
    EXPECT_TRUE(drawings().isEmpty());
    // What a drawing might still deliver finds no window.
    QCoreApplication::processEvents();
    EXPECT_EQ(GuiWork::runningCount(), 0);
}

TEST(PDFCompressModel, EstimatesBeforeWritingAndSaves)
{
    TempDir dir;
    QImage photo(1600, 1200, QImage::Format_RGB32);
    // A busy pattern with hardly any flat areas makes a large JPEG, which leaves the compression
    // something to save. The modulo keeps each channel within 0 to 255; at x = 100, y = 50 red is
    // 1350 % 256 = 70.
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
    // 7874 dots per metre are 200 per inch, which makes the picture 8 × 6 inches on the PDF page.
    photo.setDotsPerMeterX(7874);
    photo.setDotsPerMeterY(7874);
    ASSERT_TRUE(photo.save(dir.file("photo.jpg"), "JPEG", 95));
    ASSERT_EQ(run("img2pdf", {dir.file("photo.jpg"), "-o", dir.file("Photo.pdf")}), 0);
    const QString text = makePdf(dir.file("Text.pdf"), 1);

    PDFCompressModel model({dir.file("Photo.pdf")});
    EXPECT_EQ(model.sizeLine().estimate, "Estimating…");
    EXPECT_EQ(model.level(), PDFCompressionLevel::balanced);
    // A change while estimating: only the last level's estimate shows.
    model.setLevel(PDFCompressionLevel::light);
    model.setLevel(PDFCompressionLevel::strong);
    // The wait ends with the first estimate to appear. Had one for balanced or light slipped
    // through, the comparison with the strong level would fail.
    ASSERT_TRUE(waitFor([&] { return model.estimate().has_value(); }));
    // The estimate is the exact size of the compressed data, found without saving a file.
    EXPECT_EQ(*model.estimate(), PDFTools::compressedData(dir.file("Photo.pdf"), PDFCompressionLevel::strong).size());
    EXPECT_TRUE(model.sizeLine().estimate.startsWith("≈ "));
    EXPECT_TRUE(model.sizeLine().saving.endsWith("% smaller)"));
    EXPECT_EQ(model.headerDetail(), formattedByteCount(PDFTools::fileSize(dir.file("Photo.pdf"))));
    EXPECT_TRUE(model.isPrimaryEnabled());
    Reported reported;
    model.compress(reported.actions());
    EXPECT_EQ(model.primaryTitle(), "Compressing…");
    ASSERT_TRUE(waitFor([&] { return reported.outcome.has_value(); }));
    EXPECT_EQ(reported.outcome->saved, QStringList{dir.file("Photo Compressed.pdf")});
    model.reset();
    EXPECT_EQ(model.level(), PDFCompressionLevel::balanced);

    // The third file holds a single byte and is no PDF, yet the group still gets an estimate and
    // counts three files. The same file is used alone below, so it has to be written here first.
    PDFCompressModel several({dir.file("Photo.pdf"), text, dir.write("Gone.pdf", "x")});
    EXPECT_TRUE(several.headerDetail().endsWith(" in total"));
    ASSERT_TRUE(waitFor([&] { return several.estimate().has_value(); }));
    EXPECT_TRUE(several.sizeLine().estimate.endsWith(" for 3 PDFs"));
    PDFCompressModel broken({dir.file("Gone.pdf")});
    ASSERT_TRUE(waitFor([&] { return broken.estimateFailed(); }));
    EXPECT_EQ(broken.sizeLine().estimate, "Couldn’t estimate the size");
    // A failed estimate does not disable the button; the two are independent.
    EXPECT_TRUE(broken.isPrimaryEnabled());
}

} // namespace
