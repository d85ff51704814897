// The tour's pages and footer, and renders of every page and state under
// $TOVI_BUILD_DIR/renders/ (the tour is always dark).
#include "Foundation/Defaults.h"
#include "Foundation/FileTool.h"
#include "Foundation/KeyCombo.h"
#include "Foundation/Preferences.h"
#include "Tour/TourModel.h"
#include "Tour/TourProgress.h"
#include "Tour/TourWindow.h"
#include "ToviKit/ToviAppearance.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviPill.h"
#include "ToviKit/ToviSpinner.h"
#include "ToviKit/ToviTheme.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

// Runs events for the whole time, even when nothing is left to do. It serves where a change has no
// condition to wait for; waitFor returns as soon as its condition holds.
void settle(int ms = 60)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// For work that finishes at an unknown time, such as making the photo. It gives up after 15
// seconds and returns the condition's last value, so callers assert on it.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(15000);
    while (!condition() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

void render(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("TOVI_BUILD_DIR") + "/renders";
    QDir().mkpath(dir);
    for (qreal dpr : {1.0, 2.0}) {
        // Lets pending updates run before each picture is taken, so both ratios show the same
        // finished state.
        settle();
        // The image has size × ratio pixels, and the ratio set on it keeps the painting in widget
        // coordinates. At 2 the same layout is drawn with twice the detail instead of filling a
        // quarter of the image.
        QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::black);
        w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
        EXPECT_TRUE(img.save(QStringLiteral("%1/tour-%2-dark@%3x.png").arg(dir, name).arg(int(dpr))));
    }
}

// A complete tour on a temporary folder. The fields are built from top to bottom and destroyed in
// reverse, so the view goes before the model, progress and preferences it was given. The model is
// not started here, so a test sees the page without a photo until it calls start().
struct Tour
{
    // Renders show the repeating motions at rest.
    Tour()
    {
        view.clock = [] { return 0.0; };
    }
    TempDir dir;
    Defaults defaults{QString(), dir.file(QStringLiteral("config"))};
    Preferences preferences{defaults};
    TourProgress progress{defaults};
    TourModel model{dir.file(QStringLiteral("Practice"))};
    bool closed = false;
    TourView view{model, progress, preferences, [this] { closed = true; }};
};

} // namespace

TEST(TourView, TheFooterFollowsTheStep)
{
    Tour t;
    EXPECT_EQ(t.view.footerTitles(), QStringList({"Skip", "Get Started"}));
    t.progress.show(TourStep::convert);
    // Each change of step is followed by settle(), so the titles are read after queued updates
    // have run.
    settle();
    EXPECT_EQ(t.view.footerTitles(), QStringList({"Skip", "Back", "Skip This Step"}));
    // The step is completed directly, without an event and with the tour inactive: the footer
    // depends on completion alone.
    t.progress.complete(TourStep::convert);
    settle();
    EXPECT_EQ(t.view.footerTitles(), QStringList({"Skip", "Back", "Continue"}));
    t.progress.show(TourStep::finish);
    settle();
    EXPECT_EQ(t.view.footerTitles(), QStringList({"Done"}));
    EXPECT_EQ(
        TourView::finishSummary(1, 2),
        "You’ve tried 1 of 2. Whenever you want to see this again: Settings → General → Show Introduction Again.");
    // The last argument selects the text for a wheel that is already open.
    EXPECT_EQ(TourView::bannerMessage(TourStep::tools, false, true), "The wheel is open. Now drop on **Crop**.");
}

