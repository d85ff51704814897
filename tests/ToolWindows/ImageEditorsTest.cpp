// The compress, crop and resize windows: opened from the launcher on real
// pictures, their controls driving the models, the crop canvas's geometry and
// drags, results reported through the window, and renders of every state.

#include "ToolRenders.h"
#include "ToolTestSupport.h"

#include "Convert/ConversionRunner.h"
#include "Image/ImageToolFixtures.h"
#include "Platform/fake/FakePlatform.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorControls.h"
#include "ToolWindows/Framework/EditorFilmstrip.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Image/CompressEditor.h"
#include "ToolWindows/Image/CompressModel.h"
#include "ToolWindows/Image/CropEditor.h"
#include "ToolWindows/Image/CropModel.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/Image/ResizeEditor.h"
#include "ToolWindows/Image/ResizeModel.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviForm.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Opens editor windows through the launcher on a fake platform, works them with clicks, keys and
// drags, and reads both the widgets and the models behind them. A Session has to exist before a
// window is opened: it installs the platform and the toast sink for the whole process, and open()
// hands back a window that has had time to load and appear. editorOf then takes the typed editor
// out of the window. The end of a save is seen as a toast, after which the tests look at files or
// at the window. The last test compares nothing and saves pictures of the windows instead.
struct Session
{
    FakePlatform platform;
    // Taken while the members are initialised, which is before the constructor body installs the
    // fake, so the destructor can put the earlier platform back.
    Platform *previous = &Platform::current();
    RecordingSink toasts;
    Session()
    {
        platform.compositor = true;
        Platform::setCurrent(platform);
        EditorWindowController::setToastSink(&toasts);
    }
    // The order matters: the windows go first, while the sink and the fake platform are still
    // installed. Both are members that die after this body, so the process must stop pointing at
    // them before it ends.
    ~Session()
    {
        for (EditorWindowController *w : EditorWindowController::openWindows())
            w->dismiss();
        // Dismissing does not remove a window at once, so events are pumped until the list is
        // empty. The result is not checked, as a destructor cannot end the test.
        waitFor([] { return EditorWindowController::openWindows().isEmpty(); });
        EditorWindowController::setToastSink(nullptr);
        Platform::setCurrent(*previous);
    }
    // Opens `tool` on `paths` and waits until the window can be used. It returns null if the
    // launcher gives no window, and callers catch that with an ASSERT.
    EditorWindowController *open(FileTool tool, const QStringList &paths)
    {
        EditorWindowController *window =
            ToolLauncher::open(tool, paths, QPointF(600, 500), {ConversionRunner::shared(), toasts});
        if (window) {
            // First the loading has to end, then the window's appearance has to settle at 1.
            // Clicks and geometry read earlier would meet a window that is still changing.
            waitFor([&] { return !ToolLauncher::opening(window); }, 5000);
            // Presence is a fraction that moves towards 1, so it is compared with a small
            // tolerance and not for equality.
            waitFor([&] { return std::abs(window->presence() - 1) < 1e-3; }, 3000);
        }
        return window;
    }
};

// Gives null both for a null window and for content of another type, so a single ASSERT on the
// result covers a window that did not open and a wrong editor.
template <typename T> T *editorOf(EditorWindowController *window)
{
    return window ? qobject_cast<T *>(window->content()) : nullptr;
}

} // namespace

TEST(ImageEditors, CompressWindowEstimatesAndSaves)
{
    Session session;
    TempDir dir;
    // The part in brackets asks the fixture for a JPEG quality and does not end up in the file
    // name: the copy is looked for as "Lake at dusk Compressed.jpg".
    const QString source = photo(dir, u"Lake at dusk.jpg[Q=95]"_qs, 900, 600);
    auto *editor = editorOf<CompressEditor>(session.open(FileTool::compress, {source}));
    ASSERT_TRUE(editor);
    // The summary can speak of a saving only once the estimate has come, so this wait has to
    // precede the check of its text.
    ASSERT_TRUE(waitFor([&] { return editor->model().estimate().has_value(); }));
    EXPECT_TRUE(editor->summaryLabel()->text().contains(u"smaller"_qs));
    // The mode swaps the slider and keeps the other mode's value.
    editor->modePicker()->setFocus();
    QTest::keyClick(editor->modePicker(), Qt::Key_Right);
    EXPECT_EQ(editor->model().options().mode, CompressOptions::Mode::targetSize);
    EXPECT_EQ(editor->slider()->label()->text(), u"Target size"_qs);
    // Each mode has its own value behind the one slider: 50 for the target size here, and 75 for
    // the quality when the Left key switches back.
    EXPECT_EQ(editor->slider()->value(), 50);
    QTest::keyClick(editor->modePicker(), Qt::Key_Left);
    EXPECT_EQ(editor->slider()->value(), 75);
    editor->chrome()->primaryButton()->click();
    // The toast marks the end of the save. Looking for the file before it would race with the
    // writing.
    ASSERT_TRUE(waitFor([&] { return !session.toasts.shown.isEmpty(); }));
    EXPECT_TRUE(QFileInfo::exists(dir.file(u"Lake at dusk Compressed.jpg"_qs)));
}

