// The tour's pages and footer, and renders of every page and state under
// $TOVI_BUILD_DIR/renders/ (the tour is always dark).
#include "Foundation/Defaults.h"
#include "Foundation/FileTool.h"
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
    render(&t.view, QStringLiteral("convert-done"));
    t.progress.show(TourStep::tools);
    render(&t.view, QStringLiteral("tools-waiting"));
    t.progress.show(TourStep::finish);
    render(&t.view, QStringLiteral("finish"));

    Tour failed;
    const QString blocker = failed.dir.write(QStringLiteral("file"), "x");
    TourModel broken(blocker + u"/Practice");
    TourView view(broken, failed.progress, failed.preferences, [] {});
    broken.start();
    ASSERT_TRUE(waitFor([&] { return broken.failure().has_value(); }));
    render(&view, QStringLiteral("welcome-failed"));
}
