/*
 * Calls ToolLauncher::open with real and broken files and checks its outcomes: an editor window,
 * or null together with a queued request, an error toast or nothing at all. Where the launch
 * itself is under test, a probe registered through ToolLauncher::Override replaces the editor and
 * records its input in a static list; the last two tests run real editors and saves. Pictures
 * arrive after the window is up, so those tests open, wait for opening() to turn false, act,
 * close, and then wait for openWindows() to empty. The fixture swaps the global platform and toast
 * sink for its own members and has to take them back before it is destroyed.
 */
#include "ToolTestSupport.h"

#include "Convert/ConversionRunner.h"
#include "Foundation/GuiWork.h"
#include "Platform/fake/FakePlatform.h"
#include "ToolWindows/Framework/EditorChrome.h"
#include "ToolWindows/Framework/EditorLoadingView.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/Framework/ToolLauncher.h"
#include "ToolWindows/Media/TrimModel.h"
#include "ToviKit/ToviForm.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// What the launcher handed to the probe in one call. A test reads the number of entries as the
// number of editors built, so an empty list means that no editor was made.
struct Made
{
    FileTool tool;
    QStringList paths;
    // How many decoded pictures came with the paths. It is 0 for the media tools, whose input here
    // carries paths alone.
    int images;
};
// Shared between the free function makeProbe and the test bodies, which have no object in common.
// The static list outlives a test, so SetUp empties it, and loops over several cases empty it
// again before each launch.
QList<Made> &made()
{
    static QList<Made> list;
    return list;
}

// Stands in for an editor's factory: notes the input, then returns a bare widget. That widget has
// no parent and is not kept here, so it is left to the caller to own.
QWidget *makeProbe(const ToolInput &input, const EditorActions &)
{
    made().append({input.tool, input.paths, int(input.images.size())});
    return new QWidget;
}

// Gives each test its own runner, toast sink, platform and folder. Members are initialised in the
// order they are declared, so the runner and the sink must stay above services, which is built
// from them.
class ToolLauncherTest : public testing::Test
{
protected:
    FakePlatform platform;
    // Read while the fixture is constructed, before SetUp installs the fake, so TearDown can put
    // back whatever was current.
    Platform *previous = &Platform::current();
    RecordingSink toasts;
    ConversionRunner runner;
    ToolLauncher::Services services{runner, toasts};
    TempDir dir;

    // Lays out one 1920 × 1080 area in which the expected frames fit whole. The tallest one that
    // is checked for its position, 704 high around y = 540, spans 188 to 892.
    void SetUp() override
    {
        made().clear();
        platform.frames = {QRectF(0, 0, 1920, 1080)};
        platform.available = {QRectF(0, 0, 1920, 1080)};
        Platform::setCurrent(platform);
        EditorWindowController::setToastSink(&toasts);
        runner.setSink(&toasts);
    }
    // The order matters. Windows go first, while the sink and the platform they may use are still
    // installed; then the runner's remaining work is cancelled; last the globals let go of the
    // fixture's members, which are destroyed right after this.
    void TearDown() override
    {
        // A failed ASSERT leaves a test early and can leave its window open, which would otherwise
        // show up in the next test's openWindows().
        for (EditorWindowController *window : EditorWindowController::openWindows())
            window->window()->close();
        waitFor([] { return EditorWindowController::openWindows().isEmpty(); });
        runner.cancelAll();
        EditorWindowController::setToastSink(nullptr);
        Platform::setCurrent(*previous);
    }

    // Writes a small flat picture into the test's folder and returns its path. Qt picks the format
    // from the name's suffix, so "b.jpg" is a real JPEG. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    QString picture(const QString &name)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.file(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

} // namespace

TEST_F(ToolLauncherTest, NoFilesOpensAndQueuesNothing)
{
    // A null result alone proves little, since queued tools return null for good files too. The
    // checks after the loop rule out a window, a toast and a queued request.
    for (FileTool tool : FileTools::all()) {
        EXPECT_EQ(ToolLauncher::open(tool, {}, {500, 500}, services), nullptr);
    }
    EXPECT_TRUE(EditorWindowController::openWindows().isEmpty());
    EXPECT_TRUE(toasts.shown.isEmpty());
    EXPECT_TRUE(toasts.presented.isEmpty());
    EXPECT_TRUE(runner.isIdle());
}

