// The image tools' window models: the compress estimate and summary, crops
// under same-for-all with ratios and typed sizes, the resize fields and
// summary, and their batches reported through the window's actions.

#include "ToolWindows/Image/CompressModel.h"
#include "ToolWindows/Image/CropModel.h"
#include "ToolWindows/Image/ResizeModel.h"

#include "Foundation/FileTool.h"
#include "Foundation/GuiWork.h"

#include "Image/ImageToolFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Runs the event loop until `done` or 30 s.
template <typename F> bool waitFor(F &&done)
{
    QDeadlineTimer deadline(30'000);
    // The 20 ms bounds one round of events, so the condition and the deadline are looked at again
    // often.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Holds what a model reports: `finished` stays empty until a batch ends, and `failure` until one
// fails. The callbacks capture its address, so it is declared before the model and has to outlive
// any batch still running.
struct Reports
{
    std::optional<SaveOutcome> finished;
    QString failure;
    EditorActions actions()
    {
        EditorActions a;
        a.finished = [this](const SaveOutcome &o) { finished = o; };
        a.failed = [this](const Error &e) { failure = e.description(); };
        // Closing and focusing get empty bodies, so a model may call them although there is no
        // window here.
        a.close = [] {};
        a.focus = [] {};
        return a;
    }
};

// A decoded picture of the given size that needs no file (the editors only
// read its pixels and path).
EditableImage blank(const TempDir &dir, const QString &name, int width, int height)
{
    // The picture is written into `dir` and read back, so each image has a file behind it: batches
    // save their copies beside it, and one test deletes it to provoke a failure.
    return EditableImage::load(photo(dir, name, width, height));
}

} // namespace

TEST(CompressModel, TheEstimateComesAQuarterSecondAfterTheLastChange)
{
    TempDir dir;
    Reports reports;
    // Time moves only when the test calls advance(), so the quarter second is checked exactly and
    // without real waiting.
    ManualScheduler clock;
    const EditableImage image = blank(dir, u"one.jpg[Q=95]"_qs, 300, 200);
    CompressModel model({image}, reports.actions(), clock);
    EXPECT_EQ(model.headerName(), u"one.jpg"_qs);
    EXPECT_TRUE(model.headerDetail().startsWith(u"300 × 200 · "_qs));
    model.start();
    // The summary says it is estimating as soon as start() is called, although the wait has not
    // run out and no work has begun.
    EXPECT_TRUE(model.summary().estimating);
    clock.advance(std::chrono::milliseconds(200));
    CompressOptions options = model.options();
    options.quality = 40;
    model.setOptions(options);
    // The first wait was cancelled by the change: nothing runs at 250 ms.
    clock.advance(std::chrono::milliseconds(100));
    // The clock is at 300 ms, past the 250 at which the first wait would have ended. The change at
    // 200 began a new one due at 450, and that is the one still pending.
    EXPECT_EQ(clock.pendingCount(), 1u);
    // 100 + 150 makes the full 250 ms since the change, so the estimate may start now.
    clock.advance(std::chrono::milliseconds(150));
    // The manual clock only starts the work. Its result still comes through the real event loop,
    // which has to be pumped.
    ASSERT_TRUE(waitFor([&] { return model.estimate().has_value(); }));
    // Compresses the same picture with the same options. The estimate must equal this size to the
    // byte, although the summary puts "≈" in front of it.
    const qint64 actual = ImageCompressor::compress(image, options).size();
    EXPECT_EQ(*model.estimate(), actual);
    const CompressModel::Summary summary = model.summary();
    EXPECT_FALSE(summary.estimating);
    EXPECT_TRUE(summary.amount.startsWith(u"≈ "_qs));
    EXPECT_TRUE(summary.saving.endsWith(u"% smaller)"_qs));
    EXPECT_TRUE(model.primaryEnabled());

    // At quality 100 a Q95 source gets no smaller: known for one picture.
    options.quality = 100;
    model.setOptions(options);
    clock.advance(std::chrono::milliseconds(250));
    // This relies on setOptions having dropped the earlier estimate. Otherwise the wait would end
    // at once with the figure for quality 40.
    ASSERT_TRUE(waitFor([&] { return model.estimate().has_value(); }));
    EXPECT_TRUE(model.isKnownNotSmaller());
    // With a single picture the estimate settles the matter, so the button goes off instead of
    // starting a save that would keep nothing.
    EXPECT_FALSE(model.primaryEnabled());
    EXPECT_EQ(model.summary().saving, u"  (no smaller)"_qs);

    model.reset();
    EXPECT_EQ(model.options(), CompressOptions{});
    EXPECT_FALSE(model.estimate().has_value());
}

TEST(CompressModel, ABatchThatSavesNothingKeepsTheWindowWithANotice)
{
    TempDir dir;
    Reports reports;
    ManualScheduler clock;
    // Both sources are stored at quality 30, so at 100 neither can come out smaller and the batch
    // has nothing to save.
    CompressModel model({blank(dir, u"a.jpg[Q=30]"_qs, 120, 80), blank(dir, u"b.jpg[Q=30]"_qs, 80, 120)},
                        reports.actions(), clock);
    EXPECT_EQ(model.headerName(), u"2 images"_qs);
    EXPECT_TRUE(model.headerDetail().endsWith(u" in total"_qs));
    CompressOptions options;
    options.quality = 100;
    model.setOptions(options);
    // Neither start() nor the clock has been touched: a batch does not depend on an estimate
    // having been made.
    model.compress();
    EXPECT_EQ(model.primaryTitle(), u"Compressing…"_qs);
    EXPECT_FALSE(model.primaryEnabled());
    // A batch that saves nothing still counts as finished, with an empty list of files, and is not
    // reported as a failure.
    ASSERT_TRUE(waitFor([&] { return reports.finished.has_value(); }));
    EXPECT_FALSE(model.isWorking());
    EXPECT_TRUE(reports.finished->saved.isEmpty());
    EXPECT_EQ(model.notice(), u"These 2 files are already as small as they get — nothing saved."_qs);
    // Several pictures: the button stays enabled whatever the estimate.
    EXPECT_TRUE(model.primaryEnabled());

    // A failure goes to the actions.
    QDir(dir.path()).remove(u"a.jpg"_qs);
    // A change of options also clears the notice of the last batch, which is checked before the
    // next one starts.
    options.mode = CompressOptions::Mode::targetSize;
    model.setOptions(options);
    EXPECT_FALSE(model.notice().has_value());
    // a.jpg is loaded but its file is gone, so this batch has to fail, and the message must name
    // the file.
    model.compress();
    ASSERT_TRUE(waitFor([&] { return !reports.failure.isEmpty(); }));
    EXPECT_TRUE(reports.failure.contains(u"“a.jpg”"_qs));
}

TEST(CropModel, SameForAllCarriesCropsRelativeToEachPicture)
{
    TempDir dir;
    Reports reports;
    // Pixel sizes are what matter; small stand-ins of 4000 × 3000 and 2000 × 1000.
    CropModel model(
        {blank(dir, u"a.png"_qs, 400, 300), blank(dir, u"b.png"_qs, 200, 100), blank(dir, u"c.png"_qs, 100, 100)},
        reports.actions());
    EXPECT_EQ(model.title(), u"Crop Images"_qs);
    EXPECT_EQ(model.primaryTitle(), u"Crop Images"_qs);
    // All three crops are still the whole picture, so there is nothing to apply and the title
    // carries no number.
    EXPECT_FALSE(model.primaryEnabled());
    // Carried over as fractions: x and y are a quarter and the sides a half of 400 × 300, which on
    // 200 × 100 gives (50, 25, 100, 50).
    model.setCrop(QRectF(100, 75, 200, 150));
    EXPECT_EQ(model.crops()[1], QRectF(50, 25, 100, 50));
    EXPECT_EQ(model.primaryTitle(), u"Crop 3 Images"_qs);

    // Switching off leaves the crops already carried over in place. From here on a change touches
    // only the current picture.
    model.setSameForAll(false);
    model.setIndex(2);
    // This is the whole of c.png, so it no longer counts as edited and two pictures remain.
    model.setCrop(QRectF(0, 0, 100, 100));
    EXPECT_EQ(model.editedCount(), 2);
    EXPECT_EQ(model.primaryTitle(), u"Crop 2 Images"_qs);
    model.setIndex(1);
    // With same-for-all off, reset() restores only b.png, and the crop of a.png is checked to be
    // untouched.
    model.reset();
    EXPECT_EQ(model.crops()[1], QRectF(0, 0, 200, 100));
    EXPECT_EQ(model.crops()[0], QRectF(100, 75, 200, 150));
    EXPECT_EQ(model.primaryTitle(), u"Crop 1 Image"_qs);

    // Back on: the current crop (the whole picture) goes to all.
    model.setSameForAll(true);
    EXPECT_EQ(model.editedCount(), 0);
    model.setIndex(0);
    // The largest centred square is worked out for each picture: 300 at x = 50 in the first and
    // 100 at x = 50 in the second. Copying fractions would have given the second (25, 0, 150,
    // 100), which is not square.
    model.setRatio(CropRatio::square);
    EXPECT_EQ(model.crop(), QRectF(50, 0, 300, 300));
    EXPECT_EQ(model.crops()[1], QRectF(50, 0, 100, 100));
    // Going back to free only lifts the limit on the shape and leaves the crop where it is.
    model.setRatio(CropRatio::free);
    EXPECT_EQ(model.crop(), QRectF(50, 0, 300, 300));

    // Thumbnails come in the background.
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(model.thumbnails().begin(), model.thumbnails().end(),
                           [](const QImage &t) { return !t.isNull(); });
    }));
    EXPECT_LE(std::max(model.thumbnails()[0].width(), model.thumbnails()[0].height()), 160);

    model.apply();
    ASSERT_TRUE(waitFor([&] { return reports.finished.has_value(); }));
    EXPECT_EQ(reports.finished->saved.size(), 3);
}

