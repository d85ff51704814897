/*
 * Drives the tour's logic without any widgets: progress through the steps, the instruction text,
 * the practice folder and the model that watches it. The progress tests build events by hand, pass
 * them to record() and compare the set in memory with what reached Defaults. The folder and model
 * tests work on real files in a temporary directory, and the model's results arrive while events
 * run, so they are awaited with waitFor. Each test builds its own directory and shares no state
 * with the others.
 */
#include "Tour/TourModel.h"
#include "Foundation/Defaults.h"
#include "Foundation/FileTool.h"
#include "Foundation/Preferences.h"
#include "Image/EditableImage.h"
#include "Tour/PracticeFiles.h"
#include "Tour/TourInstructions.h"
#include "Tour/TourProgress.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <utime.h>

using namespace tovi;
using test::TempDir;

namespace {

// The event says the convert wheel whatever command it carries. Crop events built here still
// complete the tools step below, so the command decides and not the wheel kind.
TourEvent command(WheelCommand command, const QStringList &paths)
{
    return TourEvent{TourEvent::Kind::commandRun, WheelKind::convert, command, paths, false};
}

TourEvent opened(WheelKind kind)
{
    return TourEvent{TourEvent::Kind::wheelOpened, kind, {}, {}, false};
}

// The order of the fields matters: dir is built first because the others put their files in it,
// and it is destroyed last.
struct Fixture
{
    TempDir dir;
    Defaults defaults{QString(), dir.file(QStringLiteral("config"))};
    QString picture = dir.write(QStringLiteral("a.png"), QByteArray::fromHex("89504e470d0a1a0a"));
    QString pdf = dir.write(QStringLiteral("b.pdf"), "%PDF-1.4\n");
};

// The condition is tested before events run and once more after the deadline, so a change made in
// the last pass still counts. It is called repeatedly and must have no side effects.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(15000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace

TEST(TourProgress, PracticeStepsAreDoneOnlyByTheirWheelOnAPictureWhileTheTourIsOpen)
{
    Fixture f;
    TourProgress progress(f.defaults);
    const WheelCommand png = WheelCommand::convert(OutputFormat::png);
    const WheelCommand crop = WheelCommand::tool(FileTool::crop);

    progress.show(TourStep::convert);
    progress.record(command(png, {f.picture}));
    EXPECT_TRUE(progress.completed().isEmpty()) << "ignored while the window is closed";

    progress.setActive(true);
    // Opening the tools wheel while the convert step is shown does not put that step under way.
    progress.record(opened(WheelKind::tools));
    EXPECT_FALSE(progress.isUnderWay());
    progress.record(opened(WheelKind::convert));
    EXPECT_TRUE(progress.isUnderWay());
    // Two near misses: the wrong command on a picture, then the right command on a PDF alone.
    progress.record(command(crop, {f.picture}));
    progress.record(command(png, {f.pdf}));
    EXPECT_TRUE(progress.completed().isEmpty());
    // One picture among the dropped files is enough.
    progress.record(command(png, {f.pdf, f.picture}));
    EXPECT_EQ(progress.completed(), QSet<TourStep>{TourStep::convert});
    EXPECT_FALSE(progress.isUnderWay());
    EXPECT_EQ(progress.celebration(), 1);
    progress.record(command(png, {f.picture}));
    EXPECT_EQ(progress.celebration(), 1) << "a step is celebrated once";

    progress.show(TourStep::tools);
    progress.record(opened(WheelKind::tools));
    EXPECT_TRUE(progress.isUnderWay());
    progress.show(TourStep::tools);
    EXPECT_FALSE(progress.isUnderWay()) << "showing a step ends under way";
    // Under way was just reset, yet the crop still completes the step: completion does not depend
    // on having seen the wheel open.
    progress.record(command(crop, {f.picture}));
    EXPECT_EQ(progress.practiceDoneCount(), 2);
    EXPECT_EQ(f.defaults.stringList(QStringLiteral("TourCompletedSteps")),
              QStringList({QStringLiteral("convert"), QStringLiteral("tools")}));

    // A second object on the same Defaults reads back the completed steps but not the step on
    // show, which is welcome again.
    TourProgress later(f.defaults);
    EXPECT_EQ(later.practiceDoneCount(), 2);
    EXPECT_EQ(later.current(), TourStep::welcome);
    later.startOver();
    EXPECT_TRUE(later.completed().isEmpty());
    // Starting over removes the key instead of storing an empty list.
    EXPECT_FALSE(f.defaults.contains(QStringLiteral("TourCompletedSteps")));
}

TEST(TourProgress, StoredNamesThatAreNoStepAreSkipped)
{
    Fixture f;
    f.defaults.setStringList(QStringLiteral("TourCompletedSteps"),
                             {QStringLiteral("tools"), QStringLiteral("nonsense"), QStringLiteral("finish")});
    TourProgress progress(f.defaults);
    EXPECT_EQ(progress.completed(), (QSet<TourStep>{TourStep::tools, TourStep::finish}));
    // Two known steps were stored, but finish is no practice step, so only tools is counted.
    EXPECT_EQ(progress.practiceDoneCount(), 1);
}

TEST(TourInstructions, KeycapsFollowTheChordInAFixedOrder)
{
    struct Case
    {
        // Each modifier is one bit: 0xA0000 is 0x80000 + 0x20000, which gives Alt and then Shift.
        // A chord without a known bit, such as 0x1, gives no keycap.
        std::uint32_t chord;
        QStringList keys;
    } cases[] = {
        {0x20000, {"Shift"}},
        {0xA0000, {"Alt", "Shift"}},
        {0x60000, {"Ctrl", "Shift"}},
        {0x100000, {"Super"}},
        {0x1, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TourInstructions::keys(c.chord), c.keys) << c.chord;

    Fixture f;
    Preferences preferences(f.defaults);
    // Only the tools chord is changed, so the convert step below must still show its default,
    // Shift.
    preferences.setTrigger(0x100000, WheelKind::tools);
    const QList<TourInstruction> tools = TourInstructions::steps(preferences, TourStep::tools);
    ASSERT_EQ(tools.size(), 3);
    EXPECT_TRUE(tools[0].keys.isEmpty());
    EXPECT_EQ(tools[1].keys, QStringList{"Super"});
    EXPECT_EQ(tools[2].text, QStringLiteral("Drop on **Crop**."));
    EXPECT_EQ(TourInstructions::steps(preferences, TourStep::convert)[1].keys, QStringList{"Shift"});
    EXPECT_TRUE(TourInstructions::steps(preferences, TourStep::finish).isEmpty());
    EXPECT_FALSE(TourInstructions::tip(TourStep::welcome));
}

TEST(PracticeFiles, ThePhotoIsMadeOnceAndResultsComeNewestFirst)
{
    TempDir dir;
    const QString folder = dir.file(QStringLiteral(".toviconvert/Practice"));
    PracticeFiles::prepare(folder);
    const QString photo = folder + u'/' + PracticeFiles::photoName();
    const EditableImage image = EditableImage::load(photo);
    EXPECT_EQ(image.pixels.width(), 1600);
    EXPECT_EQ(image.pixels.height(), 1066);
    const QImage drawn = image.pixels.toQImage();
    // A warm sky at the horizon, dark mountains, a cool lake at the bottom.
    EXPECT_GT(QColor(drawn.pixel(1590, 380)).red(), 200);
    EXPECT_LT(qGray(drawn.pixel(800, 560)), 70);
    EXPECT_LT(QColor(drawn.pixel(40, 1060)).red(), 90);

    // An existing photo, whatever it holds, stays as it is.
    QFile(photo).resize(10);
    // A photo made again would be larger than the 10 bytes left here, so the size shows that
    // prepare() kept the file.
    PracticeFiles::prepare(folder);
    EXPECT_EQ(QFile(photo).size(), 10);

    QFile(folder + u"/.hidden").open(QIODevice::WriteOnly);
    QFile(folder + u"/old.png").open(QIODevice::WriteOnly);
    QFile(folder + u"/new.png").open(QIODevice::WriteOnly);
    QDir(folder).mkdir(QStringLiteral("sub"));
    // Both times are set far back, so new.png is clearly newer than old.png and sub without
    // waiting between writes.
    utimbuf old{1'000'000, 1'000'000};
    utime(QFile::encodeName(folder + u"/old.png").constData(), &old);
    utime(QFile::encodeName(folder + u"/sub").constData(), &old);
    const QStringList results = PracticeFiles::results(folder);
    // The folder holds five entries by now: the photo, .hidden, old.png, new.png and sub. Three
    // are expected back.
    ASSERT_EQ(results.size(), 3);
    EXPECT_TRUE(results[0].endsWith(u"/new.png"));
    EXPECT_TRUE(PracticeFiles::results(dir.file(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(PracticeFiles::remove(dir.file(QStringLiteral("missing"))));
    EXPECT_TRUE(PracticeFiles::photoImage(0, 10).isNull());
}

TEST(TourModel, MakesThePhotoAndFollowsTheFolder)
{
    TempDir dir;
    TourModel model(dir.file(QStringLiteral("Practice")));
    model.start();
    // A second start must do no harm.
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.isReady(); }));
    EXPECT_FALSE(model.failure());
    // Ready does not mean that the thumbnail exists yet; it is null until it has been made, so it
    // gets a wait of its own.
    ASSERT_TRUE(waitFor([&] { return !model.thumbnail(model.photoPath()).isNull(); }));
    EXPECT_EQ(model.thumbnail(model.photoPath()).width(), 192);

    // Nothing tells the model about the copy; it has to notice the new file in its folder.
    QFile::copy(model.photoPath(), dir.file(QStringLiteral("Practice/Mountain Lake.png")));
    ASSERT_TRUE(waitFor([&] { return model.results().size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return !model.thumbnail(model.results()[0]).isNull(); }));
    model.stop();
    EXPECT_FALSE(model.isWatching());
}

TEST(TourModel, APhotoThatCannotBeWrittenIsAFailure)
{
    TempDir dir;
    // A regular file stands where a parent folder is needed, so the practice folder cannot be
    // created whatever the permissions are.
    const QString blocker = dir.write(QStringLiteral("file"), "x");
    TourModel model(blocker + u"/Practice");
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.failure().has_value(); }));
    EXPECT_TRUE(model.failure()->startsWith(u"The practice photo couldn’t be made: "));
    EXPECT_FALSE(model.isReady());
}