TEST(TourView, SecondaryPillTakesClicksOnlyInItsCapsule)
{
    int clicks = 0;
    SecondaryPill pill(QStringLiteral("Back"), [&] { ++clicks; });
    // The point lies within the widget's rectangle but outside the rounded end of the capsule.
    EXPECT_FALSE(pill.hits(QPointF(1, 1)));
    EXPECT_TRUE(pill.hits(QPointF(80, 19)));
    QMouseEvent corner(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    // sendEvent delivers at once, so clicks can be read without running the event loop. Only a
    // release is sent, with no press before it, so the release is what counts as the click.
    QApplication::sendEvent(&pill, &corner);
    QMouseEvent middle(QEvent::MouseButtonRelease, QPointF(80, 19), QPointF(80, 19), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&pill, &middle);
    // One click from two releases: the one in the corner was ignored.
    EXPECT_EQ(clicks, 1);
}

// Walks one tour through its pages in order, and each picture builds on the state left by the one
// before. Moving a step changes what later pictures show, such as how many results are listed.
TEST(TourView, RendersEveryPageAndState)
{
    Tour t;
    // Taken before the model starts, while there is no photo yet.
    render(&t.view, QStringLiteral("welcome-making"));
    t.model.start();
    ASSERT_TRUE(waitFor([&] { return t.model.isReady() && !t.model.thumbnail(t.model.photoPath()).isNull(); }));
    render(&t.view, QStringLiteral("welcome-ready"));

    // Events are ignored while the tour is inactive, so this must come before the first record().
    t.progress.setActive(true);
    t.progress.show(TourStep::convert);
    render(&t.view, QStringLiteral("convert-waiting"));
    t.progress.record(TourEvent{TourEvent::Kind::wheelOpened, WheelKind::convert, {}, {}, false});
    render(&t.view, QStringLiteral("convert-underway"));
    // The event below only informs the progress and writes no file. The copy plays the part of the
    // conversion's result, which the model then finds in the folder.
    QFile::copy(t.model.photoPath(), t.dir.file(QStringLiteral("Practice/Mountain Lake.png")));
    t.progress.record(TourEvent{TourEvent::Kind::commandRun,
                                WheelKind::convert,
                                WheelCommand::convert(OutputFormat::png),
                                {t.model.photoPath()},
                                false});
    ASSERT_TRUE(waitFor([&] { return t.model.results().size() == 1; }));
    // Reads the results afresh on each call, so it serves for one result and later for two. It is
    // also true for an empty list, which is why the number of results is awaited first.
    const auto thumbnailsShown = [&] {
        for (const QString &path : t.model.results()) {
            if (t.model.thumbnail(path).isNull())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitFor(thumbnailsShown));
    render(&t.view, QStringLiteral("convert-done"));
    t.progress.show(TourStep::tools);
    render(&t.view, QStringLiteral("tools-waiting"));
    t.progress.record(TourEvent{TourEvent::Kind::wheelOpened, WheelKind::tools, {}, {}, false});
    render(&t.view, QStringLiteral("tools-underway"));
    QFile::copy(t.model.photoPath(), t.dir.file(QStringLiteral("Practice/Mountain Lake Cropped.jpg")));
    t.progress.record(TourEvent{TourEvent::Kind::commandRun,
                                WheelKind::tools,
                                WheelCommand::tool(FileTool::crop),
                                {t.model.photoPath()},
                                false});
    ASSERT_TRUE(waitFor([&] { return t.model.results().size() == 2; }));
    ASSERT_TRUE(waitFor(thumbnailsShown));
    render(&t.view, QStringLiteral("tools-done"));
    t.progress.show(TourStep::finish);
    render(&t.view, QStringLiteral("finish"));

    // Keycaps follow the chords as the user set them.
    t.preferences.setTrigger(std::uint32_t(TriggerKeys::controlBit | TriggerKeys::optionBit), WheelKind::convert);
    t.progress.show(TourStep::convert);
    render(&t.view, QStringLiteral("convert-custom-chord"));
    t.progress.setActive(false);
    t.progress.show(TourStep::welcome);
    render(&t.view, QStringLiteral("welcome-custom-chord"));

    // Lends its folder, progress and preferences only. The failure needs a model on a path that
    // cannot exist, and so a view of its own.
    Tour failed;
    const QString blocker = failed.dir.write(QStringLiteral("file"), "x");
    TourModel broken(blocker + u"/Practice");
    TourView view(broken, failed.progress, failed.preferences, [] {});
    // Tour's constructor stops the clock of its own view only, so this one is stopped by hand.
    view.clock = [] { return 0.0; };
    broken.start();
    ASSERT_TRUE(waitFor([&] { return broken.failure().has_value(); }));
    render(&view, QStringLiteral("welcome-failed"));
}

namespace {

// The widget alone on a clear image, at 1×.
QImage grab(QWidget *w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    // Starting from a clear image, and without the window background, leaves alpha only where the
    // widget painted. ink() relies on that.
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// The painted area: the rows and columns with any pixel drawn, and the most opaque alpha.
struct Ink
{
    // Null until a pixel is found; uniting a null rectangle with a pixel gives just that pixel. A
    // widget that paints nothing therefore leaves the box empty.
    QRect box;
    int alpha = 0;
};
Ink ink(const QImage &img)
{
    Ink found;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const int a = qAlpha(img.pixel(x, y));
            // Faint edge pixels do not widen the box, but they still count for the highest alpha.
            // A pixel of alpha 20 leaves the box alone and can raise alpha to 20.
            if (a > 24)
                found.box |= QRect(x, y, 1, 1);
            found.alpha = std::max(found.alpha, a);
        }
    }
    return found;
}

} // namespace

TEST(TourView, TheHintBobsAndTheDotPulsesOnlyWhileWaiting)
{
    Tour t;
    double now = 0;
    bool reduce = false;
    // The test moves time by hand. No events run between setting now and grabbing, so painting
    // itself has to read the clock.
    t.view.clock = [&] { return now; };
    t.view.reduceMotion = [&] { return reduce; };
    t.progress.setActive(true);
    t.progress.show(TourStep::convert);
    settle();
    // These pointers hold only until the view changes its widgets; the hint is looked up again
    // after the wheel opens.
    auto *hint = t.view.findChild<QWidget *>(QStringLiteral("dragHint"));
    auto *dot = t.view.findChild<QWidget *>(QStringLiteral("statusMark"));
    ASSERT_TRUE(hint && dot);

    const int room = hint->height();
    const Ink rest = ink(grab(hint));
    ASSERT_FALSE(rest.box.isEmpty());
    // Kept inside its own room at the top of the bob: nothing clipped.
    EXPECT_GE(rest.box.top(), 4);
    now = 0.7;
    const Ink top = ink(grab(hint));
    // Moving the whole box down by four must give the resting box exactly, so this also shows that
    // the hint kept its size and was not cut off.
    EXPECT_EQ(top.box.translated(0, 4), rest.box) << "four points up at the top";
    now = 0.35;
    EXPECT_EQ(ink(grab(hint)).box.top(), rest.box.top() - 2);

    now = 0;
    const Ink small = ink(grab(dot));
    // Half of the 1.8 second pulse, where the dot is largest and faintest. The scale goes from 0.8
    // to 1.35, so a dot 7 pixels wide grows to about 7 × 1.35 / 0.8 = 11.8, hence 12 with one
    // pixel of tolerance.
    now = 0.9;
    const Ink large = ink(grab(dot));
    EXPECT_NEAR(small.box.width(), 7, 1);
    EXPECT_NEAR(large.box.width(), 12, 1);
    EXPECT_EQ(small.box.center(), large.box.center()) << "scaled about its centre";
    EXPECT_EQ(small.alpha, 255);
    // 0.45 × 255 is 114.75, so 112 to 117 passes.
    EXPECT_NEAR(large.alpha, 0.45 * 255, 3);

    // Reduce motion: the hint stays at rest and the dot keeps its enlarged, faded look.
    reduce = true;
    // With motion allowed, these times would put the hint at 0, 2 and 4 points up.
    for (double at : {0.0, 0.35, 0.7}) {
        now = at;
        EXPECT_EQ(ink(grab(hint)).box, rest.box) << at;
        EXPECT_EQ(ink(grab(dot)).box, large.box) << at;
    }

    // Under way: the hint is gone, and nothing moves any more.
    reduce = false;
    t.progress.record(TourEvent{TourEvent::Kind::wheelOpened, WheelKind::convert, {}, {}, false});
    settle();
    hint = t.view.findChild<QWidget *>(QStringLiteral("dragHint"));
    ASSERT_TRUE(hint);
    // The top of a bob, where a hint still moving would be easiest to see.
    now = 0.7;
    EXPECT_TRUE(ink(grab(hint)).box.isEmpty());
    EXPECT_EQ(hint->height(), room) << "its room stays: the card does not jump";
}

namespace {

// A page, banner or mark found again: the view makes its widgets anew on each change.
QWidget *part(const TourView &view, const char *name)
{
    // Widgets of an earlier state may still be children of the view, so hidden ones are passed
    // over. isVisibleTo asks whether the widget would show if the view did, so this also works on
    // a view that was never shown. The cast is needed because it takes a pointer to a non-const
    // widget.
    for (QWidget *w : view.findChildren<QWidget *>(QLatin1String(name))) {
        if (w->isVisibleTo(const_cast<TourView *>(&view)))
            return w;
    }
    // Callers have to check for null. A pointer found here should be looked up again after the
    // next change of step or state.
    return nullptr;
}

// Unlike grab(), this draws the window background over opaque black, which suits comparing colours
// and whole frames but not measuring painted areas with ink().
QImage shot(QWidget *w)
{
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return img;
}

} // namespace

TEST(TourView, ANewStepSlidesInFromTheRightUnlessMotionIsReduced)
{
    Tour t;
    double now = 0;
    bool reduce = false;
    t.view.clock = [&] { return now; };
    t.view.reduceMotion = [&] { return reduce; };
    // The photo made first: its spinner turns by a clock of its own.
    t.model.start();
    // Waiting for the thumbnail as well keeps a late one from changing the view between two shots
    // that are compared.
    ASSERT_TRUE(waitFor([&] { return t.model.isReady() && !t.model.thumbnail(t.model.photoPath()).isNull(); }));
    t.view.show();
    settle();

    // The clock reads 0 here, so the times below are also seconds since the slide began.
    t.progress.show(TourStep::convert);
    settle();
    QWidget *page = part(t.view, "tourPage");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->x(), 24) << "the new page starts 24 points to the right";
    EXPECT_EQ(t.view.pageFrame().incoming, 0);
    const QImage start = shot(&t.view);
    now = 0.1;
    settle();
    // The spring's offset at 0.1 seconds is 12.0811, which becomes a whole pixel position of 12.
    EXPECT_EQ(page->x(), 12) << "half way on the step spring";
    EXPECT_NEAR(t.view.pageFrame().incoming, 0.4966, 1e-3);
    EXPECT_NEAR(t.view.pageFrame().outgoing, 0.5034, 1e-3);
    // The clock stands still while render() settles, so both files show this same moment of the
    // slide.
    render(&t.view, QStringLiteral("convert-sliding-in"));
    // Past the 0.62 seconds the slide takes.
    now = 1;
    settle();
    EXPECT_EQ(page->x(), 0);
    // A default frame stands for a settled page.
    EXPECT_EQ(t.view.pageFrame(), TourMotion::PageFrame{});
    EXPECT_EQ(page->graphicsEffect(), nullptr) << "no fade left on a settled page";
    const QImage settled = shot(&t.view);
    // At the first frame the new page has opacity 0, so what is seen there is the old one.
    EXPECT_NE(start, settled) << "the first frame still shows the page going";

    // Reduce motion: the next page is in place at once, nothing fades.
    reduce = true;
    t.progress.show(TourStep::tools);
    settle();
    page = part(t.view, "tourPage");
    ASSERT_TRUE(page);
    // A position of 0 would also fit the old page, so the step stored on the page proves that it
    // was replaced.
    EXPECT_EQ(page->property("tourStep").toInt(), int(TourStep::tools));
    EXPECT_EQ(page->x(), 0);
    EXPECT_EQ(t.view.pageFrame(), TourMotion::PageFrame{});
    EXPECT_EQ(page->graphicsEffect(), nullptr);
    const QImage swapped = shot(&t.view);
    now = 5;
    settle();
    EXPECT_EQ(shot(&t.view), swapped) << "the first frame is already the last";

    // Going back slides in the same way once motion is allowed again.
    reduce = false;
    t.progress.show(TourStep::convert);
    settle();
    // The clock stands at 5 now: a slide is timed from its own start and not from zero.
    EXPECT_EQ(part(t.view, "tourPage")->x(), 24);
    // Hiding the window settles whatever moved.
    t.view.hide();
    // Checked without moving the clock or running events, so hiding has to end the slide at once.
    EXPECT_EQ(t.view.pageFrame(), TourMotion::PageFrame{});
}

