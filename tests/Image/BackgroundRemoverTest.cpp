// Background removal with the segmentation network: a subject kept on a
// transparent background at the source's size, "no subject" for a plain
// gradient, batches, output names, and a cancel that leaves nothing.

#include "Image/BackgroundRemover.h"

#include "support/ImageFixtures.h"
#include "support/Installed.h"
#include "support/MappedLibraries.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include <thread>

using namespace tovi;
using namespace tovi::test;

namespace {

// A wall running from grey 120 to grey 140 with nothing in front of it, for the cases that must
// find no subject.
QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient wall(0, 0, width, 0);
    wall.setColorAt(0, QColor(120, 120, 120));
    wall.setColorAt(1, QColor(140, 140, 140));
    painter.fillRect(image.rect(), wall);
    return image;
}

// Goes through a real file, so that the loaded image has a path from which output names can be
// made. It loads the path that write returned, not the one asked for.
EditableImage written(const TempDir &dir, const QString &name, const QImage &image, ImageType type)
{
    const QString path = EditableImage::write(ImagePixels::fromQImage(image), dir.file(name), type, 0.9, std::nullopt);
    return EditableImage::load(path);
}

// A missing model fails the test instead of skipping it. As a macro, the assertion returns from
// the test itself.
#define REQUIRE_MODEL() ASSERT_FALSE(BackgroundRemover::modelPath().isEmpty()) << test::segmentationModelMissing

} // namespace

// The first library check holds only in a process where no removal has run yet, since it expects
// OpenCV to be still unloaded.
TEST(BackgroundRemover, KeepsTheSubjectOnATransparentBackground)
{
    REQUIRE_MODEL();
    // OpenCV is opened by the first removal, not at start.
    EXPECT_FALSE(mapped("libopencv_dnn.so"));
    const QImage source = figure(1500, 1000);
    const QImage cutOut = BackgroundRemover::removeBackground(ImagePixels::fromQImage(source));
    EXPECT_TRUE(mapped("libopencv_dnn.so"));
    ASSERT_EQ(cutOut.size(), source.size());
    ASSERT_TRUE(cutOut.hasAlphaChannel());
    // Inside the body and the head: opaque, with the source's colours.
    for (const QPoint p : {QPoint(750, 550), QPoint(750, 130)}) {
        EXPECT_GT(qAlpha(cutOut.pixel(p)), 230) << p.x() << "," << p.y();
        // The mask drops the alpha byte, so only the colours are compared, and these must match
        // exactly.
        EXPECT_EQ(QColor(cutOut.pixel(p)).rgb() & 0xFFFFFF, QColor(source.pixel(p)).rgb() & 0xFFFFFF);
    }
    // The wall: transparent.
    for (const QPoint p : {QPoint(20, 20), QPoint(1480, 980), QPoint(200, 500), QPoint(1300, 500)})
        EXPECT_LT(qAlpha(cutOut.pixel(p)), 25) << p.x() << "," << p.y();
    // The edge follows the picture's own edge: the body's left side at mid
    // height is near x = 450.
    const int y = 550;
    // Stays -1 if no pixel in the row is opaque enough, which then fails the comparison with 450.
    int edge = -1;
    for (int x = 300; x < 600 && edge < 0; ++x) {
        // 128 is about half of 255, so the edge is taken at the middle of a soft transition. The
        // loop stops at the first such pixel from the left.
        if (qAlpha(cutOut.pixel(x, y)) >= 128)
            edge = x;
    }
    EXPECT_NEAR(edge, 450, 6);
}

TEST(BackgroundRemover, BatchSavesSubjectsAndCountsPicturesWithoutOne)
{
    REQUIRE_MODEL();
    TempDir dir;
    // The middle picture has no subject, which shows that the batch goes on after it. The
    // extensions differ in spelling and case because the output names depend on them.
    const QList<EditableImage> images{written(dir, u"Photo.jpeg"_qs, figure(600, 400), ImageType::jpeg),
                                      written(dir, u"wall.jpg"_qs, gradient(600, 400), ImageType::jpeg),
                                      written(dir, u"Logo.PNG"_qs, figure(300, 300), ImageType::png)};
    // A single removal throws when there is no subject, whereas run() below counts the same
    // picture as unchanged.
    try {
        BackgroundRemover::removeBackground(images.at(1).pixels);
        ADD_FAILURE() << "a plain gradient has a subject";
    } catch (const BackgroundRemovalError &error) {
        EXPECT_EQ(error, BackgroundRemovalError::noSubject());
        EXPECT_EQ(error.description(), u"No clear subject was found. Remove Background works best on photos of "
                                       u"people, animals or objects against a background."_qs);
    }
    const SaveOutcome outcome = BackgroundRemover::run(images);
    // Results keep the order of the input. Photo.jpeg becomes a .png, while Logo.PNG keeps its
    // upper-case extension.
    EXPECT_EQ(outcome.saved,
              (QStringList{dir.file(u"Photo No Background.png"_qs), dir.file(u"Logo No Background.PNG"_qs)}));
    EXPECT_EQ(outcome.unchanged, 1);
    EXPECT_EQ(outcome.title(), u"2 saved · 1 without a subject"_qs);
    for (const QString &path : outcome.saved) {
        EXPECT_EQ(vipsField(path, u"vips-loader"_qs), u"pngload"_qs);
        // Four bands are the three colours and alpha.
        EXPECT_EQ(vipsField(path, u"bands"_qs), u"4"_qs);
    }
    EXPECT_EQ(vipsField(outcome.saved.at(0), u"width"_qs), u"600"_qs);

    // Its own output keeps one suffix and is numbered.
    const QString again = BackgroundRemover::save(BackgroundRemover::removeBackground(images.at(2).pixels),
                                                  EditableImage::load(outcome.saved.at(1)));
    // The source is already called “Logo No Background.PNG”, so the suffix is not added again, and
    // as that name is taken the new file gets a 2.
    EXPECT_EQ(QFileInfo(again).fileName(), u"Logo No Background 2.PNG"_qs);
}

TEST(BackgroundRemover, ACancelDuringTheNetworkLeavesNothing)
{
    REQUIRE_MODEL();
    TempDir dir;
    const EditableImage image = written(dir, u"a.jpg"_qs, figure(800, 600), ImageType::jpeg);
    // Listed after the source picture was written, so any difference at the end comes from the
    // cancelled run.
    const QStringList before = dir.entries();
    std::stop_source stop;
    // A plain bool is enough: the worker writes it and this thread reads it only after join().
    bool cancelled = false;
    std::thread worker([&] {
        // Caught inside the worker, because an exception that leaves a thread's function ends the
        // whole program.
        try {
            BackgroundRemover::run({image}, stop.get_token());
        } catch (const Cancelled &) {
            cancelled = true;
        }
    });
    // Gives the removal time to get under way. The run has to last longer than this, or it would
    // finish without throwing Cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
    worker.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(dir.entries(), before);
}