TEST(ImageEditors, CropCanvasFollowsDragsAndTypedSizes)
{
    Session session;
    TempDir dir;
    QStringList paths;
    // The widths are 400, 500 and 600 with one height, so a crop carried to the other pictures
    // meets different sizes.
    for (int i = 0; i < 3; ++i)
        paths << photo(dir, QStringLiteral("p%1.png").arg(i), 400 + 100 * i, 300);
    auto *editor = editorOf<CropEditor>(session.open(FileTool::crop, paths));
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->filmstrip());
    CropCanvas *canvas = editor->canvas();
    const QRectF picture = canvas->pictureRect();
    EXPECT_NEAR(picture.center().y(), canvas->height() / 2.0, 0.5);
    // Drag the right handle 40 points left: the crop loses 40 / scale pixels.
    const QPoint handle = canvas->handlePoint(CropHandle::right).toPoint();
    // The press fixes where the drag starts, and the move and the release share one end point, so
    // the release adds no further change.
    QTest::mousePress(canvas, Qt::LeftButton, {}, handle);
    QTest::mouseMove(canvas, handle - QPoint(40, 0));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, handle - QPoint(40, 0));
    // 400 is the width of the first picture. Points on screen turn into pixels by dividing by the
    // scale: at 0.8, for example, 40 points are 50 pixels. The tolerance takes up the rounding of
    // the handle to whole points.
    const double lost = 400 - editor->model().crop().width();
    EXPECT_NEAR(lost, 40 / canvas->scale(), 1.5);
    // Only the first picture was dragged. All three count because same-for-all is on at the start
    // and carries the crop to the others.
    EXPECT_EQ(editor->chrome()->primaryButton()->text(), u"Crop 3 Images"_qs);
    EXPECT_NEAR(canvas->handlePoint(CropHandle::right).x(), handle.x() - 40, 1.5);

    // A typed width on the second picture, after switching off same-for-all.
    editor->filmstrip()->sameForAllToggle()->click();
    EXPECT_FALSE(editor->model().sameForAll());
    editor->filmstrip()->nextButton()->click();
    EXPECT_EQ(editor->model().index(), 1);
    editor->widthField()->setText(u"5"_qs);
    // setText does not emit editingFinished, so the signal is sent by hand to make the editor take
    // the value as if typing had ended.
    Q_EMIT editor->widthField()->editingFinished();
    // 5 is below the smallest side of 16, so the model raises it, and the field is rewritten to
    // show the size really in use.
    EXPECT_EQ(editor->model().crop().width(), 16);
    EXPECT_EQ(editor->widthField()->text(), u"16"_qs);

    editor->chrome()->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return !session.toasts.shown.isEmpty(); }));
    EXPECT_TRUE(QFileInfo::exists(dir.file(u"p1 Cropped.png"_qs)));
}

TEST(ImageEditors, ResizeWindowReportsAFailureAndStaysOpen)
{
    Session session;
    TempDir dir;
    // The folder is made first because the picture is written into it.
    QDir().mkpath(dir.file(u"gone"_qs));
    const QString source = photo(dir, u"gone/wide.jpg"_qs, 800, 400);
    EditorWindowController *window = session.open(FileTool::resize, {source});
    auto *editor = editorOf<ResizeEditor>(window);
    ASSERT_TRUE(editor);
    // The starting rule halves the size, so 800 × 400 becomes 400 × 200.
    EXPECT_EQ(editor->summaryLabel()->text(), u"800 × 400  →  400 × 200 px"_qs);
    // Removed only after the window has opened: the picture is already loaded, so it is the save
    // that fails and not the opening.
    QDir(dir.file(u"gone"_qs)).removeRecursively();
    editor->chrome()->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return !session.toasts.shown.isEmpty(); }));
    EXPECT_TRUE(window->isPresented());
    // The button has to come back on after the failure, so the save can be tried again from the
    // same window.
    EXPECT_TRUE(editor->chrome()->primaryButton()->isEnabled());
}