TEST(TourView, TheBannerSpringsToItsNewStateAndTheSealBounces)
{
    Tour t;
    double now = 10;
    bool reduce = false;
    t.view.clock = [&] { return now; };
    t.view.reduceMotion = [&] { return reduce; };
    t.view.show();
    t.progress.setActive(true);
    t.progress.show(TourStep::convert);
    now = 20;
    settle();
    // The banner's fill beside its mark, clear of corners and text.
    const auto fill = [&] {
        // The banner is looked up on each call because a change of state may have replaced it. A
        // missing banner gives an invalid colour, which the assertion below catches.
        QWidget *banner = part(t.view, "statusBanner");
        return banner ? shot(banner).pixelColor(4, 22) : QColor();
    };
    const QColor waiting = fill();
    ASSERT_TRUE(waiting.isValid());

    t.progress.record(TourEvent{TourEvent::Kind::wheelOpened, WheelKind::convert, {}, {}, false});
    settle();
    EXPECT_EQ(fill(), waiting) << "the spring starts from the look it had";
    // 0.05 seconds into the spring, where the blend is about 0.31: far enough to differ from the
    // start and well short of the end.
    now = 20.05;
    settle();
    const QColor middle = fill();
    // One second after the event, past the spring's 0.44 seconds.
    now = 21;
    settle();
    const QColor underWay = fill();
    EXPECT_NE(underWay, waiting);
    // The product is positive only if both steps go the same way, so the middle lies strictly
    // between the ends. Red going 40, 50, 70 gives 10 × 20 = 200, while a middle equal to either
    // end gives 0. One channel is enough, as the two looks need not differ in both.
    EXPECT_TRUE((middle.red() - waiting.red()) * (underWay.red() - middle.red()) > 0
                || (middle.blue() - waiting.blue()) * (underWay.blue() - middle.blue()) > 0)
        << "on its way: " << middle.name().toStdString() << " between " << waiting.name().toStdString() << " and "
        << underWay.name().toStdString();

    // Reduce motion: the done look at once.
    reduce = true;
    t.progress.record(TourEvent{TourEvent::Kind::commandRun,
                                WheelKind::convert,
                                WheelCommand::convert(OutputFormat::png),
                                {t.model.photoPath()},
                                false});
    settle();
    const QColor doneAtOnce = fill();
    EXPECT_NE(doneAtOnce, underWay);
    // Nine seconds on, the colour must be unchanged, so no blend was still running.
    now = 30;
    settle();
    EXPECT_EQ(fill(), doneAtOnce);

    // The finish page's seal bounces as the page comes in, and holds still with reduce motion.
    const auto sealWidth = [&] {
        QWidget *seal = part(t.view, "statusMark");
        // A missing seal gives -1, which fails the check that the resting width is above 15.
        return seal ? ink(grab(seal)).box.width() : -1;
    };
    reduce = false;
    t.progress.show(TourStep::finish);
    settle();
    // 0.12 seconds after the page came in, the top of the bounce, where the scale is 1.1.
    now = 30.12;
    settle();
    const int high = sealWidth();
    now = 31;
    settle();
    const int rest = sealWidth();
    EXPECT_GT(rest, 15);
    EXPECT_GT(high, rest) << "larger at the top of the bounce";
    reduce = true;
    // Leaves the finish page and comes back, so that the seal enters anew; showing it would
    // otherwise start nothing to compare.
    t.progress.show(TourStep::tools);
    settle();
    t.progress.show(TourStep::finish);
    settle();
    // The same 0.12 seconds after entering as before, when a bouncing seal would be at its widest.
    now = 31.12;
    settle();
    EXPECT_EQ(sealWidth(), rest);
}