TEST_F(ToolLauncherTest, EditorsOpenAtTheirSizeForTheFileCount)
{
    const QString a = picture("a.png"), b = picture("b.jpg"), c = picture("c.png");
    struct Case
    {
        FileTool tool;
        QStringList paths;
        QSize size;
        int images;
    };
    // Two files make some windows taller than one does: crop grows from 600 to 704, trim from 560
    // to 600. The media files are never written to disk; the probe takes the editor's place, and
    // these cases expect no decoded pictures.
    const Case cases[] = {
        {FileTool::crop, {a}, {440, 600}, 1},
        {FileTool::crop, {a, b}, {440, 704}, 2},
        {FileTool::removeBackground, {a, b, c}, {520, 664}, 3},
        {FileTool::compress, {a, b, c}, {420, 420}, 3},
        {FileTool::trim, {dir.file("one.mp4")}, {600, 560}, 0},
        {FileTool::trim, {dir.file("one.mp4"), dir.file("two.m4a")}, {600, 600}, 0},
        {FileTool::compressVideo, {dir.file("one.mp4"), dir.file("two.mov")}, {440, 420}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(FileTools::caseName(c.tool).toStdString());
        made().clear();
        // Lives inside the loop so that the replacement covers one case's tool and ends with that
        // pass.
        ToolLauncher::Override probe({c.tool, makeProbe});
        EditorWindowController *window = ToolLauncher::open(c.tool, c.paths, {960, 540}, services);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->contentFrame().size(), c.size);
        // The window is centred on the point given to open. Crop with one picture, 440 × 600 at
        // (960, 540), starts at (740, 240). The sizes in the table are even, so the halves lose
        // nothing to integer division.
        EXPECT_EQ(window->contentFrame().topLeft(), QPoint(960 - c.size.width() / 2, 540 - c.size.height() / 2));
        // Pictures are read after the window shows; the editor then takes the same frame.
        ASSERT_TRUE(waitFor([] { return made().size() == 1; }));
        EXPECT_FALSE(ToolLauncher::opening(window));
        EXPECT_EQ(window->contentFrame().size(), c.size);
        EXPECT_EQ(made()[0].paths, c.paths);
        EXPECT_EQ(made()[0].images, c.images);
        window->dismiss();
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    }
    EXPECT_TRUE(toasts.shown.isEmpty());
}