TEST(CropModel, TypedSizesAndDrags)
{
    TempDir dir;
    Reports reports;
    // 400 × 300 stands for 4000 × 3000 (the minimum stays 16).
    CropModel model({blank(dir, u"a.png"_qs, 400, 300)}, reports.actions());
    EXPECT_EQ(model.title(), u"Crop Image"_qs);
    EXPECT_EQ(model.primaryTitle(), u"Apply"_qs);
    EXPECT_TRUE(model.thumbnails().isEmpty());
    struct Case
    {
        CropRatio ratio;
        QRectF start;
        Qt::Orientation side;
        qint64 typed;
        QRectF expected;
    };
    const QRectF whole(0, 0, 400, 300);
    // Typed sizes are held between 16 and the picture's side: 5 and −3 become 16, and 10000
    // becomes 400. In the third row 200 + 300 would pass the right edge at 400, so the crop moves
    // left to x = 100.
    const Case cases[] = {
        {CropRatio::free, whole, Qt::Horizontal, 5, {0, 0, 16, 300}},
        {CropRatio::free, whole, Qt::Horizontal, 10000, {0, 0, 400, 300}},
        {CropRatio::free, {200, 0, 100, 300}, Qt::Horizontal, 300, {100, 0, 300, 300}},
        {CropRatio::free, whole, Qt::Vertical, -3, {0, 0, 400, 16}},
    };
    for (const Case &c : cases) {
        // The ratio goes first because setting it can reshape the crop, which would spoil the
        // row's starting rectangle.
        model.setRatio(c.ratio);
        model.setCrop(c.start);
        model.setSide(c.side, c.typed);
        EXPECT_EQ(model.crop(), c.expected) << c.typed;
    }
    model.setRatio(CropRatio::landscape);
    // The ratio ties the other side to the typed one: 160 × 9 / 16 = 90.
    model.setSide(Qt::Horizontal, 160);
    EXPECT_EQ(model.side(Qt::Horizontal), 160);
    EXPECT_EQ(model.side(Qt::Vertical), 90);

    // A drag works from where it began, whatever came between.
    model.setRatio(CropRatio::free);
    model.setCrop(QRectF(100, 100, 100, 100));
    // Offsets are measured from the start of the drag and do not add up: 10 and then 30 widen the
    // crop from 100 to 130, not to 140.
    model.drag(CropHandle::right, {10, 0});
    model.drag(CropHandle::right, {30, 0});
    EXPECT_EQ(model.crop(), QRectF(100, 100, 130, 100));
    // Ends the gesture, so that the next drag starts from the crop as it is now.
    model.endDrag();
    // Without a handle the whole crop moves and keeps its size. It stops at the right edge: 400 −
    // 130 = 270.
    model.drag(std::nullopt, {1000, 0});
    EXPECT_EQ(model.crop(), QRectF(270, 100, 130, 100));
    model.endDrag();

    // The smaller of the two fits decides: 392 / 4000 = 0.098 against 400 / 3000 ≈ 0.133. The next
    // line shows that a small picture is scaled up, to 392 / 100 = 3.92.
    EXPECT_NEAR(CropModel::scale({392, 400}, {4000, 3000}), 0.098, 1e-9);
    EXPECT_NEAR(CropModel::scale({392, 400}, {100, 50}), 3.92, 1e-9);
}

