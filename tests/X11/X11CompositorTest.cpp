// The floating panels under a compositor, on a private X server with openbox and a
// desktop of one known colour: the Pages window's grid as it opens, the frame
// extents each panel announces, and no shadow of the compositor's around them.
#include "Foundation/FileTool.h"
#include "Foundation/SaveError.h"
#include "Platform/x11/X11Platform.h"
#include "Support/ToastController.h"
#include "Support/ToastView.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/PDF/PDFPagesEditor.h"
#include "ToolWindows/PDF/PDFPagesModel.h"
#include "ToviKit/ToviStyle.h"
#include "Wheel/WheelGeometry.h"
#include "Wheel/WheelPanel.h"
#include "XServer.h"
#include "support/Installed.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QScrollArea>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tovi;
using tovi::test::XServer;

namespace {

XServer *server = nullptr;

// The desktop: a colour no panel draws.
const QRgb desktopColour = qRgb(0xc0, 0x20, 0x90);
// The pages' picture: a blue block on white.
const QRgb pageBlue = qRgb(0x10, 0x40, 0xd0);

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString describe(QRgb c)
{
    return QColor(c).name();
}

struct Desktop
{
    const char *name;
    QStringList compositor;
};

void PrintTo(const Desktop &desktop, std::ostream *out)
{
    *out << desktop.name;
}

// picom as distributions ship it: shadows on, except for windows that announce
// frame extents (the rule of its sample configuration).
const Desktop picom{"picom",
                    {"picom", "--config", "/dev/null", "--backend", "xrender", "--shadow", "--shadow-radius", "7",
                     "--shadow-offset-x", "-7", "--shadow-offset-y", "-7", "--shadow-exclude",
                     "_GTK_FRAME_EXTENTS@:c"}};
const Desktop xcompmgr{"xcompmgr", {"xcompmgr"}};

class X11Compositor : public testing::Test
{
protected:
    void start(const Desktop &desktop)
    {
        ASSERT_TRUE(test::installed({QStringLiteral("Xvfb"), QStringLiteral("openbox"), desktop.compositor.first()}));
        if (!server || !server->problem().isEmpty())
            GTEST_SKIP() << (server ? server->problem().toStdString() : std::string("no X server"));
        server->setRootColour(desktopColour);
        compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        compositor.start(desktop.compositor.first(), desktop.compositor.mid(1));
        ASSERT_TRUE(XServer::waitFor([] { return server->selectionOwner("_NET_WM_CM_S0") != 0; }))
            << desktop.name << " took the screen";
        ASSERT_TRUE(X11Platform::instance()->compositorRuns());
        // The compositor's first frame: the desktop everywhere.
        ASSERT_TRUE(XServer::waitFor([] { return screen().pixel(640, 400) == desktopColour; }, 5000))
            << "the desktop shows " << describe(desktopColour).toStdString();
    }
    void TearDown() override
    {
        for (EditorWindowController *window : EditorWindowController::openWindows())
            window->dismiss();
        XServer::waitFor([] { return EditorWindowController::openWindows().isEmpty(); }, 5000);
        if (compositor.state() != QProcess::NotRunning) {
            compositor.terminate();
            if (!compositor.waitForFinished(5000))
                compositor.kill();
            compositor.waitForFinished();
        }
        // The compositor's windows are gone before the next test starts another.
        XServer::waitFor([] { return server->selectionOwner("_NET_WM_CM_S0") == 0; }, 5000);
    }

    // The screen after the server has drawn everything asked of it (device pixels).
    static QImage screen()
    {
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            server->sync();
        }
        XServer::waitFor([] { return false; }, 150); // the compositor's next frame
        QImage shot = X11Platform::instance()->grabScreen(QRect(0, 0, 1280, 800)).convertToFormat(QImage::Format_RGB32);
        shot.setDevicePixelRatio(1);
        return shot;
    }

    static void saveShot(const QImage &shot, const QString &name)
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("TOVI_BUILD_DIR")) + QStringLiteral("/renders");
        QDir().mkpath(dir);
        shot.save(dir + QStringLiteral("/compositor-%1.png").arg(name));
    }

    // A tool window with a plain view, its content centred on `at`.
    static EditorWindowController *toolWindow(QPoint at, QSize size = QSize(320, 220))
    {
        return EditorWindowController::present(size, at, [](const EditorActions &) { return new QWidget; });
    }

    // The frame extents announced on a window, as (left, right, top, bottom), once
    // they are `awaited` (the application's connection is not ours: its requests may
    // reach the server after ours) or after a second.
    static std::vector<std::uint32_t> extents(QWidget *window, const std::vector<std::uint32_t> &awaited)
    {
        std::vector<std::uint32_t> values;
        XServer::waitFor(
            [&] {
                values = server->cardinals(std::uint32_t(window->winId()), "_GTK_FRAME_EXTENTS");
                return values == awaited;
            },
            1000);
        return values;
    }
    // The extents on `window` are `margins` (logical) in its device pixels.
    static void expectExtents(QWidget *window, QMargins margins, const char *what)
    {
        const std::vector<std::uint32_t> wanted = expected(window, margins);
        EXPECT_EQ(extents(window, wanted), wanted) << what;
    }
    // The extents `margins` (logical) make on `window`.
    static std::vector<std::uint32_t> expected(QWidget *window, QMargins margins)
    {
        const qreal ratio = window->windowHandle()->devicePixelRatio();
        auto device = [ratio](int logical) { return std::uint32_t(std::floor(logical * ratio)); };
        return {device(margins.left()), device(margins.right()), device(margins.top()), device(margins.bottom())};
    }

    QProcess compositor;
};