// The broken file stands between two good ones: one bad picture is enough to stop the whole
// launch, and the good ones must not lead to an editor or to further toasts.
TEST_F(ToolLauncherTest, AnUnreadablePictureStopsTheLaunch)
{
    const QString a = picture("a.png");
    const QString c = picture("c.png");
    // A JPEG cut in half: its header reads, its pixels do not.
    QByteArray jpeg;
    {
        QImage image(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        // The buffer writes straight into jpeg. The inner block ends it before the cases below
        // take the first half of those bytes.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG", 90));
    }
    struct Case
    {
        const char *name;
        QByteArray bytes;
        // Whether the header reads, so that the window shows until the pixels fail.
        bool headerReads;
    };
    // The first case has a correct PNG signature with nonsense after it; its length of 16 is 8
    // signature bytes, the 7 of " broken" and the literal's closing zero. The second is plain text
    // under a picture's name. Neither gives a readable header, so open must refuse both before it
    // makes a window.
    const Case cases[] = {
        {"b.png", QByteArray("\x89PNG\r\n\x1A\n broken", 16), false},
        {"b.png", QByteArray("Not a picture at all, only some words."), false},
        {"b.jpg", jpeg.left(jpeg.size() / 2), true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        made().clear();
        toasts.shown.clear();
        const QString broken = dir.write(k.name, k.bytes);
        ToolLauncher::Override probe({FileTool::crop, makeProbe});
        EditorWindowController *window = ToolLauncher::open(FileTool::crop, {a, broken, c}, {500, 500}, services);
        if (k.headerReads) {
            // The window shows at once, loading, and closes when the reading fails, without an editor.
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(ToolLauncher::opening(window));
        } else {
            // No window at all: the toast comes at once.
            EXPECT_EQ(window, nullptr);
            EXPECT_TRUE(EditorWindowController::openWindows().isEmpty());
            EXPECT_EQ(toasts.shown.size(), 1);
        }
        // Already true for the cases without a window. For the cut JPEG this runs the event loop
        // until the decoding has failed.
        ASSERT_TRUE(waitFor([&] { return !toasts.shown.isEmpty(); }));
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
        EXPECT_TRUE(made().isEmpty());
        // Counted again once the windows are gone, so a second toast sent during the closing would
        // be noticed.
        ASSERT_EQ(toasts.shown.size(), 1);
        const Toast &toast = toasts.shown[0].toast;
        EXPECT_EQ(toast.systemImage, "exclamationmark.triangle");
        EXPECT_EQ(toast.title, "Couldn’t open image");
        EXPECT_EQ(toast.subtitle, QStringLiteral("“%1” couldn’t be opened as an image.").arg(k.name));
        EXPECT_EQ(toasts.shown[0].duration, std::chrono::milliseconds(1800));
        EXPECT_EQ(toasts.shown[0].near, std::nullopt);
    }
}

TEST_F(ToolLauncherTest, ClosingWhileThePicturesAreReadBuildsNoEditor)
{
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths << picture(QStringLiteral("p%1.png").arg(i));
    ToolLauncher::Override probe({FileTool::resize, makeProbe});
    // The test runs no events between open and dismiss, so the window is told to close while its
    // pictures are still outstanding.
    EditorWindowController *window = ToolLauncher::open(FileTool::resize, paths, {500, 500}, services);
    ASSERT_NE(window, nullptr);
    window->dismiss();
    ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
    // Whatever the workers still deliver finds no window.
    QTest::qWait(100);
    EXPECT_TRUE(made().isEmpty());
    EXPECT_TRUE(toasts.shown.isEmpty());
}

// A picture window is its own frame from its first frame: the header with the
// tool's title and the close button, and the file's name under a spinner,
// until the editor comes. Its close button closes it while loading, and
// nothing is built or shown after.
TEST_F(ToolLauncherTest, APictureWindowShowsItsFrameWhileItsPicturesAreRead)
{
    const QString a = picture("Harbour at dusk.png"), b = picture("b.png");
    struct Case
    {
        FileTool tool;
        QStringList paths;
        QString name;
    };
    const Case cases[] = {
        {FileTool::crop, {a}, "Harbour at dusk.png"},
        {FileTool::resize, {a, b}, "Harbour at dusk.png and 1 more"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(FileTools::caseName(c.tool).toStdString());
        made().clear();
        ToolLauncher::Override probe({c.tool, makeProbe});
        EditorWindowController *window = ToolLauncher::open(c.tool, c.paths, {960, 540}, services);
        ASSERT_NE(window, nullptr);
        // Holds without waiting because no events have run since open returned. A wait placed
        // before this line could let the editor replace the loading view that the next checks look
        // at.
        ASSERT_TRUE(ToolLauncher::opening(window));
        auto *loading = qobject_cast<EditorLoadingView *>(window->content());
        ASSERT_NE(loading, nullptr) << "the window opens without its frame";
        EXPECT_EQ(loading->chrome()->titleLabel()->text(), FileTools::title(c.tool));
        EXPECT_EQ(window->window()->windowTitle(), FileTools::title(c.tool));
        EXPECT_EQ(loading->name(), c.name);
        EXPECT_EQ(loading->nameLabel()->text(), c.name);
        // The loading frame already has the editor's size for this number of files, so the window
        // need not change size when the editor comes.
        EXPECT_EQ(window->contentFrame().size(), FileTools::windowSize(c.tool, int(c.paths.size())));
        // Closed from its header before the pictures arrive.
        loading->chrome()->closeButton()->click();
        // Checked straight after the click: closing starts inside the click, while the window's
        // disappearance has to be waited for.
        EXPECT_TRUE(window->isClosing());
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
        // Two steps, because idle workers may still have left results in the event queue. The
        // short wait after this delivers them, and only then do the empty lists show that nothing
        // was built or shown.
        ASSERT_TRUE(GuiWork::waitForIdle(std::chrono::seconds(30)));
        QTest::qWait(50);
        EXPECT_TRUE(made().isEmpty());
        EXPECT_TRUE(toasts.shown.isEmpty());
    }
}

TEST_F(ToolLauncherTest, CombineIsOneQueuedJobOfEveryFileInDropOrder)
{
    const QString a = picture("a.png"), b = picture("b.png");
    RequestResult result;
    bool finished = false;
    // Connected before open, so that a request that ends quickly cannot be missed.
    QObject::connect(&runner, &ConversionRunner::requestFinished, [&](const RequestResult &r) {
        result = r;
        finished = true;
    });
    EXPECT_EQ(ToolLauncher::open(FileTool::combinePDF, {a, b}, {500, 500}, services), nullptr);
    EXPECT_TRUE(EditorWindowController::openWindows().isEmpty());
    ASSERT_TRUE(waitFor([&] { return finished; }));
    // The progress toast is recorded in presented, apart from the plain toasts in shown. One entry
    // for two files shows that they went in as a single request.
    ASSERT_EQ(toasts.presented.size(), 1);
    EXPECT_EQ(toasts.presented[0].title, "Combining into PDF");
    EXPECT_TRUE(result.failures.isEmpty()) << result.failures.join("; ").toStdString();
    ASSERT_EQ(result.saved.size(), 1);
    EXPECT_EQ(QFileInfo(result.saved[0]).fileName(), "Combined.pdf");
}

// Combine and Mute as the wheel queues them, cancelled from their progress toast
// while they run: the request ends as cancelled, the folder holds the sources
// and only what was saved whole before the cancel (Mute runs a job per video),
// and no partial file.
TEST_F(ToolLauncherTest, QueuedToolsStopWhenTheirToastIsCancelled)
{
    // Noise that PNG cannot shrink: every picture is long to decode and to
    // compress into the PDF.
    QStringList pictures;
    for (int i = 0; i < 12; ++i) {
        QImage noise(1400, 1000, QImage::Format_RGB32);
        // The seed is fixed, so the noise is the same in every run, and it differs per picture. It
        // must not be 0: the shifts and XORs below would then yield 0 for ever and the picture
        // would be plain black.
        quint32 state = 2463534242u + quint32(i);
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // RGB32 expects its top byte to be 0xff; the low 24 bits of the state become the
                // colour.
                line[x] = 0xff000000u | (state & 0xffffffu);
            }
        }
        const QString path = dir.file(QStringLiteral("picture %1.png").arg(i));
        // For PNG the quality sets the compression effort, and 100 means none, so that writing
        // these large pictures takes little time.
        ASSERT_TRUE(noise.save(path, "PNG", 100));
        pictures << path;
    }
    // Lossless video that a muted copy has to encode again.
    QStringList clips;
    for (int i = 0; i < 3; ++i)
        clips << ffmpegClip(dir.file(QStringLiteral("clip %1.mkv").arg(i)), 8, 320, 240, 30,
                            "sine=frequency=440:sample_rate=48000", {"-c:v", "ffv1"});
    // Listed before a job has run, as the baseline for both cases. This holds for the second case
    // because a cancelled combine must leave no file behind. Mute may leave finished copies in the
    // folder, so it has to stay the last case.
    const QStringList sources = QDir(dir.path()).entryList(QDir::Files);

    struct Case
    {
        FileTool tool;
        QStringList paths;
        const char *title;
    };
    const Case cases[] = {
        {FileTool::combinePDF, pictures, "Combining into PDF"},
        {FileTool::mute, clips, "Removing audio"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        toasts.presented.clear();
        toasts.shown.clear();
        toasts.progress.clear();
        std::optional<RequestResult> result;
        const QMetaObject::Connection finished =
            QObject::connect(&runner, &ConversionRunner::requestFinished, [&](const RequestResult &r) { result = r; });
        // The Cancel button, pressed once the work has shown some progress.
        bool pressed = false;
        // Presses Cancel from within the progress report itself, so the work is certain to have
        // started. A value above 0 is required because a first report of 0 could come before
        // anything was done, and the flag keeps later reports from pressing again.
        toasts.onProgress = [&] {
            const ToastProgress &last = toasts.progress.last();
            if (!pressed && last.isDeterminate() && last.value > 0 && toasts.cancel) {
                pressed = true;
                toasts.cancel();
            }
        };
        EXPECT_EQ(ToolLauncher::open(c.tool, c.paths, {500, 500}, services), nullptr);
        EXPECT_TRUE(EditorWindowController::openWindows().isEmpty());
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 120000));
        // The handler and the progress hook both refer to variables of this pass, so they are
        // detached before the pass ends and the next one sets its own.
        QObject::disconnect(finished);
        toasts.onProgress = {};
        ASSERT_EQ(toasts.presented.size(), 1);
        EXPECT_EQ(toasts.presented[0].title, c.title);
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(result->cancelled);
        // A cancel is reported through its own flag and must not also be listed as a failure.
        EXPECT_TRUE(result->failures.isEmpty()) << result->failures.join("; ").toStdString();
        ASSERT_TRUE(waitFor([&] { return runner.isIdle(); }));
        // Only sources and whole saved files, each readable.
        QStringList expected = sources;
        // Copies that mute finished before the cancel are allowed, but each must be a whole
        // result: still with video and no longer with audio.
        for (const QString &saved : result->saved) {
            expected << QFileInfo(saved).fileName();
            EXPECT_FALSE(streamsOf(ffprobe(saved), "video").isEmpty()) << saved.toStdString();
            EXPECT_TRUE(streamsOf(ffprobe(saved), "audio").isEmpty()) << saved.toStdString();
        }
        expected.sort();
        // The listing includes hidden files, so a partial file under a hidden name would count as
        // well. Both lists are sorted, which leaves their contents as the one difference that
        // matters.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
        EXPECT_TRUE(c.tool == FileTool::mute || result->saved.isEmpty());
        // Fewer results than sources shows that the cancel cut the work short: of three clips at
        // most two may be done. Combine must have saved nothing, as the line above demands.
        EXPECT_LT(result->saved.size(), c.paths.size());
    }
}