TEST(ResizeModel, FieldsSummaryAndBatch)
{
    TempDir dir;
    Reports reports;
    ResizeModel model({blank(dir, u"big.jpg"_qs, 400, 300), blank(dir, u"small.jpg"_qs, 160, 120),
                       blank(dir, u"mid.jpg"_qs, 300, 200)},
                      reports.actions());
    EXPECT_EQ(model.headerTitle(), u"3 images"_qs);
    EXPECT_EQ(model.headerSubtitle(), u"400 × 300 px (first)"_qs);
    EXPECT_EQ(model.summary(), u"400 × 300  →  200 × 150 px\nThe same rule applies to each image."_qs);

    ResizeRule rule = model.rule();
    rule.mode = ResizeRule::Mode::longEdge;
    // 400 and 300 are longer than 192 and shrink, while 160 is already below it and stays as it
    // is. The first picture becomes 192 × 144, as 300 × 192 / 400 = 144.
    rule.longEdge = 192;
    model.setRule(rule);
    EXPECT_EQ(model.changingCount(), 2);
    EXPECT_EQ(model.summary(), u"400 × 300  →  192 × 144 px\n2 of 3 will be resized · 1 already smaller"_qs);

    // Exact size with the lock: the height follows the first picture.
    rule.mode = ResizeRule::Mode::exact;
    model.setRule(rule);
    // The height follows the 4:3 of the first picture: 200 × 300 / 400 = 150.
    model.setWidthField(200);
    EXPECT_EQ(model.heightField(), 150);
    // Enlarging is off, so the height stops at the picture's own 300 instead of the 3000 that the
    // width would ask for.
    model.setWidthField(4000);
    EXPECT_EQ(model.heightField(), 300);
    // A side can never be 0, so the smallest value the field takes is 1.
    model.setWidthField(0);
    EXPECT_EQ(model.widthField(), 1);
    model.setWidthField(100);
    // Unlocking keeps the height last worked out, 100 × 3 / 4 = 75, and from then on the height
    // can be set by itself.
    model.setKeepsProportions(false);
    EXPECT_EQ(model.heightField(), 75);
    model.setHeightField(-4);
    EXPECT_EQ(model.rule().height, 1);

    // Enlarging: the slider's end and the label.
    rule = model.rule();
    rule.allowsEnlarging = true;
    model.setRule(rule);
    EXPECT_EQ(model.percentMaximum(), 400);
    EXPECT_EQ(model.rule().unchangedLabel(), u"already that size"_qs);

    model.reset();
    EXPECT_EQ(model.rule().mode, ResizeRule::Mode::percent);
    // The width goes back to that of the first picture, not to a fixed number.
    EXPECT_EQ(model.rule().width, 400);
    EXPECT_TRUE(model.keepsProportions());

    model.save();
    // Checked before any events are pumped, so a second press cannot start another batch while
    // this one runs.
    EXPECT_FALSE(model.primaryEnabled());
    ASSERT_TRUE(waitFor([&] { return reports.finished.has_value(); }));
    EXPECT_EQ(reports.finished->saved.size(), 3);
    // The rule after reset() is 50 percent, so the width of 160 is saved as 80.
    EXPECT_EQ(widthOf(dir.file(u"small Resized.jpg"_qs)), 80);
}

