/*
 * Builds real trim and compress editors on clips made with ffmpeg, lets them load, and judges
 * grabbed pixels and layout as well as model state. The first test walks a table of file sets
 * through both editors in each appearance: it waits for loading, applies the edits of some rows,
 * measures sizes and contrast, saves the renders and dismisses the window. The second sends mouse
 * events straight to the range control. The third compares player frames and thumbnails with
 * ffmpeg's own decoding of rotated clips. Loading ends on other threads, so checks of loaded state
 * come after a wait that runs the event loop.
 */
#include "../ToolRenders.h"
#include "Foundation/FileTool.h"
#include "Media/MediaLoading.h"
#include "MediaModelSupport.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/Image/ImageEditControls.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/Media/MediaTrimEditor.h"
#include "ToolWindows/Media/QtTrimPlayer.h"
#include "ToolWindows/Media/TrimModel.h"
#include "ToolWindows/Media/VideoCompressEditor.h"
#include "ToolWindows/Media/VideoCompressModel.h"
#include "ToviKit/ToviContrast.h"
#include "ToviKit/ToviSettingsMetrics.h"
#include "support/MediaFixtures.h"
#include "support/RenderPixels.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// True once every model is ready or failed and the shown one has something to draw. Previews are
// asked of the shown model alone, so the others may still lack theirs. An error counts as settled,
// or a broken file would hold the wait until its limit.
bool settled(const MediaTrimEditor *editor)
{
    for (const TrimModel *m : editor->models()) {
        if (!m->isReady() && !m->loadError())
            return false;
    }
    const TrimModel *shown = editor->shown();
    return shown->loadError() || !shown->thumbnails().isEmpty() || !shown->waveform().isEmpty();
}

} // namespace