// Every tool, chosen for one file and for two that it is offered for, opens its
// own editor in a window that holds it, or queues its request (no window) that
// saves one file. Real editors, headless.
TEST_F(ToolLauncherTest, EveryToolOpensItsWindowForTheFilesItIsOfferedFor)
{
    // No segmentation network: the background window opens and its detection
    // fails at once instead of running the network.
    const QByteArray model = qgetenv("TOVI_SEGMENTATION_MODEL");
    // Points to a file in the test's folder that is never written.
    qputenv("TOVI_SEGMENTATION_MODEL", dir.file("no model.onnx").toUtf8());
    // A guard rather than code at the end, because a failed ASSERT returns from the middle of the
    // test. A variable that was not set before is removed again instead of being left behind with
    // an empty value.
    const auto restore = qScopeGuard([&] {
        if (model.isNull())
            qunsetenv("TOVI_SEGMENTATION_MODEL");
        else
            qputenv("TOVI_SEGMENTATION_MODEL", model);
    });
    const QString photo = picture("photo.png"), other = picture("other.jpg");
    // Draws a one-page PDF with its own name as text. The painter is declared after the writer and
    // so ends first, which completes the document before the path is used.
    const auto pdf = [&](const QString &name) {
        const QString path = dir.file(name);
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), name);
        return path;
    };
    const QString report = pdf("report.pdf"), letter = pdf("letter.pdf");
    const QString clip = ffmpegClip(dir.file("clip.mp4"), 1);
    const QString film = ffmpegClip(dir.file("film.mov"), 1);
    // "-vn" leaves the video stream out, which makes this a file with sound alone.
    const QString song =
        ffmpegClip(dir.file("song.m4a"), 1, 320, 240, 30, "sine=frequency=440:sample_rate=48000", {"-vn"});
    // Single files, pairs of a kind and mixed pairs. The tools are not matched to them by hand:
    // the loop asks FileTools::available and skips the pairings that are not offered, so a change
    // to the offers changes what is tested here.
    const QList<QStringList> candidates = {{photo}, {photo, other}, {report}, {report, letter}, {photo, report},
                                           {clip},  {clip, film},   {song},   {song, clip}};
    for (FileTool tool : FileTools::all()) {
        const FileToolRow &row = FileTools::row(tool);
        for (const QStringList &paths : candidates) {
            if (!FileTools::available(paths).contains(tool))
                continue;
            SCOPED_TRACE(testing::Message()
                         << FileTools::caseName(tool).toStdString() << " for " << paths.join(", ").toStdString());
            toasts.presented.clear();
            toasts.shown.clear();
            if (row.opening == ToolOpening::queued) {
                std::optional<RequestResult> result;
                const QMetaObject::Connection finished = QObject::connect(&runner, &ConversionRunner::requestFinished,
                                                                          [&](const RequestResult &r) { result = r; });
                EXPECT_EQ(ToolLauncher::open(tool, paths, {960, 540}, services), nullptr);
                EXPECT_TRUE(EditorWindowController::openWindows().isEmpty());
                ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 60000));
                QObject::disconnect(finished);
                EXPECT_EQ(toasts.presented.size(), 1);
                EXPECT_TRUE(result->failures.isEmpty()) << result->failures.join("; ").toStdString();
                // Combining makes one file of all; muting one file per video.
                EXPECT_EQ(result->saved.size(), tool == FileTool::combinePDF ? 1 : paths.size());
                // Removes the results so that the next set of files starts with the sources alone
                // in the folder.
                for (const QString &saved : result->saved)
                    QFile::remove(saved);
                continue;
            }
            ASSERT_NE(ToolLauncher::editor(tool), nullptr) << "a windowed tool without its editor";
            // Turns null by itself if the controller is deleted. The wait below can then end when
            // a window closes during its opening, and the check after it reports that instead of
            // touching a deleted object.
            const QPointer<EditorWindowController> window = ToolLauncher::open(tool, paths, {960, 540}, services);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(waitFor([&] { return !window || !ToolLauncher::opening(window); }));
            ASSERT_TRUE(window && !window->isClosing()) << "the window closed while it opened";
            // The tool's own editor, in the frame its row gives, holding all of it.
            const auto *chrome = qobject_cast<const EditorChrome *>(window->content());
            // The content may be the chrome itself or a widget that holds it.
            if (!chrome)
                chrome = window->content()->findChild<EditorChrome *>();
            ASSERT_NE(chrome, nullptr) << "no editor in the window";
            EXPECT_FALSE(chrome->titleLabel()->text().isEmpty());
            EXPECT_EQ(window->window()->windowTitle(), chrome->titleLabel()->text());
            const QRect frame = window->contentFrame();
            EXPECT_EQ(frame.size(), FileTools::windowSize(tool, paths.size()));
            // The smallest size the editor's layout accepts must fit the fixed frame; otherwise
            // controls would be squeezed or cut off.
            const QSize least = window->content()->minimumSizeHint();
            EXPECT_LE(least.width(), frame.width()) << "the editor does not fit its window";
            EXPECT_LE(least.height(), frame.height()) << "the editor does not fit its window";
            // Mapped into the content's coordinates, where the frame starts at (0, 0), so that
            // containment means the whole button is inside and not just its corner.
            const QRect primary(chrome->primaryButton()->mapTo(window->content(), QPoint(0, 0)),
                                chrome->primaryButton()->size());
            EXPECT_TRUE(QRect(QPoint(0, 0), frame.size()).contains(primary))
                << "the primary button lies outside the window";
            EXPECT_TRUE(toasts.shown.isEmpty())
                << (toasts.shown.isEmpty() ? std::string() : toasts.shown[0].toast.title.toStdString());
            window->dismiss();
            ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
        }
    }
}

