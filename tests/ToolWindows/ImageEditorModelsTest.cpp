// The models of the Metadata and Remove Background windows: explanation and
// count texts, the primary button, Copy All, the removal's report, and the
// background window's states for one and for several pictures.

#include "Image/BackgroundRemover.h"
#include "ToolWindows/Image/MetadataEditorModel.h"
#include "ToolWindows/Image/RemoveBackgroundEditorModel.h"

#include "support/ImageFixtures.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPainter>

#include <atomic>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Builds the two models directly on small pictures in a temporary folder, with no window, and
// checks what they expose before and after their background work. Results arrive through the Qt
// event loop, so the tests pump events with waitFor until a condition holds and only then read
// texts and counts. The metadata tests tag real files with exiftool, while the background test
// hands its models a remover of its own. waitFor returns the condition's final value, so
// ASSERT_TRUE around it ends a test at the timeout before later lines read results that never
// came.
template <typename Condition> bool waitFor(Condition condition, int milliseconds = 120000)
{
    QDeadlineTimer deadline(milliseconds);
    // The condition is tested before any events run, so one that already holds returns at once
    // without delivering anything that is still queued.
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that came true in the last round of events
    // counts even if the time has run out.
    return condition();
}

// A small picture, tagged with a camera and a place when `identifying`
// (and a place only when `located`).
EditableImage picture(const TempDir &dir, const QString &name, bool identifying, bool located = true)
{
    const QString path = halves(dir, name, 16, 12);
    if (identifying) {
        // `located` matters only in here: with `identifying` false no place is written, although
        // `located` defaults to true.
        QStringList tags{u"-Make=Canon"_qs};
        // A latitude alone is enough for the model to see a place: no longitude is written, and
        // hasLocation is still expected to be true.
        if (located)
            tags << u"-GPSLatitude=10"_qs << u"-GPSLatitudeRef=N"_qs;
        // The tags go into the file before it is loaded below, so the EditableImage is made from
        // the tagged file.
        exiftool(tags + QStringList{path});
    }
    return EditableImage::load(path);
}

// Keeps what a model reports through its actions. While `outcome` and `failure` are both empty
// nothing has been reported, which is what the removal test waits on. The callbacks hold this
// object's address, so it must stay in place while a removal can still report.
struct Reported
{
    std::optional<SaveOutcome> outcome;
    QString failure;
    EditorActions actions()
    {
        // Filled by position: the second callback receives the outcome and the third the error,
        // while the first and fourth do nothing. A change in the order of EditorActions' members
        // would have to be followed here.
        return {[] {}, [this](const SaveOutcome &o) { outcome = o; },
                [this](const Error &e) { failure = e.description(); }, [] {}};
    }
};

} // namespace

// Runs one model per row and checks the button before the pictures have been read, then the count,
// the wording and the button afterwards.
TEST(MetadataEditorModel, ExplainsWhatRemoveWillDo)
{
    struct Case
    {
        int images;
        int identifying;
        QString explanation;
        bool enabled;
    };
    // The wording has three forms: nothing to remove, every picture has something, and a mix. The
    // mixed form also picks its verb from the number left over: 2 − 1 = 1 gives "is", 5 − 2 = 3
    // gives "are".
    const Case cases[] = {
        {1, 0, u"No camera, date, location or other details to remove."_qs, false},
        {3, 0, u"None of these have camera, date, location or other details to remove."_qs, false},
        {3, 3, u"Saves a copy without camera, date, location and other details."_qs, true},
        {1, 1, u"Saves a copy without camera, date, location and other details."_qs, true},
        {2, 1, u"Saves clean copies of 1 of 2; 1 is already clean."_qs, true},
        {5, 2, u"Saves clean copies of 2 of 5; 3 are already clean."_qs, true},
    };
    TempDir dir;
    // Two files serve all the rows. The same picture may stand in a list several times, because
    // the model counts entries and not distinct files.
    const EditableImage identifying = picture(dir, u"camera.jpg"_qs, true);
    const EditableImage clean = picture(dir, u"clean.jpg"_qs, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.explanation.toStdString());
        QList<EditableImage> images;
        // The tagged entries come first: for {5, 2}, entries 0 and 1 are the tagged picture and 2
        // to 4 the clean one.
        for (int i = 0; i < c.images; ++i)
            images << (i < c.identifying ? identifying : clean);
        MetadataEditorModel model(images);
        // Asked before any events are pumped: the button has to be off until the pictures have
        // been read, also in the rows that end with it on.
        EXPECT_FALSE(model.isPrimaryEnabled());
        ASSERT_TRUE(waitFor([&] { return model.isReady(); }));
        EXPECT_EQ(model.identifiableCount(), c.identifying);
        EXPECT_EQ(model.explanation(), c.explanation);
        EXPECT_EQ(model.isPrimaryEnabled(), c.enabled);
        EXPECT_EQ(model.primaryTitle(), u"Remove Metadata"_qs);
    }
}