TEST(TourView, ASpinnerShowsWhileThePhotoIsMade)
{
    Tour t;
    // The model has not been started, so the first page is already waiting for the photo.
    EXPECT_TRUE(part(t.view, "practiceSpinner")) << "welcome";
    t.progress.show(TourStep::convert);
    settle();
    EXPECT_TRUE(part(t.view, "practiceSpinner")) << "the photo card";
    t.model.start();
    ASSERT_TRUE(waitFor([&] { return t.model.isReady(); }));
    settle();
    // The spinner may still exist as a hidden child; part() finds only one that would be visible.
    EXPECT_FALSE(part(t.view, "practiceSpinner"));
}

TEST(TourView, PillsLightUpUnderThePointerAndKeepTheirContrast)
{
    SecondaryPill back(QStringLiteral("Back"), [] {});
    ToviPillButton next(QStringLiteral("Continue"), true, [] {});
    ToviPillButton quiet(QStringLiteral("Later"), false, [] {});
    for (QWidget *pill :
         {static_cast<QWidget *>(&back), static_cast<QWidget *>(&next), static_cast<QWidget *>(&quiet)}) {
        for (bool dark : {true, false}) {
            // Set before the resting picture is taken, so that the pointer is the only difference
            // between the two pictures.
            pill->setPalette(ToviAppearances::palette(dark, ToviTheme::accent()));
            const QImage rest = grab(pill);
            // The event is sent straight to the pill, so the test needs neither a shown window nor
            // a real pointer.
            QEnterEvent enter(QPointF(80, 19), QPointF(80, 19), QPointF(80, 19));
            QApplication::sendEvent(pill, &enter);
            const QImage hovered = grab(pill);
            EXPECT_NE(hovered, rest) << "dark " << dark;
            // The fill beside the title, clear of the rim.
            for (const QImage &img : {rest, hovered}) {
                const QColor fill = img.pixelColor(24, 19);
                // Checked at rest and hovered in both appearances, since a lighter fill under the
                // pointer could cost the title its contrast.
                EXPECT_GE(ToviContrast::ratio(ToviTheme::textPrimary(), fill), ToviContrast::text)
                    << fill.name().toStdString() << " dark " << dark;
            }
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(pill, &leave);
            // Compared pixel for pixel; this also leaves the pill unhovered for the next palette.
            EXPECT_EQ(grab(pill), rest) << "back to rest on leaving";
        }
    }
    EXPECT_NE(SecondaryPill::fill(true), SecondaryPill::fill(false));
    EXPECT_NE(ToviPillButton::fill(true, true), ToviPillButton::fill(true, false));
}

