// The tool windows of the running application under a private X server with a
// window manager: a picture, a PDF or a clip dragged from a Qt source with the Tools
// chord tapped, the tool's wedge chosen with the pointer, the window used with
// the pointer and the keyboard, and the file it saves beside the source.
//
// Where to click inside a window comes from a twin: the same editor built in
// this process for the same files at the same size, whose widgets say where the
// handles and buttons are. The application's window shows at the same size
// (no compositor here, so no shadow margin), so a point of the twin plus the
// window's origin is that point on screen.
#include "AppTrace.h"
#include "Foundation/FileTool.h"
#include "Image/BackgroundRemover.h"
#include "Image/CropMath.h"
#include "Image/EditableImage.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/CropEditor.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/Image/ResizeEditor.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/Media/MediaTrimEditor.h"
#include "ToolWindows/Media/TrimModel.h"
#include "ToolWindows/PDF/PDFPagesEditor.h"
#include "ToolWindows/PDF/PDFPagesModel.h"
#include "ToolWindows/PDF/PDFSplitEditor.h"
#include "ToviKit/ToviForm.h"
#include "Wheel/WheelGeometry.h"
#include "Wheel/WheelOrdering.h"
#include "XServer.h"

#include "support/ImageFixtures.h"
#include "support/Installed.h"
#include "support/QtPrint.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace tovi;
using tovi::test::AppTrace;
using tovi::test::figure;
using tovi::test::XServer;