TEST(MediaEditorRenders, TrimAndCompressInBothAppearances)
{
    TempDir dir;
    const QString video = ffmpegClip(dir.file("Clip.mp4"), 6, 640, 360, 30);
    // The 3 Hz factor swells and fades the 440 Hz tone, so the waveform has visible shape: six
    // peaks a second, 48 over the 8 seconds, at an amplitude of at most 0.6.
    const QString audio =
        ffmpegMake(dir.file("Memo.m4a"), {"-f", "lavfi", "-i", "aevalsrc=0.6*sin(2*PI*3*t)*sin(2*PI*440*t):d=8"});
    // One byte repeated has no container structure, so reading fails despite the file name.
    const QString broken = dir.write("Broken.mov", QByteArray(4096, '\x44'));
    const QString video2 = ffmpegClip(dir.file("Second clip with a long name.mp4"), 4, 640, 360, 30);
    // The names do double duty: they label the saved renders, and the comparisons below use them
    // to pick a row's extra steps. Renaming a row here alone would silently drop its checks.
    const struct
    {
        const char *name;
        FileTool tool;
        QStringList paths;
    } states[] = {{"media-trim-video", FileTool::trim, {video}},
                  {"media-trim-audio", FileTool::trim, {audio}},
                  {"media-trim-several", FileTool::trim, {video, audio, broken}},
                  {"media-trim-error", FileTool::trim, {broken}},
                  {"media-compress", FileTool::compressVideo, {video}},
                  {"media-compress-several", FileTool::compressVideo, {video, video2}},
                  {"media-compress-error", FileTool::compressVideo, {broken}}};
    for (const RenderAppearance &appearance : renderAppearances) {
        applyRenderAppearance(appearance.dark);
        for (const auto &s : states) {
            QWidget *content = nullptr;
            // The lambda stores the editor in content, which is captured by reference; everything
            // below relies on it being set by the time present returns.
            EditorWindowController *controller = EditorWindowController::present(
                FileTools::windowSize(s.tool, int(s.paths.size())), QPoint(400, 400), [&](const EditorActions &a) {
                    // The two editor types share no pointer type of their own, so one branch is
                    // cast to QWidget and the other converts to match.
                    content = s.tool == FileTool::trim ? static_cast<QWidget *>(new MediaTrimEditor(s.paths, a))
                                                       : new VideoCompressEditor(s.paths, a);
                    return content;
                });
            if (auto *trim = qobject_cast<MediaTrimEditor *>(content)) {
                ASSERT_TRUE(waitUntil([&] { return settled(trim); })) << s.name;
                if (QByteArray(s.name) == "media-trim-video")
                    trim->shown()->setStart(1.5);
                if (QByteArray(s.name) == "media-trim-several") {
                    // Editing one model of three makes the title count one file; the untouched
                    // sound and the unreadable file are not counted.
                    trim->shown()->setEnd(4);
                    EXPECT_EQ(trim->primaryTitle(), "Trim 1 File");
                    // The unreadable third file shows its error in place of the picture.
                    trim->select(2);
                    EXPECT_TRUE(trim->shown()->loadError());
                    // Goes back to the first file, so that the saved render does not show the
                    // error.
                    trim->select(0);
                }
            } else if (auto *compress = qobject_cast<VideoCompressEditor *>(content)) {
                // Sources or an error ends the wait, so the broken row gets through as well.
                ASSERT_TRUE(waitUntil([&] { return compress->model()->sources() || compress->model()->loadError(); }));
                // The condition is never true: this runs the event loop for 50 ms, and the false
                // it returns is expected. Pending layout work gets its turn before sizes are read.
                waitUntil([] { return false; }, std::chrono::milliseconds(50));
                if (compress->model()->estimate()) {
                    // The estimate fits its box beside the format, whole, and its
                    // secondary part reads at 4.5:1.
                    QLabel *estimate = compress->estimateLabel();
                    // heightForWidth is the height the text needs at the label's present width; a
                    // larger value than the real height would mean cut-off lines.
                    EXPECT_LE(estimate->heightForWidth(estimate->width()), estimate->height()) << s.name;
                    const QImage shot = compress->grab().toImage().convertToFormat(QImage::Format_RGB32);
                    // Widget geometry is in logical pixels and the grab in device pixels, so boxes
                    // are converted with this ratio before they are used on the image.
                    const qreal dpr = shot.devicePixelRatio();
                    const QRect box(estimate->mapTo(compress, QPoint(0, 0)), estimate->size());
                    // The most frequent colour in the box stands for the background, which holds
                    // while the glyphs cover less of it than the ground does.
                    const QColor ground = commonest(shot, devicePixels(box, dpr));
                    // The label's text carries its colour by name, so the resolved colour can be
                    // searched for there. Contrast is then computed from that colour, not from
                    // glyph pixels, which smoothing blends with the ground.
                    const QString secondary = ToviSettingsMetrics::textSecondary().resolve(compress->palette()).name();
                    EXPECT_TRUE(estimate->text().contains(secondary)) << estimate->text().toStdString();
                    EXPECT_GE(ToviContrast::ratio(QColor(secondary), ground), ToviContrast::text) << s.name;
                    for (SegmentedPicker *picker : {compress->resolutionPicker(), compress->qualityPicker()}) {
                        // Mapped into the editor's coordinates, a picker pushed past an edge fails
                        // the first check; one squeezed below its preferred width fails the
                        // second.
                        const QRect frame(picker->mapTo(compress, QPoint(0, 0)), picker->size());
                        EXPECT_TRUE(compress->rect().contains(frame)) << s.name;
                        EXPECT_GE(picker->width(), picker->sizeHint().width()) << s.name;
                    }
                }
            }
            waitUntil([] { return false; }, std::chrono::milliseconds(300)); // the first frame
            if (QByteArray(s.name) == "media-trim-audio") {
                // The sound's placeholder: its name at 4.5:1 and its mark at 3:1 on the card.
                QWidget *card = qobject_cast<MediaTrimEditor *>(content)->card();
                const QImage shot = card->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const qreal dpr = shot.devicePixelRatio();
                const QColor ground = commonest(shot, shot.rect());
                // The strips are placed around the card's centre. On a card of 400 by 300 the name
                // is sought at x 16, y 162, in 368 by 20, and the mark at x 180, y 116, in 40 by
                // 40. If the placeholder's layout moves, these must move too.
                const int w = card->width(), h = card->height();
                EXPECT_GE(strongestContrast(shot, devicePixels(QRect(16, h / 2 + 12, w - 32, 20), dpr), ground),
                          ToviContrast::text)
                    << appearance.name;
                EXPECT_GE(strongestContrast(shot, devicePixels(QRect(w / 2 - 20, h / 2 - 34, 40, 40), dpr), ground),
                          ToviContrast::graphics)
                    << appearance.name;
            }
            saveWindowRenders(controller, s.name, appearance.name);
            // Neither the controller nor its content is used after this; the short wait lets
            // closing work run before the next window opens.
            controller->dismiss();
            waitUntil([] { return false; }, std::chrono::milliseconds(50));
        }
    }
}