TEST(MetadataEditorModel, CountsPicturesWithALocation)
{
    TempDir dir;
    // a.jpg has a camera but no place, b.jpg has neither, and c.jpg and d.jpg have both. This
    // separates counting places from counting identifying pictures.
    const QList<EditableImage> base{picture(dir, u"a.jpg"_qs, true, false), picture(dir, u"b.jpg"_qs, false),
                                    picture(dir, u"c.jpg"_qs, true, true), picture(dir, u"d.jpg"_qs, true, true)};
    // Each list has four entries, so only the second half of the line varies. base[0] has
    // identifying tags yet must not be counted, as it has no place.
    const std::pair<QList<EditableImage>, QString> cases[] = {
        {{base[0], base[1], base[0], base[1]}, u"4 images · none have location data"_qs},
        {{base[0], base[1], base[2], base[1]}, u"4 images · 1 has location data"_qs},
        {{base[0], base[2], base[3], base[1]}, u"4 images · 2 have location data"_qs},
    };
    for (const auto &[images, line] : cases) {
        MetadataEditorModel model(images);
        ASSERT_TRUE(waitFor([&] { return model.isReady(); }));
        EXPECT_EQ(model.countLine(), line);
    }
    MetadataEditorModel one({base[2]});
    ASSERT_TRUE(waitFor([&] { return one.isReady(); }));
    EXPECT_TRUE(one.hasLocation(0));
    EXPECT_TRUE(one.hasCameraInfo(0));
    EXPECT_EQ(one.dimensions(0), u"16 × 12"_qs);
}

TEST(MetadataEditorModel, CopyAllPutsTheTextOnTheClipboardOnce)
{
    TempDir dir;
    MetadataEditorModel model({picture(dir, u"p.jpg"_qs, true)});
    ASSERT_TRUE(waitFor([&] { return model.isReady(); }));
    EXPECT_FALSE(model.didCopy());
    model.copyAll();
    EXPECT_TRUE(model.didCopy());
    const QString text = QGuiApplication::clipboard()->text();
    // Only the beginning is compared: the file name, an empty line, then the first group with its
    // entry indented by two spaces. Whatever other details follow are left open.
    EXPECT_TRUE(text.startsWith(u"p.jpg\n\nCamera\n  Make: Canon"_qs)) << text.toStdString();
}

TEST(MetadataEditorModel, RemoveReportsTheOutcomeWithTheSwitchAsItWasAtThePress)
{
    TempDir dir;
    MetadataEditorModel model({picture(dir, u"a.jpg"_qs, true), picture(dir, u"b.jpg"_qs, false)});
    ASSERT_TRUE(waitFor([&] { return model.isReady(); }));
    Reported reported;
    // Switched off before the press and on again while the removal is under way. The removal has
    // to go by the value it had when removeMetadata was called.
    model.setKeepsOrientationAndProfile(false);
    model.removeMetadata(reported.actions());
    // No events have been pumped since the call, so the working state, the title and the disabled
    // button must be set within removeMetadata itself.
    EXPECT_TRUE(model.isWorking());
    EXPECT_EQ(model.primaryTitle(), u"Removing…"_qs);
    EXPECT_FALSE(model.isPrimaryEnabled());
    model.setKeepsOrientationAndProfile(true);
    // Waits for either result, so a failure ends the wait at once and its text is printed by the
    // assertion below instead of a bare timeout.
    ASSERT_TRUE(waitFor([&] { return reported.outcome.has_value() || !reported.failure.isEmpty(); }));
    EXPECT_FALSE(model.isWorking());
    ASSERT_TRUE(reported.outcome.has_value()) << reported.failure.toStdString();
    // Only the tagged picture gets a copy. b.jpg has nothing to remove, so no file is written for
    // it and it appears only in the title's second number.
    EXPECT_EQ(reported.outcome->saved, QStringList{dir.file(u"a Clean.jpg"_qs)});
    EXPECT_EQ(reported.outcome->title(), u"1 cleaned · 1 already clean"_qs);
    // The copy was made with the switch as it was at the press.
    EXPECT_EQ(exifValue(dir.file(u"a Clean.jpg"_qs), u"Make"_qs), QString());
}

