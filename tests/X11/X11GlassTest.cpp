// The wheel and a toast over a busy window under a private X server with openbox:
// without a compositor, with xcompmgr and with picom (neither blurs). The glass must be
// frosted (nothing sharp shows through) and nothing opaque may sit around it. Each
// case saves a screenshot beside the renders.
#include "Foundation/TaskScheduler.h"
#include "Platform/x11/X11Platform.h"
#include "Support/ToastController.h"
#include "Support/ToastView.h"
#include "Wheel/WheelGeometry.h"
#include "Wheel/WheelPanel.h"
#include "XServer.h"
#include "support/Installed.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <numbers>

using namespace tovi;
using tovi::test::XServer;

namespace {

XServer *server = nullptr;

// A window of black and white 4-pixel squares with a line of text: sharp everywhere.
class BusyWindow : public QWidget
{
public:
    BusyWindow()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1240, 770);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        for (int y = 0; y < height(); y += 4)
            for (int x = (y / 4 % 2) * 4; x < width(); x += 8)
                p.fillRect(x, y, 4, 4, Qt::black);
        p.fillRect(QRect(40, 600, 1160, 150), QColor(40, 110, 200));
        p.setPen(Qt::white);
        QFont f = font();
        f.setPointSize(28);
        p.setFont(f);
        p.drawText(QRect(40, 600, 1160, 150), Qt::AlignCenter, QStringLiteral("Quarterly report — final draft.pdf"));
    }
};

int luminance(QRgb c)
{
    return (qRed(c) * 54 + qGreen(c) * 183 + qBlue(c) * 19) >> 8;
}

// The spread of luminance over the pixels of `points` (device = logical here).
int spread(const QImage &screen, const std::vector<QPoint> &points)
{
    int low = 255, high = 0;
    for (const QPoint &p : points) {
        const int l = luminance(screen.pixel(p));
        low = std::min(low, l), high = std::max(high, l);
    }
    return high - low;
}

std::vector<QPoint> arc(QPointF center, double radius, double fromDegrees, double toDegrees)
{
    std::vector<QPoint> points;
    for (double a = fromDegrees; a <= toDegrees; a += 0.5)
        points.push_back(polarPoint(center, radius, a * std::numbers::pi / 180).toPoint());
    return points;
}

std::vector<QPoint> block(QRect r)
{
    std::vector<QPoint> points;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            points.emplace_back(x, y);
    return points;
}

QList<WheelItem> tools()
{
    const std::pair<FileTool, const char *> rows[] = {
        {FileTool::compress, "arrow.down.right.and.arrow.up.left"},
        {FileTool::crop, "crop"},
        {FileTool::resize, "arrow.up.left.and.arrow.down.right"},
        {FileTool::removeBackground, "person.crop.rectangle"},
        {FileTool::metadata, "tag"},
        {FileTool::ocr, "text.viewfinder"},
        {FileTool::combinePDF, "doc.on.doc"},
    };
    QList<WheelItem> items;
    for (const auto &[tool, symbol] : rows)
        items.append(WheelItem{WheelCommand::tool(tool), FileTools::title(tool), QString::fromLatin1(symbol)});
    return items;
}

struct Desktop
{
    const char *name;
    QStringList compositor; // empty: none
    ToviGlass::Kind glass;
};

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

class X11Glass : public testing::TestWithParam<Desktop>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::installed({QStringLiteral("Xvfb"), QStringLiteral("openbox")}));
        if (!server || !server->problem().isEmpty())
            FAIL() << "the X server did not start: " << (server ? server->problem().toStdString() : std::string());
        const Desktop &desktop = GetParam();
        if (!desktop.compositor.isEmpty()) {
            ASSERT_TRUE(test::installed({desktop.compositor.first()}));
            compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            compositor.start(desktop.compositor.first(), desktop.compositor.mid(1));
            ASSERT_TRUE(XServer::waitFor([] { return server->selectionOwner("_NET_WM_CM_S0") != 0; }))
                << "the compositor took the screen";
        }
    }
    void TearDown() override
    {
        if (compositor.state() != QProcess::NotRunning) {
            compositor.terminate();
            if (!compositor.waitForFinished(5000))
                compositor.kill();
            compositor.waitForFinished();
        }
    }

    // The screen after the server has drawn everything asked of it.
    static QImage screen()
    {
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            server->sync();
        }
        XServer::waitFor([] { return false; }, 300); // the compositor's next frame
        return X11Platform::instance()->grabScreen(QRect(0, 0, 1280, 800)).convertToFormat(QImage::Format_RGB32);
    }

    QProcess compositor;
};