// Every handle is drawn whole inside the picture, for pictures that fill the
// canvas's width or its height, at the whole picture and at small crops in corners.
TEST(ImageEditors, CropHandlesSitInsideThePicture)
{
    Session session;
    TempDir dir;
    // A wide picture, a tall one and one nearer the canvas's shape, so both the width and the
    // height get to be the limiting side.
    for (const QSize size : {QSize(1600, 500), QSize(400, 1600), QSize(800, 600)}) {
        const QString name = QStringLiteral("p%1x%2.png").arg(size.width()).arg(size.height());
        EditorWindowController *window = session.open(FileTool::crop, {photo(dir, name, size.width(), size.height())});
        auto *editor = editorOf<CropEditor>(window);
        ASSERT_TRUE(editor);
        CropCanvas *canvas = editor->canvas();
        const QRectF picture = canvas->pictureRect();
        // The whole picture, then 60 pixel squares in the top left and bottom right corners, where
        // a handle centred on its corner would stick out of the picture.
        const QList<QRectF> crops = {QRectF(QPointF(0, 0), size), QRectF(0, 0, 60, 60),
                                     QRectF(size.width() - 60, size.height() - 60, 60, 60)};
        for (const QRectF &crop : crops) {
            editor->model().setCrop(crop);
            for (CropHandle h : allCropHandles) {
                const QRectF r = canvas->handleRect(h);
                // The hundredth of a point on each side absorbs floating-point error where a
                // handle's edge lies exactly on the picture's edge.
                EXPECT_TRUE(picture.adjusted(-0.01, -0.01, 0.01, 0.01).contains(r))
                    << name.toStdString() << " handle " << int(h) << " at " << r.x() << "," << r.y() << " " << r.width()
                    << "x" << r.height();
                // It still marks its own edge or corner.
                EXPECT_TRUE(r.adjusted(-0.01, -0.01, 0.01, 0.01).contains(canvas->handlePoint(h)));
            }
        }
        // The window has to be gone before the next size opens, so each round begins with no other
        // window.
        window->dismiss();
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    }
}

// The preset that the rule matches shows as on, and only that one.
TEST(ImageEditors, ResizeShowsTheActivePreset)
{
    Session session;
    TempDir dir;
    EditorWindowController *window = session.open(FileTool::resize, {photo(dir, u"wide.jpg"_qs, 800, 400)});
    auto *editor = editorOf<ResizeEditor>(window);
    ASSERT_TRUE(editor);
    // Joins the labels of all the checked presets. One comparison then shows both which preset is
    // on and that no other is, and an empty string means none.
    const auto on = [&] {
        QStringList checked;
        for (const auto &[button, side] : editor->presets()) {
            if (button->isChecked())
                checked.append(button->text());
        }
        return checked.join(u',').toStdString();
    };
    // An ASSERT because the presets are reached by index further down.
    ASSERT_EQ(editor->presets().size(), 4);
    EXPECT_EQ(on(), "50%");
    editor->presets()[2].first->click();
    EXPECT_EQ(editor->model().rule().mode, ResizeRule::Mode::longEdge);
    EXPECT_EQ(on(), "1920 px");
    // Clicking the preset that is on keeps it on.
    editor->presets()[2].first->click();
    // A plain checkable button would switch off at the second click, so the editor has to keep it
    // in step with the rule, which has not changed.
    EXPECT_EQ(on(), "1920 px");
    ResizeRule rule = editor->model().rule();
    // 1000 belongs to no preset, so all of them go off although the mode is still the long edge.
    rule.longEdge = 1000;
    editor->model().setRule(rule);
    EXPECT_EQ(on(), "");
    // The long edge of 1000 stays in the rule, but a preset is matched only on the value its mode
    // uses, so 50% shows as on again.
    rule.mode = ResizeRule::Mode::percent;
    rule.percent = 50;
    editor->model().setRule(rule);
    EXPECT_EQ(on(), "50%");

    // The one that is on is drawn in the accent, with its label readable on it.
    const QImage shot = editor->grab().toImage();
    const QAbstractButton *active = editor->presets()[0].first, *other = editor->presets()[1].first;
    // Four points in from the left edge at half height, to hit the button's fill and not its
    // label.
    const QPoint a = active->mapTo(editor, QPoint(4, active->height() / 2));
    const QPoint b = other->mapTo(editor, QPoint(4, other->height() / 2));
    // grab() returns device pixels while mapTo gives points, so positions are multiplied by the
    // ratio: at 2, the point (4, 10) is pixel (8, 20).
    const qreal ratio = editor->devicePixelRatioF();
    const QColor fill = shot.pixelColor((QPointF(a) * ratio).toPoint());
    EXPECT_GT(fill.saturationF(), 0.5) << "the active preset is in the accent";
    EXPECT_LT(shot.pixelColor((QPointF(b) * ratio).toPoint()).saturationF(), 0.2);
    EXPECT_GE(ToviContrast::ratio(fill, Qt::white), ToviContrast::text);
}