// Closing a tool's window during its save follows the tool's rule. The picture
// and PDF tools let the save finish: every file is written and the result
// toast still comes once the window is gone. Trim stops its export: nothing is
// left beside the source and nothing is shown.
TEST_F(ToolLauncherTest, ClosingAWindowDuringItsSaveFollowsTheToolsRule)
{
    // Noise: long to read and to write again.
    QImage noise(2400, 2000, QImage::Format_RGB32);
    // One run of noise over the whole picture, from the same kind of generator as above; the state
    // must not start at 0.
    quint32 state = 2463534242u;
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = 0xff000000u | (state & 0xffffffu);
        }
    }
    // A folder for each tool, so that the files one save leaves cannot be counted in another's
    // case.
    TempDir pictureDir, pdfDir, clipDir;
    const QString picture = pictureDir.file(QStringLiteral("noise.png"));
    ASSERT_TRUE(noise.save(picture, "PNG", 100));
    // A PDF of many pages, each a file of its own once split.
    const QString pdf = pdfDir.file(QStringLiteral("pages.pdf"));
    {
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        for (int page = 0; page < 400; ++page) {
            // The writer starts out on its first page, so a new one is begun from the second on.
            // Doing it every time would put a blank page in front.
            if (page > 0)
                writer.newPage();
            painter.drawText(QPointF(100, 100), QStringLiteral("Page %1").arg(page + 1));
        }
    }
    const QString clip = ffmpegClip(clipDir.file(QStringLiteral("clip.mp4")), 30, 640, 480, 30);

    struct Case
    {
        FileTool tool;
        // A reference to one of the folders declared above, which outlive the table.
        const TempDir &folder;
        QString source;
        // Whether the save runs on after the close. It selects both the rule expected from
        // FileTools and the outcome checked at the end.
        bool finishes;
    };
    const Case cases[] = {
        {FileTool::resize, pictureDir, picture, true},
        {FileTool::splitPDF, pdfDir, pdf, true},
        {FileTool::trim, clipDir, clip, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(FileTools::caseName(c.tool).toStdString());
        EXPECT_EQ(FileTools::whenClosed(c.tool), c.finishes ? WhenClosed::finishes : WhenClosed::cancels);
        toasts.shown.clear();
        EditorWindowController *window = ToolLauncher::open(c.tool, {c.source}, {500, 500}, services);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitFor([&] { return !ToolLauncher::opening(window); }, 30000));
        auto *chrome = window->content()->findChild<EditorChrome *>();
        ASSERT_NE(chrome, nullptr);
        if (c.tool == FileTool::trim) {
            // Trim saves once the cut differs from the whole file.
            auto *model = window->content()->findChild<TrimModel *>();
            ASSERT_NE(model, nullptr);
            // The duration stays 0 until the clip has been read, so the start is not moved before
            // there is a length to cut from.
            ASSERT_TRUE(waitFor([&] { return model->duration() > 0; }, 30000));
            model->setStart(1);
        }
        ASSERT_TRUE(waitFor([&] { return chrome->primaryButton()->isEnabled(); }, 30000));
        // Close follows the click with no events run in between by the test, so the window is
        // asked to close before a save's end can be delivered through the event loop.
        chrome->primaryButton()->click();
        window->window()->close();
        ASSERT_TRUE(waitFor([] { return EditorWindowController::openWindows().isEmpty(); }));
        // With the window gone there is no editor left to ask about the save, so the test waits
        // for the background work and then lets the event loop deliver a last toast.
        ASSERT_TRUE(GuiWork::waitForIdle(std::chrono::seconds(60)));
        QTest::qWait(50);
        const QStringList entries = c.folder.entries();
        if (c.finishes) {
            // One toast for the whole save, even for the split that writes many files.
            ASSERT_EQ(toasts.shown.size(), 1);
            EXPECT_EQ(toasts.shown[0].toast.systemImage, "checkmark") << toasts.shown[0].toast.title.toStdString();
            // More than one entry means the source and at least one result beside it.
            EXPECT_GT(entries.size(), 1) << "the save wrote its files";
            EXPECT_TRUE(entries.filter(QStringLiteral(".toviconvert")).isEmpty());
        } else {
            EXPECT_TRUE(toasts.shown.isEmpty());
            // The source must be the sole entry: neither a finished trim nor a partial one may
            // remain.
            EXPECT_EQ(entries, QStringList{QFileInfo(c.source).fileName()});
        }
    }
}