TEST_P(X11Glass, WheelAndToastAreFrostedWithNothingOpaqueAroundThem)
{
    X11Platform &platform = *X11Platform::instance();
    BusyWindow busy;
    busy.show();
    ASSERT_TRUE(XServer::waitFor([&] { return busy.isVisible() && server->findWindow(busy.windowTitle()); }));
    const QImage before = screen();

    WheelModel model;
    model.show(tools());
    model.setDragSummary(QStringLiteral("3 files · 2.4 MB"));
    model.setPresented(true);
    WheelPanel wheel(model, platform);
    wheel.prewarm(); // as the application does at launch
    // Launch and the first wheel are far apart: the window manager has long seen the
    // warm-up's hide before the wheel maps again.
    XServer::waitFor([] { return false; }, 500);
    bool painted = false;
    wheel.onShownPainted = [&] { painted = true; };
    const QPoint wheelAt(100, 120);
    wheel.moveTo(wheelAt);
    wheel.orderFront();
    ASSERT_TRUE(XServer::waitFor([&] { return painted; }));
    wheel.animator().settle();
    wheel.update();
    EXPECT_EQ(wheel.glass().kind(), GetParam().glass);
    EXPECT_TRUE(wheel.glass().hasBackdrop()) << "the screen beneath the wheel was read";
    std::cout << "[ measure ] " << GetParam().name << ": screen read and blurred beneath the wheel (416 pt square) in "
              << wheel.glass().lastCaptureMs() << " ms\n";

    {
        // Again, warm: what each later wheel spends (reading, then blurring).
        ToviGlass again(platform);
        std::cout << "[ measure ] " << GetParam().name << ": again";
        for (int i = 0; i < 5; ++i) {
            again.capture(QRect(wheelAt, QSize(416, 416)));
            std::cout << " " << again.lastCaptureMs();
        }
        std::cout << " ms\n";
    }

    ToastModel toasts;
    ToastPanel toast(toasts);
    const Toast shown{QStringLiteral("checkmark"), QStringLiteral("Saved 3 files"),
                      QStringLiteral("Converted to PNG next to the originals"), std::nullopt, QString()};
    toasts.setToast(shown);
    const QPoint toastAt(700, 160);
    toast.moveTo(toastAt);
    toast.orderFront();
    toasts.setPresented(true);
    toast.settle();
    ASSERT_TRUE(XServer::waitFor([&] { return toast.isVisible(); }));
    toast.update();
    EXPECT_TRUE(toast.glass().hasBackdrop()) << "the screen beneath the toast was read";

    // The compositor draws in its own time: wait until both panels are on the screen.
    const QPointF centre = QPointF(wheelAt) + QPointF(WheelMetrics::halfPanel, WheelMetrics::halfPanel);
    const QPoint toastMiddle = ToastPainter::outline(shown).translated(toastAt).boundingRect().center().toPoint();
    const QRect corner(wheelAt + QPoint(2, 380), QSize(30, 30));
    const QPainterPath outline = ToastPainter::outline(shown).translated(toastAt);
    const QRectF pill = outline.boundingRect();
    const QRect pillEnd(int(pill.right()) - 10, int(pill.center().y()) - 4, 3, 9);
    const QPoint toastCorners[] = {toastAt + QPoint(352, 2), toastAt + QPoint(330, 80)};
    // Every check below at once: a compositor under load may still be drawing a frame.
    auto settled = [&](const QImage &s) {
        bool ok = s.pixel(centre.toPoint()) != before.pixel(centre.toPoint())
                  && s.pixel(toastMiddle) != before.pixel(toastMiddle) && spread(s, arc(centre, 137, -8, 8)) <= 6
                  && s.copy(corner) == before.copy(corner) && spread(s, block(pillEnd)) <= 6;
        for (const QPoint at : toastCorners)
            ok = ok && s.copy(QRect(at, QSize(6, 6))) == before.copy(QRect(at, QSize(6, 6)));
        return ok;
    };
    QImage shot;
    ASSERT_TRUE(XServer::waitFor([&] {
        shot = screen();
        return shot.pixel(centre.toPoint()) != before.pixel(centre.toPoint())
               && shot.pixel(toastMiddle) != before.pixel(toastMiddle);
    })) << "the wheel and the toast are on the screen";
    XServer::waitFor([&] {
        shot = screen();
        return settled(shot);
    });
    const QString dir = QString::fromLocal8Bit(qgetenv("TOVI_BUILD_DIR")) + QStringLiteral("/renders");
    QDir().mkpath(dir);
    shot.save(dir + QStringLiteral("/glass-%1.png").arg(QString::fromLatin1(GetParam().name)));

    // Under the disc's rim, where no petal or label lies, the squares beneath are blurred
    // away; the sharp squares would differ by 9 % of black to white through the tint.
    EXPECT_LE(spread(shot, arc(centre, 137, -8, 8)), 6) << "nothing sharp shows through the disc";
    // Past the disc and its shadow, and at the panel's corners, the screen is as it was:
    // no grey square around the wheel.
    EXPECT_EQ(shot.copy(corner), before.copy(corner)) << "the wheel's corner shows the window beneath";
    EXPECT_GE(spread(shot, arc(centre, 150, 60, 120)), 150) << "the squares right of the disc show";

    // The pill: blurred inside (its right end, past the text), the squares at its window's corners.
    EXPECT_LE(spread(shot, block(pillEnd)), 6) << "nothing sharp shows through the toast";
    for (const QPoint at : toastCorners) {
        const QRect r(at, QSize(6, 6));
        EXPECT_EQ(shot.copy(r), before.copy(r)) << "no grey rectangle around the toast at " << at.x() << "," << at.y();
    }
}