TEST(ImageEditorRenders, EveryWindowInItsStates)
{
    Session session;
    TempDir dir;
    const QString one = photo(dir, u"Harbour at dawn.jpg[Q=95]"_qs, 1200, 800);
    // The mix brings in two formats, an upright picture, partly clear pixels and a name too long
    // for the filmstrip.
    const QStringList several = {one, photo(dir, u"Forest path.png"_qs, 600, 900),
                                 halfClear(dir, u"Logo with a long name for the filmstrip.png"_qs, 500, 500)};
    // Stored at a low quality, so compressing it again at 100 cannot make it smaller. The case
    // with the notice depends on this.
    const QString small = photo(dir, u"Already small.jpg[Q=20]"_qs, 300, 200);
    struct Case
    {
        FileTool tool;
        QStringList paths;
        const char *name;
        // Brings the window's content into the state to be drawn, and waits there for background
        // results, so the render does not catch a half-filled window.
        std::function<void(QWidget *)> prepare;
    };
    auto estimated = [](QWidget *w) {
        auto *editor = qobject_cast<CompressEditor *>(w);
        // The render shows both the estimate and the note on formats, so it waits for both, for at
        // most 20 seconds.
        waitFor([&] { return editor->model().estimate().has_value() && editor->model().formatNote().has_value(); },
                20000);
    };
    const Case cases[] = {
        {FileTool::compress,
         {one},
         "image-compress-one",
         [](QWidget *w) {
             auto *editor = qobject_cast<CompressEditor *>(w);
             waitFor([&] { return editor->model().estimate().has_value(); });
         }},
        {FileTool::compress, several, "image-compress-several", estimated},
        {FileTool::compress,
         {small},
         "image-compress-not-smaller",
         [](QWidget *w) {
             auto *editor = qobject_cast<CompressEditor *>(w);
             CompressOptions options;
             options.quality = 100;
             editor->model().setOptions(options);
             // Nothing is saved at quality 100, so the window stays open with a notice, and that
             // notice is the state to be drawn.
             editor->model().compress();
             waitFor([&] { return editor->model().notice().has_value(); });
         }},
        {FileTool::crop,
         {one},
         "image-crop-one",
         [](QWidget *w) { qobject_cast<CropEditor *>(w)->model().setRatio(CropRatio::standard); }},
        {FileTool::crop, several, "image-crop-several",
         [](QWidget *w) {
             auto *editor = qobject_cast<CropEditor *>(w);
             editor->model().setCrop(QRectF(200, 100, 700, 500));
             // Thumbnails arrive one by one in the background. Without this wait the filmstrip
             // could be drawn with empty places.
             waitFor([&] {
                 const auto &t = editor->model().thumbnails();
                 return std::all_of(t.begin(), t.end(), [](const QImage &i) { return !i.isNull(); });
             });
             QApplication::processEvents();
         }},
        {FileTool::resize, {one}, "image-resize-one", [](QWidget *) {}},
        {FileTool::resize, several, "image-resize-several",
         [](QWidget *w) {
             auto *editor = qobject_cast<ResizeEditor *>(w);
             // Starts from the rule in use, so only the mode and the long edge change and the
             // other settings stay as they are.
             ResizeRule rule = editor->model().rule();
             rule.mode = ResizeRule::Mode::longEdge;
             rule.longEdge = 1000;
             editor->model().setRule(rule);
         }},
    };
    for (const RenderAppearance &a : renderAppearances) {
        // Set before the windows open, so that they are built in this appearance.
        applyRenderAppearance(a.dark);
        for (const Case &c : cases) {
            EditorWindowController *window = session.open(c.tool, c.paths);
            ASSERT_TRUE(window) << c.name;
            c.prepare(window->content());
            // Lets the changes made by `prepare` reach the widgets before they are drawn.
            QApplication::processEvents();
            saveWindowRenders(window, c.name, a.name);
            window->dismiss();
        }
        // Waits once per appearance, not per window, so that no window is still open when the
        // appearance changes.
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    }
    // The appearance applies beyond this test, so the light one is put back for those that follow.
    applyRenderAppearance(false);
}