namespace {

constexpr std::uint32_t shiftL = 0xffe1, altL = 0xffe9, returnKey = 0xff0d, escapeKey = 0xff1b, tabKey = 0xff09,
                        endKey = 0xff57, backspaceKey = 0xff08;
const QString wheelTitle = QStringLiteral("Tovi Convert wheel");

// Runs a program to its end; its standard output, or empty when it failed.
QByteArray run(const QString &program, const QStringList &arguments, int ms = 60000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(ms) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QSize imageSize(const QString &path)
{
    const QByteArray width = run("vipsheader", {"-f", "width", path}).trimmed();
    const QByteArray height = run("vipsheader", {"-f", "height", path}).trimmed();
    return width.isEmpty() || height.isEmpty() ? QSize() : QSize(width.toInt(), height.toInt());
}

double duration(const QString &path)
{
    const QByteArray out =
        run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    bool ok = false;
    const double seconds = out.trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

// The width of each page in points, in order, as poppler reads them.
QList<int> pageWidths(const QString &path)
{
    QList<int> widths;
    const QByteArray info = run("pdfinfo", {"-f", "1", "-l", "1000", path});
    for (const QByteArray &line : info.split('\n')) {
        if (!line.startsWith("Page ") || !line.contains(" size:"))
            continue;
        const QList<QByteArray> words = line.mid(line.indexOf(" size:") + 6).simplified().split(' ');
        widths.append(words.isEmpty() ? -1 : qRound(words.front().toDouble()));
    }
    return widths;
}

// Whether qpdf finds nothing wrong with a file.
bool qpdfChecks(const QString &path)
{
    QProcess qpdf;
    qpdf.start("qpdf", {"--check", path});
    return qpdf.waitForFinished(60000) && qpdf.exitStatus() == QProcess::NormalExit && qpdf.exitCode() == 0;
}

// The kinds of streams ffprobe finds, in order ("video,audio").
QString streams(const QString &path)
{
    return QString::fromUtf8(
               run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "default=nw=1:nk=1", path}))
        .trimmed()
        .split('\n', Qt::SkipEmptyParts)
        .join(',');
}

class X11ToolWindowTest : public testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(test::installed({QStringLiteral("Xvfb"), QStringLiteral("openbox")}));
        x = std::make_unique<XServer>(true);
        if (!x->problem().isEmpty())
            FAIL() << "the X server did not start: " << x->problem().toStdString();
        QDir(dir.path()).mkdir("runtime");
        ::chmod(QFile::encodeName(dir.file("runtime")).constData(), 0700);
        QDir(dir.path()).mkdir("files");
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("DISPLAY", QString::fromLatin1(x->display()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("XDG_RUNTIME_DIR", dir.file("runtime"));
        environment.insert("XDG_CONFIG_HOME", dir.file("config"));
        environment.insert("HOME", dir.path());
        dir.write("config/toviconvert/defaults.json", R"({"introductionShown":true})");
        environment.insert("TOVI_TRACE", dir.file("trace"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TOVICONVERT_BINARY, {});
        ASSERT_TRUE(waitFor([&] { return traced("ready") == 1; }, 20000)) << "the application started";
    }
    void TearDown() override
    {
        twin.reset();
        for (QProcess *p : {&app, &source}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished();
        }
    }

    static bool waitFor(const std::function<bool()> &done, int ms = 10000) { return XServer::waitFor(done, ms); }
    AppTrace trace() const { return AppTrace(dir.file("trace")); }
    int traced(const QByteArray &event) const { return trace().count(event); }
    // The last traced event starting with `prefix`.
    QByteArray lastTrace(const QByteArray &prefix) const { return trace().last(prefix); }
    std::string traceText() const { return trace().text(); }
    std::optional<std::uint32_t> waitForWindow(const QString &title, int ms = 10000)
    {
        std::optional<std::uint32_t> found;
        waitFor([&] { return (found = x->findWindow(title)).has_value(); }, ms);
        return found;
    }
    // The files in the folder of the sources, sorted.
    QStringList files() const
    {
        QStringList names = QDir(dir.file("files")).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }

    // A picture of noise made by vips, 900 × 600.
    QString noise(const QString &name)
    {
        const QString path = dir.file("files/" + name);
        run("vips", {"gaussnoise", path + (path.endsWith(".jpg") ? "[Q=95]" : ""), "900", "600", "--sigma", "40",
                     "--mean", "120"});
        return path;
    }
    // A PDF of one picture per page, each page as wide as its picture (so its
    // width tells the pages apart), made by vips and img2pdf.
    QString pagesPdf(const QString &name, const QList<int> &widths)
    {
        QStringList pictures;
        for (const int width : widths) {
            pictures << dir.file(QString("page-%1.png").arg(width));
            run("vips", {"gaussnoise", pictures.back(), QString::number(width), "400", "--sigma", "30"});
        }
        const QString path = dir.file("files/" + name);
        run("img2pdf", QStringList(pictures) << "-o" << path);
        return path;
    }
    // A test pattern with a tone, made by ffmpeg.
    QString clip(const QString &name, const QString &size, double seconds, const QString &bitrate)
    {
        const QString path = dir.file("files/" + name);
        run("ffmpeg", {"-v",        "error",
                       "-f",        "lavfi",
                       "-i",        QString("testsrc2=size=%1:rate=25").arg(size),
                       "-f",        "lavfi",
                       "-i",        "sine=frequency=440",
                       "-t",        QString::number(seconds),
                       "-c:v",      "libx264",
                       "-preset",   "ultrafast",
                       "-b:v",      bitrate,
                       "-pix_fmt",  "yuv420p",
                       "-c:a",      "aac",
                       "-shortest", path});
        return path;
    }

    // Drags `paths` from a Qt drag source, taps Shift and Alt on the way, and
    // drops them on the Tools wheel's wedge of `tool`. Returns where it dropped.
    QPoint dropOnTool(const QStringList &paths, FileTool tool)
    {
        source.setProcessEnvironment(environment);
        source.start(TOVI_QT_DRAG_SOURCE, paths);
        EXPECT_TRUE(source.waitForStarted());
        const std::optional<std::uint32_t> window = waitForWindow("Qt drag source");
        if (!window) {
            ADD_FAILURE() << "no drag source";
            return {};
        }
        QPoint at = x->geometry(*window).center();
        x->movePointer(at);
        x->button(true);
        const std::uint32_t before = x->selectionOwner("XdndSelection");
        if (!waitFor([&] {
                at += QPoint(3, 2);
                x->movePointer(at);
                return x->selectionOwner("XdndSelection") != before;
            })) {
            ADD_FAILURE() << "the source did not start a drag";
            return {};
        }
        const QPoint centre(700, 430);
        x->glidePointer(at, centre);
        x->key(shiftL, true);
        x->key(altL, true);
        const std::optional<std::uint32_t> panel = waitForWindow(wheelTitle);
        x->key(altL, false);
        x->key(shiftL, false);
        if (!panel || !waitFor([&] { return traced("presented") >= 1; })) {
            ADD_FAILURE() << "the Tools wheel did not open: " << traceText();
            return {};
        }
        const QList<FileTool> tools = WheelOrdering::toolsWheelTools(paths);
        const int index = int(tools.indexOf(tool));
        if (index < 0 || tools.size() > 7) {
            ADD_FAILURE() << "the tool is not a wedge of " << tools.size();
            return {};
        }
        const QRect frame = x->geometry(*panel);
        const QPointF middle(frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0);
        const WheelGeometry geometry{int(tools.size())};
        const QPoint wedge =
            polarPoint(middle, (geometry.innerRadius + geometry.outerRadius) / 2, geometry.centerAngle(index))
                .toPoint();
        x->glidePointer(centre, wedge);
        const QByteArray highlighted = "highlight-" + QByteArray::number(index);
        const auto lit = [&] { return lastTrace("highlight") == highlighted; };
        int jitter = 0;
        // The drag source, another process, may still send positions of the
        // glide once the wedge lit (under load): it must stay lit a moment
        // with the pointer still before the drop.
        bool settled = false;
        for (int attempt = 0; attempt < 10 && !settled; ++attempt) {
            if (!waitFor([&] {
                    x->movePointer(wedge + QPoint(++jitter % 2, 0));
                    return lit();
                }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            settled = lit();
        }
        if (!settled)
            ADD_FAILURE() << "the wedge was not highlighted: " << traceText();
        x->button(false);
        return wedge;
    }

    // Drops the files on the tool and waits for its window; its frame on screen.
    std::optional<QRect> openTool(const QStringList &paths, FileTool tool, const QString &title)
    {
        drop = dropOnTool(paths, tool);
        if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure())
            return std::nullopt;
        const QByteArray opened = "tool-opened-" + FileTools::caseName(tool).toUtf8();
        if (!waitFor([&] { return traced(opened) == 1; }, 20000)) {
            ADD_FAILURE() << "no tool window: " << traceText();
            return std::nullopt;
        }
        window = waitForWindow(title);
        if (!window) {
            ADD_FAILURE() << "no window titled " << title.toStdString();
            return std::nullopt;
        }
        return x->geometry(*window);
    }

    // The same editor in this process, laid out at the window's size.
    QWidget *makeTwin(FileTool tool, const QStringList &paths)
    {
        const ToolEditor *editor = ToolLauncher::editor(tool);
        if (!editor)
            return nullptr;
        ToolInput input{tool, paths, {}};
        if (FileTools::row(tool).opening == ToolOpening::imageEditor) {
            for (const QString &path : paths)
                input.images.append(EditableImage::load(path));
        }
        EditorActions actions{[] {}, [](const SaveOutcome &) {}, [](const Error &) {}, [] {}};
        twin.reset(editor->make(input, actions));
        twin->setFixedSize(FileTools::windowSize(tool, paths.size()));
        twin->show();
        QCoreApplication::processEvents();
        return twin.get();
    }
    // Where a point of a twin's widget is on screen.
    QPoint onScreen(const QWidget *widget, QPointF point) const
    {
        return origin + widget->mapTo(twin.get(), point.toPoint());
    }
    QPoint primaryButton() const
    {
        const auto *chrome = twin->findChild<EditorChrome *>();
        return chrome ? onScreen(chrome->primaryButton(), QRectF(chrome->primaryButton()->rect()).center()) : QPoint();
    }

    void click(QPoint at)
    {
        x->movePointer(at - QPoint(2, 0));
        x->movePointer(at);
        x->button(true);
        x->button(false);
    }
    void drag(QPoint from, QPoint to)
    {
        x->movePointer(from - QPoint(2, 0));
        x->movePointer(from);
        x->button(true);
        x->glidePointer(from, to, 4);
        x->button(false);
    }
    void tap(std::uint32_t keysym)
    {
        x->key(keysym, true);
        x->key(keysym, false);
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            tap(c.unicode());
    }
    // Clicks a field of the window, empties it and types `text`, until the
    // primary button comes on: under load the window can still be laying the
    // field out when the first click arrives.
    void fill(QPoint field, const QString &text)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            click(field);
            // Emptied with End and Backspace: a modifier chord (Control+A) races
            // the keyboard state the client reads from the server.
            tap(endKey);
            for (int i = 0; i < 8; ++i)
                tap(backspaceKey);
            type(text);
            tap(tabKey);
            if (waitFor([&] { return lastTrace("tool-primary-") == "tool-primary-enabled"; }, 5000))
                return;
        }
        ADD_FAILURE() << "typing " << text.toStdString() << " did not enable the button: " << traceText();
    }
    // Return presses the primary button once the window has the keyboard.
    void pressReturn()
    {
        EXPECT_TRUE(waitFor([&] { return window && x->activeWindow() == *window; })) << "the window took the keyboard";
        tap(returnKey);
    }
    bool windowCloses()
    {
        return waitFor([&] { return traced("tool-closed") == 1 && !x->findWindow(title); }, 20000);
    }

    std::unique_ptr<XServer> x;
    test::TempDir dir;
    QProcessEnvironment environment;
    QProcess app;
    QProcess source;
    std::unique_ptr<QWidget> twin;
    QPoint drop;
    QPoint origin;
    QString title;
    std::optional<std::uint32_t> window;
};

// What a row expects of its saved file, where the window's use decides it.
struct Expected
{
    QSize size;
    double seconds = 0;
};

// One tool window from the drop to the saved file.
struct ToolCase
{
    const char *name;
    FileTool tool;
    const char *title;
    // Makes the dropped file and returns its path.
    QString (*make)(X11ToolWindowTest &test);
    // Acts in the open window as a user does and saves.
    Expected (*use)(X11ToolWindowTest &test, const QString &path);
    // The name of the saved file beside the source.
    const char *saved;
    // Checks the saved file.
    void (*check)(const QString &source, const QString &saved, const Expected &expected);
};

std::ostream &operator<<(std::ostream &out, const ToolCase &row)
{
    return out << row.name;
}

// Waits until the window's primary button can be pressed (a clip read, an
// estimate made, a cut-out computed).
void waitForPrimary(X11ToolWindowTest &t, int ms = 30000)
{
    ASSERT_TRUE(t.waitFor([&] { return t.lastTrace("tool-primary-") == "tool-primary-enabled"; }, ms)) << t.traceText();
}

SegmentedPicker *picker(QWidget *twin, const QString &name)
{
    for (auto *candidate : twin->findChildren<SegmentedPicker *>()) {
        if (candidate->accessibleName() == name)
            return candidate;
    }
    return nullptr;
}

// The middle of segment `index` of a picker, in its own coordinates.
QPointF segment(const SegmentedPicker *picker, int index)
{
    const double width = double(picker->width()) / double(picker->titles().size());
    return {width * (index + 0.5), picker->height() / 2.0};
}

const ToolCase toolCases[] = {
    {"Compress", FileTool::compress, "Compress", [](X11ToolWindowTest &t) { return t.noise("photo.png"); },
     [](X11ToolWindowTest &t, const QString &path) {
         QWidget *twin = t.makeTwin(FileTool::compress, {path});
         SegmentedPicker *format = picker(twin, "Format");
         EXPECT_TRUE(format);
         if (!format)
             return Expected{};
         EXPECT_EQ(format->titles().value(1), "JPEG");
         // Noise kept as PNG gets no smaller: the estimate turns the button off.
         EXPECT_TRUE(t.waitFor([&] { return t.lastTrace("tool-primary-") == "tool-primary-disabled"; }, 30000))
             << t.traceText();
         // As a JPEG it does: the button comes back and saves.
         t.click(t.onScreen(format, segment(format, 1)));
         waitForPrimary(t);
         t.click(t.primaryButton());
         return Expected{QSize(900, 600)};
     },
     "photo Compressed.jpg",
     [](const QString &source, const QString &saved, const Expected &expected) {
         QFile file(saved);
         ASSERT_TRUE(file.open(QIODevice::ReadOnly));
         EXPECT_TRUE(file.read(3).startsWith("\xFF\xD8\xFF")) << "a JPEG";
         EXPECT_EQ(imageSize(saved), expected.size);
         EXPECT_LT(QFileInfo(saved).size(), QFileInfo(source).size());
     }},
    {"Crop", FileTool::crop, "Crop", [](X11ToolWindowTest &t) { return t.noise("photo.jpg"); },
     [](X11ToolWindowTest &t, const QString &path) {
         QWidget *twin = t.makeTwin(FileTool::crop, {path});
         auto *canvas = twin->findChild<CropCanvas *>();
         EXPECT_TRUE(canvas && canvas->scale() > 0);
         if (!canvas || canvas->scale() <= 0)
             return Expected{};
         // Nothing to crop yet: the button waits for a change.
         EXPECT_TRUE(t.waitFor([&] { return t.lastTrace("tool-primary-") == "tool-primary-disabled"; }))
             << t.traceText();
         // The bottom right handle, taken on its inner half (the corner is the
         // canvas's edge), pulled in along the picture's own 3:2.
         const QPointF corner = canvas->handlePoint(CropHandle::bottomRight) - QPointF(5, 5);
         EXPECT_EQ(canvas->grab(corner), int(CropHandle::bottomRight));
         const QPointF by(-120, -80);
         t.drag(t.onScreen(canvas, corner), t.onScreen(canvas, corner + by));
         waitForPrimary(t);
         t.tap(returnKey);
         const double s = canvas->scale();
         return Expected{QSize(qRound(900 + by.x() / s), qRound(600 + by.y() / s))};
     },
     "photo Cropped.jpg",
     [](const QString &, const QString &saved, const Expected &expected) {
         const QSize size = imageSize(saved);
         // A point of the pointer is about 1 / scale pixels.
         EXPECT_NEAR(size.width(), expected.size.width(), 4) << size.width() << "x" << size.height();
         EXPECT_NEAR(size.height(), expected.size.height(), 4) << size.width() << "x" << size.height();
     }},
    {"Resize", FileTool::resize, "Resize", [](X11ToolWindowTest &t) { return t.noise("photo.jpg"); },
     [](X11ToolWindowTest &t, const QString &path) {
         auto *twin = qobject_cast<ResizeEditor *>(t.makeTwin(FileTool::resize, {path}));
         EXPECT_TRUE(twin);
         if (!twin)
             return Expected{};
         waitForPrimary(t);
         // "Long side", then 300 typed into its field.
         SegmentedPicker *mode = twin->modePicker();
         t.click(t.onScreen(mode, segment(mode, 1)));
         // 1920 px, the field's first value, would enlarge: nothing to do. Once
         // the window says so, its field is laid out where the twin's is.
         EXPECT_TRUE(t.waitFor([&] { return t.lastTrace("tool-primary-") == "tool-primary-disabled"; }))
             << t.traceText();
         QTest::mouseClick(mode, Qt::LeftButton, {}, segment(mode, 1).toPoint());
         QCoreApplication::processEvents();
         QLineEdit *field = twin->longEdgeField();
         EXPECT_TRUE(field->isVisible());
         t.fill(t.onScreen(field, QRectF(field->rect()).center()), "300");
         t.click(t.primaryButton());
         return Expected{QSize(300, 200)};
     },
     "photo Resized.jpg",
     [](const QString &, const QString &saved, const Expected &expected) {
         EXPECT_EQ(imageSize(saved), expected.size);
     }},
    {"Metadata", FileTool::metadata, "Metadata",
     [](X11ToolWindowTest &t) {
         const QString path = t.noise("phone.jpg");
         run("exiftool",
             {"-q", "-overwrite_original", "-Make=Phonemaker", "-Model=Phone 9", "-SerialNumber=SN12345",
              "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", path});
         return path;
     },
     [](X11ToolWindowTest &t, const QString &path) {
         EXPECT_TRUE(run("exiftool", {"-s", "-GPSLatitude", path}).contains("GPSLatitude")) << "the fixture has GPS";
         t.makeTwin(FileTool::metadata, {path});
         waitForPrimary(t);
         t.click(t.primaryButton());
         return Expected{QSize(900, 600)};
     },
     "phone Clean.jpg",
     [](const QString &, const QString &saved, const Expected &expected) {
         EXPECT_EQ(imageSize(saved), expected.size);
         const QByteArray tags = run("exiftool", {"-a", "-G1", "-s", saved});
         ASSERT_FALSE(tags.isEmpty());
         for (const char *gone : {"GPS", "SerialNumber", "Phonemaker"})
             EXPECT_FALSE(tags.contains(gone)) << gone << " survived:\n" << tags.toStdString();
     }},
    {"RemoveBackground", FileTool::removeBackground, "Remove Background",
     [](X11ToolWindowTest &t) {
         const QString path = t.dir.file("files/portrait.jpg");
         figure(600, 400).save(path, "JPEG", 92);
         return path;
     },
     [](X11ToolWindowTest &t, const QString &) {
         // The cut-out is computed when the window opens; Return saves it.
         waitForPrimary(t, 120000);
         t.pressReturn();
         return Expected{QSize(600, 400)};
     },
     "portrait No Background.png",
     [](const QString &, const QString &saved, const Expected &expected) {
         const QImage cutOut(saved);
         ASSERT_EQ(cutOut.size(), expected.size);
         ASSERT_TRUE(cutOut.hasAlphaChannel());
         EXPECT_GT(qAlpha(cutOut.pixel(300, 220)), 230) << "the body stays";
         for (const QPoint p : {QPoint(10, 10), QPoint(590, 390), QPoint(60, 200)})
             EXPECT_LT(qAlpha(cutOut.pixel(p)), 25) << "the wall goes at " << p.x() << "," << p.y();
     }},
    {"Trim", FileTool::trim, "Trim", [](X11ToolWindowTest &t) { return t.clip("clip.mp4", "320x240", 4, "400k"); },
     [](X11ToolWindowTest &t, const QString &path) {
         auto *twin = qobject_cast<MediaTrimEditor *>(t.makeTwin(FileTool::trim, {path}));
         EXPECT_TRUE(twin);
         if (!twin)
             return Expected{};
         // Both read the clip: the window lays out its ready state.
         waitForPrimary(t);
         EXPECT_TRUE(t.waitFor([&] { return twin->shown()->isReady() && !twin->shown()->thumbnails().isEmpty(); }));
         TrimRangeControl *range = twin->range();
         // The start handle, a quarter of the way in: the first second goes.
         const QPointF handle(TrimRangeControl::handleWidth / 2, range->height() / 2.0);
         t.drag(t.onScreen(range, handle), t.onScreen(range, handle + QPointF(range->width() / 4.0, 0)));
         // Return, not a click: a pointer motion queued behind the release can be
         // merged into the drag by the X11 client's motion compression.
         t.tap(returnKey);
         return Expected{{}, 3.0};
     },
     "clip Trimmed.mp4",
     [](const QString &, const QString &saved, const Expected &expected) {
         EXPECT_EQ(streams(saved), "video,audio");
         EXPECT_NEAR(duration(saved), expected.seconds, 0.15);
     }},
    {"CompressVideo", FileTool::compressVideo, "Compress Video",
     [](X11ToolWindowTest &t) { return t.clip("clip.mp4", "1280x720", 2, "8M"); },
     [](X11ToolWindowTest &t, const QString &) {
         // The estimate enables the button; Return saves.
         waitForPrimary(t);
         t.pressReturn();
         return Expected{{}, 2.0};
     },
     "clip Compressed.mp4",
     [](const QString &source, const QString &saved, const Expected &expected) {
         EXPECT_EQ(streams(saved), "video,audio");
         EXPECT_NEAR(duration(saved), expected.seconds, 0.1);
         EXPECT_LT(QFileInfo(saved).size(), QFileInfo(source).size());
     }},
    {"Pages", FileTool::organizePages, "Pages",
     [](X11ToolWindowTest &t) {
         return t.pagesPdf("deck.pdf", {300, 400, 500});
     },
     [](X11ToolWindowTest &t, const QString &path) {
         auto *twin = qobject_cast<PDFPagesEditor *>(t.makeTwin(FileTool::organizePages, {path}));
         EXPECT_TRUE(twin);
         if (!twin)
             return Expected{};
         EXPECT_TRUE(t.waitFor([&] { return twin->model().isLoaded(0); }, 20000));
         QCoreApplication::processEvents();
         // Nothing changed yet: nothing to save.
         EXPECT_TRUE(t.waitFor([&] { return t.lastTrace("tool-primary-") == "tool-primary-disabled"; }))
             << t.traceText();
         PDFPageGrid *grid = twin->grid();
         t.drag(t.onScreen(grid, grid->cellRect(0).center()), t.onScreen(grid, grid->cellRect(2).center()));
         waitForPrimary(t);
         t.tap(returnKey);
         return Expected{};
     },
     "deck Edited.pdf",
     [](const QString &source, const QString &saved, const Expected &) {
         const QList<int> before = pageWidths(source);
         ASSERT_EQ(before.size(), 3);
         EXPECT_EQ(pageWidths(saved), (QList<int>{before[1], before[2], before[0]})) << "the first page moved last";
         EXPECT_TRUE(qpdfChecks(saved));
     }},
    {"Split", FileTool::splitPDF, "Split PDF",
     [](X11ToolWindowTest &t) {
         return t.pagesPdf("report.pdf", {300, 400, 500});
     },
     [](X11ToolWindowTest &t, const QString &path) {
         auto *twin = qobject_cast<PDFSplitEditor *>(t.makeTwin(FileTool::splitPDF, {path}));
         EXPECT_TRUE(twin);
         if (!twin)
             return Expected{};
         waitForPrimary(t);
         // "Ranges", then one range typed into its field.
         SegmentedPicker *mode = twin->modePicker();
         t.click(t.onScreen(mode, segment(mode, 2)));
         EXPECT_TRUE(t.waitFor([&] { return t.lastTrace("tool-primary-") == "tool-primary-disabled"; }))
             << "no ranges yet: " << t.traceText();
         QTest::mouseClick(mode, Qt::LeftButton, {}, segment(mode, 2).toPoint());
         QCoreApplication::processEvents();
         QLineEdit *field = twin->rangesField();
         EXPECT_TRUE(field->isVisible());
         t.fill(t.onScreen(field, QRectF(field->rect()).center()), "2-3");
         t.tap(returnKey);
         return Expected{};
     },
     "report Pages 2-3.pdf",
     [](const QString &source, const QString &saved, const Expected &) {
         const QList<int> before = pageWidths(source);
         ASSERT_EQ(before.size(), 3);
         EXPECT_EQ(pageWidths(saved), before.mid(1));
         EXPECT_TRUE(qpdfChecks(saved));
     }},
    {"CompressPDF", FileTool::compressPDF, "Compress PDF",
     [](X11ToolWindowTest &t) {
         const QString photo = t.noise("photo.jpg");
         const QString path = t.dir.file("files/photos.pdf");
         run("img2pdf", {photo, "-o", path});
         QFile::remove(photo);
         return path;
     },
     [](X11ToolWindowTest &t, const QString &) {
         // The estimate enables the button; Return saves.
         waitForPrimary(t);
         t.pressReturn();
         return Expected{};
     },
     "photos Compressed.pdf",
     [](const QString &source, const QString &saved, const Expected &) {
         EXPECT_LT(QFileInfo(saved).size(), QFileInfo(source).size());
         EXPECT_EQ(pageWidths(saved), pageWidths(source));
         EXPECT_TRUE(qpdfChecks(saved));
     }},
    {"OCR", FileTool::ocr, "Recognise Text",
     [](X11ToolWindowTest &t) {
         const QString path = t.dir.file("files/scan.png");
         tovi::test::scan(1000, 360, 3).save(path);
         return path;
     },
     [](X11ToolWindowTest &t, const QString &) {
         waitForPrimary(t);
         t.pressReturn();
         return Expected{};
     },
     "scan OCR.pdf",
     [](const QString &, const QString &saved, const Expected &) {
         EXPECT_TRUE(qpdfChecks(saved));
         const QByteArray text = run("pdftotext", {saved, "-"});
         EXPECT_TRUE(text.contains("Invoice number 4101")) << text.toStdString();
     }},
};

class ToolWindowCase : public X11ToolWindowTest, public testing::WithParamInterface<ToolCase>
{
};

// The window opens at the drop, is used with the pointer and the keyboard, saves
// beside the source, and closes; the source is untouched and nothing else is written.
TEST_P(ToolWindowCase, SavesBesideTheSourceFromARealDrag)
{
    const ToolCase &row = GetParam();
    if (row.tool == FileTool::removeBackground) {
        ASSERT_FALSE(BackgroundRemover::modelPath().isEmpty()) << test::segmentationModelMissing;
    }
    ASSERT_TRUE(ToolLauncher::editor(row.tool)) << "the tool has a window";
    const QString path = row.make(*this);
    ASSERT_TRUE(QFileInfo(path).size() > 0) << "fixture " << path.toStdString();
    const QByteArray before = sha256(path);
    title = row.title;
    const std::optional<QRect> frame = openTool({path}, row.tool, title);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->contains(drop)) << "opened at the pointer";
    origin = frame->topLeft();
    const Expected expected = row.use(*this, path);
    ASSERT_FALSE(HasFatalFailure());
    if (twin) {
        ASSERT_EQ(frame->size(), twin->size()) << "the window is as large as its twin";
    }