// Where a panel may change the screen, and how.
struct PanelMarks
{
    QRegion drawn;  // its glass (a toast's as it opens from a little above and smaller)
    QRegion shadow; // around it: the screen beneath, only darker
    QRect window;   // the rest of its window: the screen beneath as it was
};

PanelMarks marksOf(const Toast &toast, QPoint at)
{
    auto region = [&](double grow) {
        return QRegion(ToastPainter::outline(toast, grow).translated(at).toFillPolygon().toPolygon());
    };
    const QRegion drawn = region(1.5) + region(1.5).translated(0, -7);
    return {drawn, region(26) - drawn, QRect(at, ToastController::panelSize.toSize()).adjusted(-30, -30, 30, 30)};
}

// Pixels of `now` that the toasts in `marks` cannot account for: past their shadows
// the screen as `before`, in their shadows `before` darkened by a fifth at most.
int remnants(const QImage &now, const QImage &before, const std::vector<PanelMarks> &marks)
{
    QRegion area, drawn, shadow;
    for (const PanelMarks &m : marks)
        area += m.window, drawn += m.drawn, shadow += m.shadow;
    area &= QRect(QPoint(), now.size());
    int wrong = 0;
    for (const QRect &r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QPoint p(x, y);
                if (drawn.contains(p))
                    continue;
                const QRgb is = now.pixel(p), was = before.pixel(p);
                if (shadow.contains(p)) {
                    for (int shift : {0, 8, 16}) {
                        const int a = int(is >> shift & 0xff), b = int(was >> shift & 0xff);
                        if (a > b + 2 || a < b * 4 / 5 - 2) {
                            ++wrong;
                            break;
                        }
                    }
                } else {
                    wrong += is != was;
                }
            }
    }
    return wrong;
}

