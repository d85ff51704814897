// The tour's pages and footer, and renders of every page and state under
// $TOVI_BUILD_DIR/renders/ (the tour is always dark).
#include "Foundation/Defaults.h"
#include "Foundation/FileTool.h"
#include "Foundation/KeyCombo.h"
#include "Foundation/Preferences.h"
#include "Tour/TourModel.h"
#include "Tour/TourProgress.h"
#include "Tour/TourWindow.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace tovi;
using tovi::test::TempDir;

namespace {

void settle(int ms = 60)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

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
        settle();
        QImage img(w->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::black);
        w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
        EXPECT_TRUE(img.save(QStringLiteral("%1/tour-%2-dark@%3x.png").arg(dir, name).arg(int(dpr))));
    }
}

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
    settle();
    EXPECT_EQ(t.view.footerTitles(), QStringList({"Skip", "Back", "Skip This Step"}));
    t.progress.complete(TourStep::convert);
    settle();
    EXPECT_EQ(t.view.footerTitles(), QStringList({"Skip", "Back", "Continue"}));
    t.progress.show(TourStep::finish);
    settle();
    EXPECT_EQ(t.view.footerTitles(), QStringList({"Done"}));
    EXPECT_EQ(
        TourView::finishSummary(1, 2),
        "You’ve tried 1 of 2. Whenever you want to see this again: Settings → General → Show Introduction Again.");
    EXPECT_EQ(TourView::bannerMessage(TourStep::tools, false, true), "The wheel is open. Now drop on **Crop**.");
}

TEST(TourView, SecondaryPillTakesClicksOnlyInItsCapsule)
{
    int clicks = 0;
    SecondaryPill pill(QStringLiteral("Back"), [&] { ++clicks; });
    EXPECT_FALSE(pill.hits(QPointF(1, 1)));
    EXPECT_TRUE(pill.hits(QPointF(80, 19)));
    QMouseEvent corner(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&pill, &corner);
    QMouseEvent middle(QEvent::MouseButtonRelease, QPointF(80, 19), QPointF(80, 19), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&pill, &middle);
    EXPECT_EQ(clicks, 1);
}

TEST(TourView, RendersEveryPageAndState)
{
    Tour t;
    render(&t.view, QStringLiteral("welcome-making"));
    t.model.start();
    ASSERT_TRUE(waitFor([&] { return t.model.isReady() && !t.model.thumbnail(t.model.photoPath()).isNull(); }));
    render(&t.view, QStringLiteral("welcome-ready"));

    t.progress.setActive(true);
    t.progress.show(TourStep::convert);
    render(&t.view, QStringLiteral("convert-waiting"));
    t.progress.record(TourEvent{TourEvent::Kind::wheelOpened, WheelKind::convert, {}, {}, false});
    render(&t.view, QStringLiteral("convert-underway"));
    QFile::copy(t.model.photoPath(), t.dir.file(QStringLiteral("Practice/Mountain Lake.png")));
    t.progress.record(TourEvent{TourEvent::Kind::commandRun,
                                WheelKind::convert,
                                WheelCommand::convert(OutputFormat::png),
                                {t.model.photoPath()},
                                false});
    ASSERT_TRUE(waitFor([&] { return t.model.results().size() == 1; }));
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

    Tour failed;
    const QString blocker = failed.dir.write(QStringLiteral("file"), "x");
    TourModel broken(blocker + u"/Practice");
    TourView view(broken, failed.progress, failed.preferences, [] {});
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
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// The painted area: the rows and columns with any pixel drawn, and the most opaque alpha.
struct Ink
{
    QRect box;
    int alpha = 0;
};
Ink ink(const QImage &img)
{
    Ink found;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const int a = qAlpha(img.pixel(x, y));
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
    t.view.clock = [&] { return now; };
    t.view.reduceMotion = [&] { return reduce; };
    t.progress.setActive(true);
    t.progress.show(TourStep::convert);
    settle();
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
    EXPECT_EQ(top.box.translated(0, 4), rest.box) << "four points up at the top";
    now = 0.35;
    EXPECT_EQ(ink(grab(hint)).box.top(), rest.box.top() - 2);

    now = 0;
    const Ink small = ink(grab(dot));
    now = 0.9;
    const Ink large = ink(grab(dot));
    EXPECT_NEAR(small.box.width(), 7, 1);
    EXPECT_NEAR(large.box.width(), 12, 1);
    EXPECT_EQ(small.box.center(), large.box.center()) << "scaled about its centre";
    EXPECT_EQ(small.alpha, 255);
    EXPECT_NEAR(large.alpha, 0.45 * 255, 3);

    // Reduce motion: the hint stays at rest and the dot keeps its enlarged, faded look.
    reduce = true;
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
    now = 0.7;
    EXPECT_TRUE(ink(grab(hint)).box.isEmpty());
    EXPECT_EQ(hint->height(), room) << "its room stays: the card does not jump";
}
