// The tool windows while a save goes wrong or runs: each image window whose
// folder went away before the save keeps its window and shows "Couldn’t save"
// (rendered with its toast below the window), and the media windows with an
// export in progress, which closing the window stops without leaving a file.

#include "ToolRenders.h"
#include "ToolTestSupport.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/FileTool.h"
#include "Image/BackgroundRemover.h"
#include "Image/EditableImage.h"
#include "Platform/fake/FakePlatform.h"
#include "Support/ToastView.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/CropEditor.h"
#include "ToolWindows/Image/CropModel.h"
#include "ToolWindows/Media/MediaTrimEditor.h"
#include "ToolWindows/Media/TrimModel.h"
#include "ToolWindows/Media/VideoCompressEditor.h"
#include "ToolWindows/Media/VideoCompressModel.h"
#include "ToviKit/ToviForm.h"

#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QPainter>
#include <QProcess>

using namespace tovi;
using namespace tovi::test;

namespace {

// A harbour at dusk, so the windows show a picture rather than a flat field.
QImage harbour(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(70, 110, 170));
    sky.setColorAt(0.6, QColor(240, 170, 120));
    sky.setColorAt(0.61, QColor(40, 70, 110));
    sky.setColorAt(1, QColor(20, 40, 70));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(180, 60, 40));
    p.drawEllipse(QRectF(w * 0.35, h * 0.3, w * 0.3, h * 0.5));
    p.setBrush(QColor(40, 45, 55));
    p.drawRect(QRectF(0, h * 0.55, w * 0.25, h * 0.06));
    return image;
}

class Windows : public ToolWindowsFixture
{
public:
    EditorWindowController *open(FileTool tool, const QStringList &paths)
    {
        EditorWindowController *window =
            ToolLauncher::open(tool, paths, {600, 500}, ToolLauncher::Services{ConversionRunner::shared(), toasts});
        EXPECT_TRUE(window);
        if (window) {
            // Pictures are read after the window shows; the editor follows.
            EXPECT_TRUE(waitFor([&] { return !ToolLauncher::opening(window); }, 60000));
            EXPECT_TRUE(waitFor([&] { return std::abs(window->presence() - 1) < 1e-3; }, 3000));
        }
        return window;
    }
};

// The window with the toast it showed centred below it, on the render's desktop.
QImage windowWithToast(EditorWindowController *controller, const Toast &toast, qreal ratio)
{
    const QImage window = renderWindow(controller, ratio);
    const QSizeF windowSize = QSizeF(window.size()) / ratio;
    const QSizeF toastSize = ToastController::panelSize;
    const QSizeF size(std::max(windowSize.width(), toastSize.width()), windowSize.height() + toastSize.height());
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    const bool dark = ToviTheme::isDark(QApplication::palette());
    image.fill(dark ? QColor(58, 60, 66) : QColor(198, 204, 214));
    QPainter p(&image);
    p.drawImage(QPointF((size.width() - windowSize.width()) / 2, 0), window);
    p.translate((size.width() - toastSize.width()) / 2, windowSize.height() - 8);
    ToastFrame frame;
    frame.toast = toast;
    frame.dark = dark;
    ToastPainter painter;
    painter.paint(p, frame);
    return image;
}

// A change that makes the window's save do something (a crop needs one).
void prepare(FileTool tool, QWidget *content)
{
    if (tool == FileTool::crop) {
        auto *crop = qobject_cast<CropEditor *>(content);
        ASSERT_TRUE(crop);
        crop->model().drag(CropHandle::bottomRight, QPointF(-200, -120));
        crop->model().endDrag();
    }
}

} // namespace