// A toast shown, replaced while it fades out by one somewhere else, and closed, as the
// toast controller does it. At every moment read, around the toast there is only its
// shadow over the window beneath: no remnant of the toast's window, of a copy of the
// screen taken elsewhere or earlier, or of a cut shadow; once closed, nothing at all.
TEST_P(X11Glass, ToastsLeaveTheScreenAroundThemAsItWas)
{
    BusyWindow busy;
    busy.show();
    ASSERT_TRUE(XServer::waitFor([&] { return busy.isVisible() && server->findWindow(busy.windowTitle()); }));
    const QImage before = screen();

    SystemScheduler scheduler;
    ToastController controller(scheduler, *X11Platform::instance(), ToastPanel::factory());
    const Toast pill{QStringLiteral("checkmark"), QStringLiteral("Saved 3 files"),
                     QStringLiteral("Converted to PNG next to the originals"), std::nullopt, QString()};
    const Toast card{QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Converting 3 files"),
                     QStringLiteral("1 of 3"), ToastProgress::determinate(0.3), QString()};

    // The screen read straight away, again and again for `ms` and at least three times
    // (a toast's opening or closing): every read is `beneath` but for what the toasts `marks` gives account for.
    auto watch = [&](const char *step, int ms, const QImage &beneath,
                     const std::function<std::vector<PanelMarks>()> &marks) {
        QElapsedTimer clock;
        clock.start();
        int reads = 0;
        do {
            QCoreApplication::processEvents();
            server->sync();
            const QImage now =
                X11Platform::instance()->grabScreen(QRect(0, 0, 1280, 800)).convertToFormat(QImage::Format_RGB32);
            if (const int wrong = remnants(now, beneath, marks()); wrong > 0) {
                now.save(QString::fromLocal8Bit(qgetenv("TOVI_BUILD_DIR"))
                         + QStringLiteral("/renders/glass-toast-remnant-%1-%2.png")
                               .arg(QString::fromLatin1(GetParam().name), QString::fromLatin1(step)));
                ADD_FAILURE() << wrong << " pixels around the toast are not the screen beneath while " << step
                              << ", read " << clock.elapsed() << " ms in";
                return;
            }
            ++reads;
        } while (clock.elapsed() < ms || reads < 3);
    };

    controller.show(pill, std::chrono::seconds(10), QPoint(300, 200));
    auto *panel = static_cast<ToastPanel *>(controller.panel());
    ASSERT_TRUE(XServer::waitFor([&] { return panel->isVisible(); }));
    const QPoint first = panel->pos();
    watch("opening", 500, before, [&] { return std::vector{marksOf(pill, first)}; });

    // A window of ours opens beneath the toast (Settings at launch), and goes away
    // again (the wheel as it closes after a drop).
    QWidget other(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    const QColor otherColour(0xd8, 0xdd, 0xe6);
    other.setStyleSheet(QStringLiteral("background: %1").arg(otherColour.name()));
    other.setGeometry(250, 150, 520, 220);
    QImage withOther = before.copy();
    QPainter(&withOther).fillRect(other.geometry(), otherColour);
    other.show();
    XServer::waitFor([] { return false; }, 400);
    watch("a window of ours opened beneath", 300, withOther, [&] { return std::vector{marksOf(pill, first)}; });
    other.hide();
    XServer::waitFor([] { return false; }, 60);
    watch("a window of ours beneath went away", 500, before, [&] { return std::vector{marksOf(pill, first)}; });

    // Fading out, the next toast comes elsewhere: the window moves under it.
    controller.hide();
    XServer::waitFor([] { return false; }, 80);
    controller.presentAt(card, QPointF(620, 420), {});
    watch("replaced elsewhere", 600, before, [&] {
        std::vector marks{marksOf(card, panel->pos())};
        if (panel->pos() == first)
            marks.push_back(marksOf(pill, first)); // not moved yet
        return marks;
    });

    controller.hide();
    ASSERT_TRUE(XServer::waitFor([&] { return !panel->isVisible(); }));
    XServer::waitFor([] { return false; }, 300); // the window beneath draws what the toast covered
    watch("closed", 200, before, [&] { return std::vector{marksOf(card, panel->pos()), marksOf(pill, first)}; });
}

// The wheel opens over a toast, which then goes away: around the disc and its caption
// the wheel shows the window beneath, not the toast it read with it.
TEST_P(X11Glass, WheelOverAToastThatGoesAwayShowsTheScreenBeneath)
{
    BusyWindow busy;
    busy.show();
    ASSERT_TRUE(XServer::waitFor([&] { return busy.isVisible() && server->findWindow(busy.windowTitle()); }));
    const QImage before = screen();

    SystemScheduler scheduler;
    ToastController toasts(scheduler, *X11Platform::instance(), ToastPanel::factory());
    const Toast saved{QStringLiteral("checkmark"), QStringLiteral("Saved 3 files"),
                      QStringLiteral("Converted to PNG next to the originals"), std::nullopt, QString()};
    toasts.show(saved, std::chrono::seconds(10), QPoint(300, 300));
    auto *toast = static_cast<ToastPanel *>(toasts.panel());
    ASSERT_TRUE(XServer::waitFor([&] { return toast->isVisible(); }));
    XServer::waitFor([] { return false; }, 400);

    WheelModel model;
    model.show(tools());
    model.setDragSummary(QStringLiteral("3 files · 2.4 MB"));
    model.setPresented(true);
    WheelPanel wheel(model, *X11Platform::instance());
    bool painted = false;
    wheel.onShownPainted = [&] { painted = true; };
    const QPoint wheelAt(120, 90); // the disc's rim and shadow over the toast
    wheel.moveTo(wheelAt);
    wheel.orderFront();
    ASSERT_TRUE(XServer::waitFor([&] { return painted; }));
    wheel.animator().settle();
    wheel.update();

    toasts.hide();
    ASSERT_TRUE(XServer::waitFor([&] { return !toast->isVisible(); }));
    XServer::waitFor([] { return false; }, 300); // the window beneath draws what the toast covered

    const QPoint centre = wheelAt + QPoint(int(WheelMetrics::halfPanel), int(WheelMetrics::halfPanel));
    const int r = int(WheelMetrics::discDiameter / 2) + 4; // with its anti-aliased rim
    const int band = int(WheelMetrics::halfPanel - WheelMetrics::pillOffset);
    PanelMarks marks;
    marks.drawn = QRegion(centre.x() - r, centre.y() - r, 2 * r, 2 * r, QRegion::Ellipse)
                  + QRect(wheelAt.x(), wheelAt.y() + band - 18, 416, 36);
    marks.window = QRect(wheelAt, QSize(416, 416));
    marks.shadow = QRegion(marks.window) - marks.drawn;
    QImage shot;
    const bool clean = XServer::waitFor([&] { return remnants(shot = screen(), before, {marks}) == 0; }, 3000);
    if (!clean)
        shot.save(QString::fromLocal8Bit(qgetenv("TOVI_BUILD_DIR"))
                  + QStringLiteral("/renders/glass-wheel-remnant-%1.png").arg(QString::fromLatin1(GetParam().name)));
    EXPECT_TRUE(clean) << remnants(shot, before, {marks}) << " pixels around the wheel are not the screen beneath";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, X11Glass,
    testing::Values(Desktop{"openbox", {}, ToviGlass::Kind::composited},
                    Desktop{"xcompmgr", {QStringLiteral("xcompmgr")}, ToviGlass::Kind::translucent},
                    Desktop{"picom",
                            {QStringLiteral("picom"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
                             QStringLiteral("--backend"), QStringLiteral("xrender")},
                            ToviGlass::Kind::translucent}),
    [](const testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

} // namespace

// One X server for the binary, and a QApplication on it (listing the tests needs neither).
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    XServer x(true);
    server = &x;
    if (!x.problem().isEmpty())
        return RUN_ALL_TESTS();
    qputenv("DISPLAY", x.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    QApplication app(argc, argv);
    if (X11Platform *platform = X11Platform::instance())
        Platform::setCurrent(*platform);
    return RUN_ALL_TESTS();
}