    const QString saved = dir.file(QString("files/") + row.saved);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(saved); }, 60000))
        << "saved " << row.saved << "; files: " << files().join(", ").toStdString() << "; trace: " << traceText();
    ASSERT_TRUE(windowCloses()) << traceText();
    EXPECT_EQ(traced("toast-checkmark"), 1) << traceText();
    row.check(path, saved, expected);
    EXPECT_EQ(sha256(path), before) << "the source is untouched";
    QStringList written{QFileInfo(path).fileName(), row.saved};
    written.sort();
    EXPECT_EQ(files(), written) << "nothing else is written";
}

INSTANTIATE_TEST_SUITE_P(, ToolWindowCase, testing::ValuesIn(toolCases),
                         [](const testing::TestParamInfo<ToolCase> &info) { return std::string(info.param.name); });

// A window opened by a drop takes the keyboard; Escape closes it and nothing is written.
TEST_F(X11ToolWindowTest, EscapeClosesTheWindowWithoutWriting)
{
    const QString path = noise("photo.jpg");
    title = "Crop";
    const std::optional<QRect> frame = openTool({path}, FileTool::crop, title);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->contains(drop));
    ASSERT_TRUE(waitFor([&] { return x->activeWindow() == *window; })) << "the window took the keyboard";
    tap(escapeKey);
    ASSERT_TRUE(windowCloses()) << traceText();
    EXPECT_EQ(files(), QStringList{"photo.jpg"});
    EXPECT_EQ(traced("toast-checkmark"), 0);
}

// A save that fails (the folder went away while the window was open) keeps the
// window and says "Couldn't save"; nothing is left behind, and the window can
// still be closed.
TEST_F(X11ToolWindowTest, AFailedSaveKeepsTheWindowAndLeavesNothing)
{
    const QString path = noise("photo.jpg");
    title = "Compress";
    ASSERT_TRUE(openTool({path}, FileTool::compress, title));
    waitForPrimary(*this);
    ASSERT_TRUE(QDir(dir.path()).rename("files", "moved"));
    tap(returnKey);
    ASSERT_TRUE(waitFor([&] { return traced("toast-exclamationmark.triangle") == 1; }, 30000)) << traceText();
    // The window stays, ready for another try.
    ASSERT_TRUE(waitFor([&] { return lastTrace("tool-primary-") == "tool-primary-enabled"; })) << traceText();
    EXPECT_TRUE(x->findWindow(title));
    EXPECT_EQ(traced("tool-closed"), 0);
    EXPECT_EQ(QDir(dir.file("moved")).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"photo.jpg"});
    EXPECT_FALSE(QFileInfo::exists(dir.file("files")));
    tap(escapeKey);
    EXPECT_TRUE(windowCloses());
}

} // namespace