// Every image window whose folder is gone by the time of the save: the window
// stays with its button ready again, the toast says "Couldn’t save" and names
// the folder, and nothing appears anywhere.
TEST(ToolSaveStates, ImageWindowsKeepTheirWindowWhenTheSaveFails)
{
    const struct
    {
        FileTool tool;
        const char *name;
    } tools[] = {{FileTool::compress, "image-compress"},
                 {FileTool::crop, "image-crop"},
                 {FileTool::resize, "image-resize"},
                 {FileTool::metadata, "image-metadata"},
                 {FileTool::removeBackground, "image-removebg"}};
    Windows windows;
    for (const RenderAppearance &appearance : renderAppearances) {
        applyRenderAppearance(appearance.dark);
        for (const auto &t : tools) {
            SCOPED_TRACE(t.name);
            if (t.tool == FileTool::removeBackground && BackgroundRemover::modelPath().isEmpty())
                continue;
            TempDir dir;
            QDir(dir.path()).mkdir("Photos");
            const QString path = dir.file("Photos/Harbour at dusk.jpg");
            ASSERT_TRUE(harbour(1200, 800).save(path, "JPEG", 95));
            // Something for Metadata to strip.
            QProcess exiftool;
            exiftool.start("exiftool", {"-q", "-overwrite_original", "-Make=Phonemaker", "-GPSLatitude=48.85",
                                        "-GPSLatitudeRef=N", path});
            ASSERT_TRUE(exiftool.waitForFinished(30000));
            windows.toasts.shown.clear();
            EditorWindowController *controller = windows.open(t.tool, {path});
            ASSERT_TRUE(controller);
            auto *chrome = controller->content()->findChild<EditorChrome *>();
            ASSERT_TRUE(chrome);
            prepare(t.tool, controller->content());
            // Ready once any first work (an estimate, a cut-out) is done.
            ASSERT_TRUE(waitFor([&] { return chrome->isPrimaryEnabled(); }, 120000));
            ASSERT_TRUE(QDir(dir.path()).rename("Photos", "Moved"));
            chrome->primaryButton()->click();
            ASSERT_TRUE(waitFor([&] { return !windows.toasts.shown.isEmpty(); }, 60000));
            const Toast toast = windows.toasts.shown.last().toast;
            EXPECT_EQ(toast.title, u"Couldn’t save"_qs);
            EXPECT_TRUE(toast.subtitle.value_or(QString()).contains("Photos")) << toast.subtitle->toStdString();
            ASSERT_TRUE(waitFor([&] { return chrome->isPrimaryEnabled(); })) << "ready to try again";
            EXPECT_TRUE(controller->isPresented());
            EXPECT_EQ(QDir(dir.file("Moved")).entryList(QDir::Files | QDir::Hidden | QDir::System),
                      QStringList{"Harbour at dusk.jpg"});
            EXPECT_FALSE(QFileInfo::exists(dir.file("Photos")));
            for (const qreal ratio : {1.0, 2.0}) {
                const QString file = QString("%1/%2-save-failed-%3%4.png")
                                         .arg(rendersDir(), t.name, appearance.name, ratio > 1 ? "@2x" : "");
                EXPECT_TRUE(windowWithToast(controller, toast, ratio).save(file)) << file.toStdString();
            }
            controller->dismiss();
            ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
        }
    }
}

namespace {

// The window as it is now: laid out, but no queued work delivered (an export's
// end would otherwise slip in before the picture is taken).
QImage renderNow(EditorWindowController *controller, qreal ratio)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget *window = controller->window();
    QImage image(window->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    const bool dark = ToviTheme::isDark(QApplication::palette());
    image.fill(dark ? QColor(58, 60, 66) : QColor(198, 204, 214));
    QPainter painter(&image);
    window->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// Trim and Compress Video while their export runs: rendered with the progress
// shown, then closed, which stops the export and leaves no partial file.
TEST(ToolSaveStates, MediaWindowsDuringAnExport)
{
    TempDir dir;
    const QString video = ffmpegClip(dir.file("Harbour.mp4"), 20, 1280, 720, 30);
    ASSERT_TRUE(QFileInfo(video).size() > 0);
    Windows windows;
    for (const RenderAppearance &appearance : renderAppearances) {
        applyRenderAppearance(appearance.dark);
        for (const FileTool tool : {FileTool::trim, FileTool::compressVideo}) {
            SCOPED_TRACE(FileTools::caseName(tool).toStdString());
            EditorWindowController *controller = windows.open(tool, {video});
            ASSERT_TRUE(controller);
            auto *trim = qobject_cast<MediaTrimEditor *>(controller->content());
            auto *compress = qobject_cast<VideoCompressEditor *>(controller->content());
            ASSERT_TRUE(trim || compress);
            EditorChrome *chrome = trim ? trim->chrome() : compress->chrome();
            if (trim) {
                ASSERT_TRUE(
                    waitFor([&] { return trim->shown()->isReady() && !trim->shown()->thumbnails().isEmpty(); }));
                waitFor([] { return false; }, 300); // the player's first frame
                trim->shown()->setStart(2.0);
                trim->shown()->setEnd(17.0);
            }
            ASSERT_TRUE(waitFor([&] { return chrome->isPrimaryEnabled(); }, 30000));
            chrome->primaryButton()->click();
            const auto progress = [&] {
                return trim ? trim->shown()->exportProgress() : compress->model()->exportProgress();
            };
            ASSERT_TRUE(progress()) << "the export runs";
            // A transcode reports as it goes: shown part way.
            if (compress) {
                waitFor([&] { return !progress() || *progress() >= 0.15; }, 60000);
                ASSERT_TRUE(progress()) << "a 20 s transcode still runs";
            }
            EXPECT_FALSE(chrome->isPrimaryEnabled());
            const QString name = trim ? "media-trim-exporting" : "media-compress-exporting";
            for (const qreal ratio : {1.0, 2.0}) {
                const QImage image = renderNow(controller, ratio);
                EXPECT_GT(distinctColours(image), 20);
                const QString file =
                    QString("%1/%2-%3%4.png").arg(rendersDir(), name, appearance.name, ratio > 1 ? "@2x" : "");
                EXPECT_TRUE(image.save(file)) << file.toStdString();
            }
            controller->dismiss();
            ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
            // A trim copies packets and may have finished before the close; then
            // its file is whole. A transcode of 20 s is stopped.
            waitFor([] { return false; }, 300);
            QStringList expected{"Harbour.mp4"};
            QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            if (trim && left.contains("Harbour Trimmed.mp4")) {
                expected.append("Harbour Trimmed.mp4");
                QFile::remove(dir.file("Harbour Trimmed.mp4"));
            }
            expected.sort();
            left.sort();
            EXPECT_EQ(left, expected);
        }
    }
}