TEST(MediaEditorRenders, DraggingTheStartHandleMovesTheCut)
{
    TempDir dir;
    const QString video = ffmpegClip(dir.file("Clip.mp4"), 10, 320, 240, 10);
    EditorActions actions;
    actions.close = [] {};
    actions.finished = [](const SaveOutcome &) {};
    actions.failed = [](const Error &) {};
    MediaTrimEditor editor({video}, actions);
    editor.resize(600, 560);
    editor.show();
    ASSERT_TRUE(waitUntil([&] { return settled(&editor); }));
    TrimRangeControl *range = editor.range();
    const double scale = range->scale();
    // Without a positive scale the drag would have no length, and the check of the start would
    // mean nothing.
    ASSERT_GT(scale, 0);
    // The press lands near the middle of the start handle, at the left edge while the start is 0.
    // The drag is relative to that point: 2.0 * scale pixels stand for 2 seconds at whatever width
    // the control has.
    const QPointF from(TrimRangeControl::handleWidth / 2, range->height() / 2.0);
    const QPointF to = from + QPointF(2.0 * scale, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, range->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // In Qt a move names no button of its own and lists the held one; the release below is the
    // reverse, naming the left button with none still held.
    QMouseEvent move(QEvent::MouseMove, to, range->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, range->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(range, &press);
    QCoreApplication::sendEvent(range, &move);
    QCoreApplication::sendEvent(range, &release);
    EXPECT_NEAR(editor.shown()->start(), 2.0, 1e-9);
    EXPECT_TRUE(editor.chrome()->isPrimaryEnabled());
    // A click left of the start moves the playhead to the start.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(range->width() * 0.9, 5), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(range, &click);
    // Nine tenths of the width of a 10-second clip is about 9 seconds. The wide tolerance leaves
    // room for the handles, which this reckoning ignores.
    EXPECT_NEAR(editor.shown()->currentTime(), 9.0, 0.6);
}

// The aspect shows whether a quarter turn was applied, and the white side shows which way: 90 and
// 270 give the same aspect, and 180 leaves it unchanged, so neither check is enough alone.
TEST(MediaEditorRenders, RotatedClipsShowUpright)
{
    TempDir dir;
    // Landscape pixels, white on the left third, with a display matrix that
    // turns them: the picture people see is portrait, white at one end.
    const QString plain =
        ffmpegMake(dir.file("plain.mp4"),
                   {"-f", "lavfi", "-i", "color=black:size=96x64:rate=10:duration=2", "-vf",
                    "drawbox=x=0:y=0:w=32:h=64:color=white:t=fill", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const struct
    {
        const char *name;
        const char *rotate;
    } cases[] = {{"Phone90.mp4", "90"}, {"Phone270.mov", "270"}, {"Phone180.mp4", "180"}};
    for (const auto &c : cases) {
        // The stream is copied, not encoded again, so the stored pixels stay landscape and just
        // the rotation differs.
        const QString clip = ffmpegMake(dir.file(c.name), {"-i", plain, "-c", "copy", "-metadata:s:v:0",
                                                           QStringLiteral("rotate=%1").arg(c.rotate)});
        // ffmpeg's own decode applies the matrix: the reference picture.
        const QImage expected(
            ffmpegMake(dir.file(QStringLiteral("%1.png").arg(c.name)), {"-i", clip, "-frames:v", "1", "-update", "1"}));
        ASSERT_FALSE(expected.isNull()) << c.name;
        // Shrinks the picture to nine cells and returns the brightest. Equal cells go to the first
        // in row order, so an evenly white left column gives (0, 0) and, after a half turn, the
        // right one gives (2, 0). Starting at -1 lets even a black cell count.
        const auto whiteSide = [](const QImage &image) {
            const QImage small = image.scaled(3, 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QPoint brightest;
            int best = -1;
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 3; ++x) {
                    if (small.pixelColor(x, y).lightness() > best) {
                        best = small.pixelColor(x, y).lightness();
                        brightest = {x, y};
                    }
                }
            }
            return brightest;
        };
        QtTrimPlayer player(clip);
        // The first frame must arrive without play being called.
        ASSERT_TRUE(waitUntil([&] { return !player.frame().isNull(); })) << c.name;
        const QImage shown = player.frame();
        EXPECT_EQ(shown.width() > shown.height(), expected.width() > expected.height()) << c.name;
        EXPECT_EQ(whiteSide(shown), whiteSide(expected)) << c.name;
        // The timeline's pictures too.
        const QList<QImage> thumbs = MediaLoading::thumbnails(clip, 2, 2);
        ASSERT_EQ(thumbs.size(), 2) << c.name;
        EXPECT_EQ(thumbs[0].width() > thumbs[0].height(), expected.width() > expected.height()) << c.name;
        EXPECT_EQ(whiteSide(thumbs[0]), whiteSide(expected)) << c.name;
    }
}