// Closing the window (the model goes with it) during a save: the picture tools
// let the save finish, and its outcome still reaches the window's actions.
TEST(ResizeModel, ASaveOutlivesItsWindow)
{
    // The rest of the test holds only under this setting. If it changes, the test stops here and
    // does not time out further down.
    ASSERT_EQ(FileTools::whenClosed(FileTool::resize), WhenClosed::finishes);
    TempDir dir;
    Reports reports;
    // Held by pointer so that it can be destroyed in the middle of the save.
    auto model = std::make_unique<ResizeModel>(
        QList<EditableImage>{blank(dir, u"a.jpg"_qs, 1600, 1200), blank(dir, u"b.jpg"_qs, 1600, 1200)},
        reports.actions());
    model->save();
    // This is the pointer's reset, which destroys the model, and not the model's own reset(),
    // which restores the rule.
    model.reset();
    // Waits for the background work to end. The outcome may still be queued for the event loop at
    // that point, so the wait below is needed as well.
    ASSERT_TRUE(GuiWork::waitForIdle(std::chrono::seconds(60)));
    ASSERT_TRUE(waitFor([&] { return reports.finished.has_value(); }));
    EXPECT_EQ(reports.finished->saved.size(), 2);
    for (const QString &path : reports.finished->saved)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}