class X11CompositorDesktops : public X11Compositor, public testing::WithParamInterface<Desktop>
{
};

// A PDF of `count` pages, each a blue block on white.
QString writePdf(const QString &path, int count)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            writer.newPage();
        p.fillRect(QRectF(0, 0, 300, 400), Qt::white);
        p.fillRect(QRectF(30, 40, 240, 320), QColor(pageBlue));
    }
    return path;
}

// The Pages window opens with its grid drawn: its card on the window's glass and a
// thumbnail in each cell, nowhere the desktop through a hole in the window.
TEST_P(X11CompositorDesktops, PagesGridIsDrawnAsTheWindowOpens)
{
    start(GetParam());
    if (HasFatalFailure() || IsSkipped())
        return;
    test::TempDir dir;
    const QString pdf = writePdf(dir.file("pages.pdf"), 3);
    PDFPagesEditor *editor = nullptr;
    EditorWindowController *window = EditorWindowController::present(
        FileTools::windowSize(FileTool::organizePages, 1), QPoint(640, 400), [&](const EditorActions &actions) {
            editor = new PDFPagesEditor({pdf}, actions);
            return editor;
        });
    ASSERT_TRUE(editor);
    ASSERT_TRUE(XServer::waitFor([&] { return editor->model().isLoaded(0) && !editor->model().pages().empty(); }))
        << "the PDF was read";
    ASSERT_TRUE(XServer::waitFor([&] { return window->presence() >= 0.999; }, 5000));

    QScrollArea *scroll = editor->scrollArea();
    const QRect grid(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
    const QRect firstCell = editor->grid()->cellRect(0).translated(grid.topLeft());
    // The middle of the first page's picture: its blue block.
    const QPoint pagePoint(firstCell.center().x(), firstCell.top() + PDFPageGrid::frame / 2);
    auto holes = [&](const QImage &shot) {
        int count = 0;
        for (int y = grid.top(); y <= grid.bottom(); y += 2)
            for (int x = grid.left(); x <= grid.right(); x += 2)
                count += near(shot.pixel(x, y), desktopColour, 8);
        return count;
    };
    // Left alone, as a user looks at it: the thumbnails come in their own time.
    QImage shot;
    XServer::waitFor(
        [&] {
            shot = screen();
            return holes(shot) == 0 && near(shot.pixel(pagePoint), pageBlue, 40);
        },
        15000);
    saveShot(shot, QStringLiteral("pages-%1").arg(QString::fromLatin1(GetParam().name)));
    EXPECT_EQ(holes(shot), 0) << "pixels of the grid (every second one) show the desktop";
    EXPECT_TRUE(near(shot.pixel(pagePoint), pageBlue, 40))
        << "the first page's thumbnail shows its picture: " << describe(shot.pixel(pagePoint)).toStdString();
}

// Every translucent panel announces the band around what it draws, in device
// pixels, and follows it when it changes.
TEST_P(X11CompositorDesktops, PanelsAnnounceTheirFrameExtents)
{
    start(GetParam());
    if (HasFatalFailure() || IsSkipped())
        return;

    EditorWindowController *tool = toolWindow(QPoint(300, 300));
    QWidget *toolWindow = tool->window();
    ASSERT_TRUE(XServer::waitFor([&] { return toolWindow->isVisible(); }));
    const QRect outer = toolWindow->geometry(), content = tool->contentFrame();
    const QMargins toolMargins(content.left() - outer.left(), content.top() - outer.top(),
                               outer.right() - content.right(), outer.bottom() - content.bottom());
    EXPECT_GT(toolMargins.left(), 0) << "a translucent tool window has room for its shadow";
    if (const QByteArray scale = qgetenv("QT_SCALE_FACTOR"); !scale.isEmpty()) {
        ASSERT_EQ(toolWindow->windowHandle()->devicePixelRatio(), scale.toDouble()) << "the run's scale applies";
    }
    expectExtents(toolWindow, toolMargins, "tool window");

    WheelModel model;
    model.show({WheelItem{WheelCommand::tool(FileTool::compress), FileTools::title(FileTool::compress),
                          QStringLiteral("arrow.down.right.and.arrow.up.left")}});
    model.setPresented(true);
    WheelPanel wheel(model, *X11Platform::instance());
    wheel.moveTo(QPoint(760, 40));
    wheel.orderFront();
    ASSERT_TRUE(XServer::waitFor([&] { return wheel.isVisible(); }));
    // Round the disc, and above it the caption: at most the panel less 12 on each side.
    const double r = WheelMetrics::discDiameter / 2;
    const QMargins wheelMargins(12, int(WheelMetrics::halfPanel - WheelMetrics::pillOffset - 13), 12,
                                int(WheelMetrics::panelSize - WheelMetrics::halfPanel - r));
    expectExtents(&wheel, wheelMargins, "wheel");

    ToastModel toasts;
    ToastPanel toast(toasts);
    const Toast pill{QStringLiteral("checkmark"), QStringLiteral("Saved 3 files"),
                     QStringLiteral("Converted to PNG next to the originals"), std::nullopt, QString()};
    const Toast card{QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Converting 3 files"),
                     QStringLiteral("1 of 3"), ToastProgress::determinate(0.3), QString()};
    toasts.setToast(pill);
    toast.moveTo(QPoint(600, 560));
    toast.orderFront();
    toasts.setPresented(true);
    toast.settle();
    ASSERT_TRUE(XServer::waitFor([&] { return toast.isVisible(); }));
    auto toastMargins = [&](const Toast &shown) {
        const QRect drawn = ToastPainter::outline(shown).boundingRect().toAlignedRect();
        return QMargins(drawn.left(), drawn.top(), toast.width() - 1 - drawn.right(),
                        toast.height() - 1 - drawn.bottom());
    };
    expectExtents(&toast, toastMargins(pill), "toast");
    // Another toast of another size in the same window.
    toasts.setToast(card);
    toast.settle();
    ASSERT_NE(toastMargins(card), toastMargins(pill));
    expectExtents(&toast, toastMargins(card), "toast replaced by a card");
}

INSTANTIATE_TEST_SUITE_P(Compositors, X11CompositorDesktops, testing::Values(picom, xcompmgr),
                         [](const testing::TestParamInfo<Desktop> &info) { return std::string(info.param.name); });

// picom shadows every window but those announcing frame extents: around each panel
// there is only its own shadow, no band of picom's along its top and left edges.
TEST_F(X11Compositor, PicomDrawsNoShadowAroundThePanels)
{
    start(picom);
    if (HasFatalFailure() || IsSkipped())
        return;

    EditorWindowController *tool = toolWindow(QPoint(260, 300));
    ASSERT_TRUE(XServer::waitFor([&] { return tool->window()->isVisible() && tool->presence() >= 0.999; }, 5000));

    WheelModel model;
    model.show({WheelItem{WheelCommand::tool(FileTool::compress), FileTools::title(FileTool::compress),
                          QStringLiteral("arrow.down.right.and.arrow.up.left")}});
    model.setDragSummary(QStringLiteral("3 files · 2.4 MB"));
    model.setPresented(true);
    WheelPanel wheel(model, *X11Platform::instance());
    bool painted = false;
    wheel.onShownPainted = [&] { painted = true; };
    wheel.moveTo(QPoint(760, 40));
    wheel.orderFront();
    ASSERT_TRUE(XServer::waitFor([&] { return painted; }));
    wheel.animator().settle();
    wheel.update();

    ToastModel toasts;
    ToastPanel toast(toasts);
    toasts.setToast(Toast{QStringLiteral("checkmark"), QStringLiteral("Saved 3 files"),
                          QStringLiteral("Converted to PNG next to the originals"), std::nullopt, QString()});
    toast.moveTo(QPoint(640, 600));
    toast.orderFront();
    toasts.setPresented(true);
    toast.settle();
    ASSERT_TRUE(XServer::waitFor([&] { return toast.isVisible(); }));
    toast.update();

    struct Panel
    {
        const char *name;
        QRect frame;
    };
    const Panel panels[] = {
        {"tool window", tool->window()->geometry()}, {"wheel", wheel.geometry()}, {"toast", toast.geometry()}};
    // Just outside each window's top-left corner, top edge and left edge, where picom
    // lays its shadow (7 up and left): the desktop as it is.
    auto outside = [](const QRect &frame) {
        return std::vector<QPoint>{frame.topLeft() + QPoint(-3, -3), QPoint(frame.center().x(), frame.top() - 3),
                                   QPoint(frame.left() - 3, frame.center().y())};
    };
    auto clean = [&](const QImage &shot) {
        for (const Panel &panel : panels)
            for (const QPoint p : outside(panel.frame))
                if (!near(shot.pixel(p), desktopColour, 3))
                    return false;
        return true;
    };
    QImage shot;
    XServer::waitFor(
        [&] {
            shot = screen();
            return clean(shot);
        },
        5000);
    saveShot(shot, QStringLiteral("picom-shadows"));
    for (const Panel &panel : panels)
        for (const QPoint p : outside(panel.frame))
            EXPECT_TRUE(near(shot.pixel(p), desktopColour, 3))
                << panel.name << " at " << p.x() << "," << p.y() << " shows " << describe(shot.pixel(p)).toStdString()
                << " over the desktop's " << describe(desktopColour).toStdString();
}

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
    ToviStyle::install();
    if (X11Platform *platform = X11Platform::instance())
        Platform::setCurrent(*platform);
    return RUN_ALL_TESTS();
}