TEST(TourView, EveryKeycapIsDrawnAlike)
{
    Tour t;
    t.view.show();
    const auto keycaps = [&] {
        // Keyed by the cap's text, so a key shown more than once keeps one picture, the last
        // found. QMap sorts its keys, which is why Alt comes before Shift in the check below.
        QMap<QString, QImage> found;
        for (Keycap *cap : t.view.findChildren<Keycap *>()) {
            // Caps of a page that has been replaced may still be around and must not be counted.
            if (cap->isVisibleTo(&t.view))
                found.insert(cap->text(), grab(cap));
        }
        return found;
    };
    const QMap<QString, QImage> welcome = keycaps();
    EXPECT_EQ(welcome.keys(), QStringList({"Alt", "Shift"})) << "the gesture rows show the chords as keycaps";
    for (TourStep step : {TourStep::convert, TourStep::tools}) {
        t.progress.show(step);
        settle();
        const QMap<QString, QImage> practice = keycaps();
        // Without this, a page with no keycaps would pass, as the loop below would compare
        // nothing.
        ASSERT_FALSE(practice.isEmpty());
        for (auto it = practice.begin(); it != practice.end(); ++it) {
            // Asserted first because the lookups below would give an empty image for a key that
            // the welcome page lacks.
            ASSERT_TRUE(welcome.contains(it.key())) << it.key().toStdString();
            EXPECT_EQ(it.value().size(), welcome[it.key()].size()) << it.key().toStdString();
            EXPECT_EQ(it.value(), welcome[it.key()]) << it.key().toStdString() << " drawn alike on both pages";
        }
    }
    // The cap itself: the raised surface with a darker rim of shadow below it.
    const QImage shift = welcome.value(QStringLiteral("Shift"));
    ASSERT_FALSE(shift.isNull());
    // rgb() leaves out alpha, so only the colour is compared.
    EXPECT_EQ(shift.pixelColor(4, 13).rgb(), ToviTheme::surfaceRaised().rgb());
    // The picture was taken at 1x, so its height is the widget's: the cap plus two pixels for the
    // rim below it.
    EXPECT_EQ(shift.height(), Keycap::capHeight + 2);
}