TEST(RemoveBackgroundEditorModel, ButtonCountsFilesNotKnownToLackASubject)
{
    TempDir dir;
    // Writes a grey PNG, with a red block if `subject`, and loads it back, so the models work on
    // pictures that have a file.
    const auto written = [&](const QString &name, bool subject) {
        QImage image(300, 200, QImage::Format_RGB888);
        image.fill(QColor(128, 128, 128));
        // The painter is a temporary that ends with its statement, so painting is finished before
        // the image is read. The block starts at (100, 50), which leaves pixel (0, 0) grey for the
        // remover to compare with.
        if (subject)
            QPainter(&image).fillRect(100, 50, 100, 120, QColor(200, 60, 40));
        return EditableImage::load(
            EditableImage::write(ImagePixels::fromQImage(image), dir.file(name), ImageType::png, 1, std::nullopt));
    };
    const EditableImage plain = written(u"wall.png"_qs, false);
    const EditableImage portrait = written(u"portrait.png"_qs, true);
    // Atomic so that the count holds on whatever thread a model calls the remover. It is declared
    // before the models because the remover refers to it.
    std::atomic<int> removals = 0;
    // Stands in for the network (whose cut-outs BackgroundRemoverTest checks):
    // a picture of one colour has no subject, any other is its own cut-out.
    const RemoveBackgroundEditorModel::Remover remover = [&removals](const ImagePixels &pixels, const CancelToken &) {
        // Counted before either way out, so a picture that ends in the exception is included in
        // the total at the end.
        ++removals;
        const QImage image = pixels.toQImage().convertToFormat(QImage::Format_ARGB32);
        // Looks for the first pixel that differs from the top left one. In portrait.png that is
        // (100, 50); in wall.png the loops run to the end and the exception follows.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != image.pixel(0, 0))
                    return image;
            }
        }
        // The exception is how a remover says there is no subject. The model turns it into a
        // `false` in subjects() and the message checked below.
        throw BackgroundRemovalError::noSubject();
    };

    // One picture without a subject: the failure text, "Save" off.
    {
        RemoveBackgroundEditorModel model({plain}, remover);
        EXPECT_EQ(model.primaryTitle(), u"Save"_qs);
        EXPECT_FALSE(model.isPrimaryEnabled());
        EXPECT_EQ(model.caption(), u" "_qs);
        // Waits on the message and not on the result, which stays null for a picture without a
        // subject.
        ASSERT_TRUE(waitFor([&] { return !model.errorMessage().isEmpty(); }));
        EXPECT_EQ(model.errorMessage(), u"No clear subject was found. Remove Background works best on photos of "
                                        u"people, animals or objects against a background."_qs);
        EXPECT_FALSE(model.isPrimaryEnabled());
        EXPECT_TRUE(model.result().isNull());
        // An entry has three states: empty until the file is examined, then true or false for
        // whether a subject was found.
        EXPECT_EQ(model.subjects(), (QList<std::optional<bool>>{false}));
        EXPECT_TRUE(model.thumbnails().isEmpty());
    }
    // One with a subject: its cut-out, "Save" on and the caption.
    {
        RemoveBackgroundEditorModel model({portrait}, remover);
        EXPECT_FALSE(model.isPrimaryEnabled());
        ASSERT_TRUE(waitFor([&] { return !model.result().isNull(); }));
        EXPECT_EQ(model.result().size(), QSize(300, 200));
        EXPECT_TRUE(model.errorMessage().isEmpty());
        EXPECT_TRUE(model.isPrimaryEnabled());
        EXPECT_EQ(model.caption(), u"Saved as a PNG with a transparent background."_qs);
        EXPECT_EQ(model.primaryTitle(), u"Save"_qs);
    }
    // Three: every file counts until it is known to have none.
    {
        RemoveBackgroundEditorModel model({plain, plain, plain}, remover);
        EXPECT_EQ(model.primaryTitle(), u"Save 3 Images"_qs);
        // Unlike with one picture, the button is on before anything has been examined, since files
        // not yet known still count.
        EXPECT_TRUE(model.isPrimaryEnabled());
        EXPECT_EQ(model.edited(), (QList<bool>{true, true, true}));
        EXPECT_EQ(model.thumbnails().size(), 3);
        // Only the file being shown is examined, so one answer takes the count from 3 to 2 while
        // the other two stay unknown.
        ASSERT_TRUE(waitFor([&] { return model.subjects().at(0).has_value(); }));
        EXPECT_EQ(model.primaryTitle(), u"Save 2 Images"_qs);
        // Moving on: the preview clears and the "Original" choice stays.
        model.setShowsOriginal(true);
        model.setIndex(1);
        // Read straight after setIndex with no events in between, so the old preview must be
        // cleared by that call and not when the next answer arrives.
        EXPECT_TRUE(model.result().isNull());
        EXPECT_TRUE(model.errorMessage().isEmpty());
        EXPECT_TRUE(model.showsOriginal());
        ASSERT_TRUE(waitFor([&] { return model.subjects().at(1).has_value(); }));
        model.setIndex(2);
        ASSERT_TRUE(waitFor([&] { return model.subjects().at(2).has_value(); }));
        // With no file left to save the title drops its number and the button goes off.
        EXPECT_EQ(model.primaryTitle(), u"Save Images"_qs);
        EXPECT_FALSE(model.isPrimaryEnabled());
    }
    // A subject among them keeps its file counted.
    {
        RemoveBackgroundEditorModel model({plain, portrait}, remover);
        ASSERT_TRUE(waitFor([&] { return model.subjects().at(0).has_value(); }));
        // The second file is examined only once it is shown, so the test has to move to it before
        // waiting for its answer.
        model.setIndex(1);
        ASSERT_TRUE(waitFor([&] { return model.subjects().at(1).has_value(); }));
        EXPECT_EQ(model.subjects(), (QList<std::optional<bool>>{false, true}));
        EXPECT_EQ(model.primaryTitle(), u"Save 1 Image"_qs);
        EXPECT_TRUE(model.isPrimaryEnabled());
    }
    // Each file shown was examined once, by the stand-in.
    EXPECT_EQ(removals.load(), 1 + 1 + 3 + 2);
}
