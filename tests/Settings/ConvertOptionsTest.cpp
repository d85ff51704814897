// The conversion-options window: which groups it shows, its size, the
// estimate, Reset, "Use as default" and Convert.

#include "FakeServices.h"

#include "Convert/ConversionRunner.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoSourceInfo.h"
#include "Settings/ConvertOptionsModel.h"
#include "Settings/ConvertOptionsView.h"
#include "Settings/OutputSettingsPane.h"
#include "ToolWindows/Framework/EditorPlacement.h"
#include "ToviKit/ToviForm.h"

#include "support/MediaFixtures.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>

using namespace tovi;
using namespace tovi::test;

namespace {

// Bytes per second of result for each probed file, by the settings' quality.
VideoProber fakeProber(std::atomic<int> *probed = nullptr, QStringList failing = {})
{
    // Probing and estimating are two steps. The prober runs for a path and returns a function from
    // settings to bytes, so a later change of settings can be answered without probing again.
    return [probed, failing](const QString &path, const CancelToken &) -> VideoEstimate {
        // The counter is optional and atomic, so the probe may run on any thread while the test
        // reads the count.
        if (probed)
            ++*probed;
        // Matched by file name without the folder. Throwing is how a prober says that a file
        // cannot be read.
        if (failing.contains(QFileInfo(path).fileName()))
            throw std::runtime_error("unreadable");
        // A path containing "long" counts as 100 seconds, any other as 10. At 1'000'000 bytes per
        // second that gives 100'000'000 and 10'000'000 bytes; the smaller quality gives a tenth of
        // each.
        const double seconds = path.contains("long") ? 100 : 10;
        return [seconds](const OutputSettings &s) {
            return seconds * (s.video.quality == OutputSettings::Quality::smaller ? 100'000 : 1'000'000);
        };
    };
}

// Puts a recorder in place of the real conversion, so a test can see which jobs were started and
// with which settings while no file is read or written.
struct RunnerFixture
{
    ConversionRunner runner;
    // Appended to only by calls queued to the application object, so a test has to run the event
    // loop, as waitFor does, before it finds anything here.
    QList<std::pair<QStringList, OutputSettings>> calls;
    RunnerFixture()
    {
        runner.setConvertFunction([this](const QStringList &job, OutputFormat, const OutputSettings &settings,
                                         const Progress &, const CancelToken &) {
            // The append is posted to the application's thread, so the list needs no lock. Job and
            // settings are captured by value because the references passed in need not live until
            // the queued call runs.
            QMetaObject::invokeMethod(
                qApp,
                [this, job, settings] {
                    calls.append({job, settings});
                },
                Qt::QueuedConnection);
            return QStringList();
        });
    }
};

} // namespace

TEST(ConvertOptions, GroupsAndWindowSize)
{
    struct Case
    {
        QStringList files;
        OutputFormat format;
        bool opens;
        QSize size;
    };
    // The width stays at 380 and the height follows the groups shown. The source counts as well as
    // the target: a jpg made from a png needs 232, a jpg made from a pdf only 202.
    const Case cases[] = {
        {{"/in/a.png"}, OutputFormat::pdf, false, {}},
        {{}, OutputFormat::mp4, false, {}},
        {{"/in/a.mov", "/in/b.mov"}, OutputFormat::mp4, true, {380, 350}},
        {{"/in/a.png"}, OutputFormat::jpg, true, {380, 232}},
        {{"/in/a.m4a"}, OutputFormat::m4a, true, {380, 202}},
        {{"/in/a.mov"}, OutputFormat::gif, true, {380, 232}},
        {{"/in/a.pdf"}, OutputFormat::jpg, true, {380, 202}},
        {{"/in/a.png"}, OutputFormat::webp, true, {380, 202}},
    };
    for (const Case &c : cases) {
        const OutputOptions options(c.format, c.files);
        // The file list is tested apart from the options, so the mp4 row without files expects no
        // window whatever the options say about an empty list.
        EXPECT_EQ(!c.files.isEmpty() && !options.isEmpty(), c.opens) << c.files.join(",").toStdString();
        if (c.opens) {
            EXPECT_EQ(ConvertOptionsView::windowSize(options), c.size) << c.files.join(",").toStdString();
        }
    }

    ServicesFixture f;
    RunnerFixture r;
    // With nothing to choose there is no window: the result is null, and the list of open windows
    // must stay empty too.
    EXPECT_EQ(ConvertOptionsView::present({"/in/a.png"}, OutputFormat::pdf, {10, 10}, f.preferences, r.runner, {}),
              nullptr);
    EXPECT_TRUE(EditorWindowController::openWindows().isEmpty());
}

TEST(ConvertOptions, TwoMoviesToMP4)
{
    ServicesFixture f;
    RunnerFixture r;
    std::atomic<int> probed = 0;
    EditorWindowController *window = ConvertOptionsView::present(
        {"/in/a.mov", "/in/long.mov"}, OutputFormat::mp4, {300, 300}, f.preferences, r.runner, fakeProber(&probed));
    ASSERT_NE(window, nullptr);
    auto *view = window->window()->findChild<ConvertOptionsView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->chrome()->titleLabel()->text(), "Convert to MP4");
    EXPECT_EQ(view->subjectLabel()->text(), "2 files");
    ASSERT_NE(view->videoControls(), nullptr);
    ASSERT_NE(view->videoControls()->codec(), nullptr);
    EXPECT_EQ(view->audioTitle(), "Audio");
    // The accessor of a group that is not shown returns null, so these two lines check that a
    // movie target leaves out the image and GIF groups.
    EXPECT_EQ(view->imageQuality(), nullptr);
    EXPECT_EQ(view->gifControls(), nullptr);

    // Sources arrive through the event loop after the window opens, so the estimate can only be
    // read once they are there.
    ASSERT_TRUE(waitFor([&] { return view->model()->hasSources(); }));
    EXPECT_EQ(probed, 2);
    // The sum over both files: 10 s and 100 s at 1'000'000 bytes per second make 110'000'000.
    EXPECT_EQ(view->model()->estimate(), 110'000'000);
    EXPECT_EQ(view->estimateLabel()->text(), "About 110 MB for 2 videos");
    // The estimate follows the settings at once.
    ToviPicker *quality = view->videoControls()->quality();
    // The picker takes a position in its list, so the quality is looked up in qualities() and not
    // cast from the enum. The smaller quality gives 110 s at 100'000 bytes, which is 11'000'000.
    quality->choose(int(OutputSettings::qualities().indexOf(OutputSettings::Quality::smaller)));
    EXPECT_EQ(view->estimateLabel()->text(), "About 11 MB for 2 videos");
    EXPECT_TRUE(view->showsEstimate());

    // Custom quality shows the rate field.
    EXPECT_FALSE(view->videoControls()->showsBitrate());
    quality->choose(int(OutputSettings::qualities().indexOf(OutputSettings::Quality::custom)));
    EXPECT_TRUE(view->videoControls()->showsBitrate());

    // Convert without "Use as default": queued with the window's settings, nothing stored.
    view->chrome()->primaryButton()->click();
    // Each file becomes a job of its own: two files give two calls with one path in each.
    ASSERT_TRUE(waitFor([&] { return r.calls.size() == 2; }));
    EXPECT_EQ(r.calls[0].first, QStringList({"/in/a.mov"}));
    EXPECT_EQ(r.calls[0].second.video.quality, OutputSettings::Quality::custom);
    EXPECT_EQ(f.preferences.output(), OutputSettings::automatic());
    // Stronger than the line before: the key must be absent, not merely hold settings equal to the
    // automatic ones.
    EXPECT_FALSE(f.defaults.contains(Preferences::outputKey));
    // The open windows are reached through a static call, so one left behind here would also show
    // up in other tests that expect none.
    ASSERT_TRUE(waitFor([&] { return EditorWindowController::openWindows().isEmpty(); }));
}

TEST(ConvertOptions, EstimateStates)
{
    const OutputSettings automatic = OutputSettings::automatic();
    // An MP4 target whose file cannot be probed: the line goes and stays gone.
    ConvertOptionsModel failing({"/in/a.mov", "/in/bad.mov"}, OutputFormat::mp4, automatic,
                                fakeProber(nullptr, {"bad.mov"}));
    // The text is there before load() is called, so the window has a line to show from the start.
    EXPECT_EQ(failing.estimateText(), "Estimating…");
    failing.load();
    // One failing file is enough. a.mov can be probed, but a total without bad.mov would be too
    // low, so the model gives up on the whole estimate.
    ASSERT_TRUE(waitFor([&] { return failing.cannotEstimate(); }));
    EXPECT_FALSE(failing.estimateText());
    EXPECT_FALSE(failing.hasSources());

    // No probe in this build: nothing is said, not even "Estimating…".
    ConvertOptionsModel blind({"/in/a.mov"}, OutputFormat::mp4, automatic, {});
    blind.load();
    EXPECT_FALSE(blind.estimateText());

    // Audio only: no video group, no estimate line.
    ConvertOptionsModel audio({"/in/a.m4a"}, OutputFormat::m4a, automatic, fakeProber());
    // Nothing was loaded and the prober could answer, so the missing line comes from the target
    // format alone.
    EXPECT_FALSE(audio.estimateText());
    EXPECT_EQ(audio.subject(), "a.m4a");

    // One file reads "About …"; sums that are not finite, under a byte or
    // beyond 64 bits say nothing.
    struct Case
    {
        double bytes;
        std::optional<QString> text;
    };
    // 1.0e19 lies above the largest signed 64-bit number, about 9.22e18, so it could not be
    // converted to a byte count; 0.4 stays below a single byte.
    const Case cases[] = {{1.0e9, QString("About 1 GB")}, {0.4, std::nullopt},    {std::nan(""), std::nullopt},
                          {INFINITY, std::nullopt},       {1.0e19, std::nullopt}, {-5, std::nullopt}};
    for (const Case &c : cases) {
        // The estimate holds a reference to the loop's case. That works because the model is
        // destroyed at the end of each pass, before the case goes away.
        ConvertOptionsModel one({"/in/a.mov"}, OutputFormat::mov, automatic,
                                [&c](const QString &, const CancelToken &) -> VideoEstimate {
                                    return [&c](const OutputSettings &) { return c.bytes; };
                                });
        one.load();
        // Probing succeeds in every row, even for NaN. Only the sum is unusable, which is why the
        // text is missing although there are sources.
        ASSERT_TRUE(waitFor([&] { return one.hasSources(); }));
        EXPECT_EQ(one.estimateText(), c.text) << c.bytes;
    }
}

// The media engine's probe: a clip made by ffmpeg is estimated as its plan says
// for settings that re-encode; settings that copy the tracks and files that are
// no video say nothing.
TEST(ConvertOptions, TheMediaProbeEstimatesWhatTheConversionWillEncode)
{
    TempDir dir;
    const QString clip = ffmpegClip(dir.file("clip one.mov"), 2, 320, 240, 25);
    const QString other = ffmpegClip(dir.file("clip two.mp4"), 1, 160, 120, 30, {});
    // The name says movie but the content is plain text, so only reading the file can show that it
    // is no video.
    const QString notVideo = dir.write("notes.mov", "# not a movie\n");

    ConvertOptionsModel model({clip, other}, OutputFormat::mp4, OutputSettings::automatic(),
                              ConvertOptionsModel::mediaProber());
    model.load();
    // Waiting for either outcome lets a failed probe end the wait at once; the next line then
    // reports it, instead of a timeout of 20 seconds.
    ASSERT_TRUE(waitFor([&] { return model.hasSources() || model.cannotEstimate(); }, 20000));
    ASSERT_TRUE(model.hasSources());
    // Automatic settings copy the tracks into the new container.
    EXPECT_FALSE(model.estimateText());

    struct Case
    {
        OutputSettings::Quality quality;
        OutputSettings::MaxSize size;
        std::optional<int> audioKbps;
    };
    // The last row leaves quality and size automatic: an audio rate of 96 alone is enough to bring
    // the estimate back.
    const Case cases[] = {{OutputSettings::Quality::smaller, OutputSettings::MaxSize::original, std::nullopt},
                          {OutputSettings::Quality::best, OutputSettings::MaxSize::p480, std::nullopt},
                          {OutputSettings::Quality::automatic, OutputSettings::MaxSize::original, 96}};
    for (const Case &c : cases) {
        OutputSettings settings = OutputSettings::automatic();
        settings.video.quality = c.quality;
        settings.video.maxSize = c.size;
        settings.audio.kbps = c.audioKbps;
        // No new wait follows. The sources are kept from the first load, so the estimate has to
        // match the new settings straight away.
        model.setSettings(settings);
        // Worked out from the clips themselves, so the test holds whatever exact sizes ffmpeg
        // produced. The estimates of the two plans are added, as the model does for its files.
        const qint64 expected = VideoCompressionPlan(VideoSourceInfo::load(clip), settings).estimatedBytes
                                + VideoCompressionPlan(VideoSourceInfo::load(other), settings).estimatedBytes;
        EXPECT_GT(expected, 0);
        EXPECT_EQ(model.estimate(), expected) << OutputSettings::rawValue(c.quality).toStdString();
        ASSERT_TRUE(model.estimateText());
        EXPECT_TRUE(model.estimateText()->endsWith("for 2 videos")) << model.estimateText()->toStdString();
    }

    // A file that is not a video stops the probe: no estimate, for good.
    ConvertOptionsModel failing({clip, notVideo}, OutputFormat::mp4, OutputSettings::automatic(),
                                ConvertOptionsModel::mediaProber());
    failing.load();
    ASSERT_TRUE(waitFor([&] { return failing.cannotEstimate(); }, 20000));
    EXPECT_FALSE(failing.estimateText());
}

TEST(ConvertOptions, ResetAndUseAsDefault)
{
    ServicesFixture f;
    OutputSettings stored = OutputSettings::automatic();
    // Three groups get values that differ from automatic, so it shows afterwards which of them a
    // reset or a save has touched.
    stored.video.quality = OutputSettings::Quality::best;
    stored.gif.frameRate = 24;
    stored.image.quality = 0.6;
    f.preferences.setOutput(stored);

    // Reset in a jpg-from-images window: image quality and metadata return to
    // automatic; the groups it does not show keep their values.
    ConvertOptionsModel model({"/in/a.png"}, OutputFormat::jpg, f.preferences.output(), {});
    OutputSettings edited = model.settings();
    edited.image.quality = 0.9;
    edited.image.keepsMetadata = false;
    model.setSettings(edited);
    model.reset();
    // No value means automatic. Reset does not go back to the stored 0.6, nor does it keep the
    // edited 0.9.
    EXPECT_EQ(model.settings().image.quality, std::nullopt);
    EXPECT_TRUE(model.settings().image.keepsMetadata);
    EXPECT_EQ(model.settings().video.quality, OutputSettings::Quality::best);
    EXPECT_EQ(model.settings().gif.frameRate, 24);

    // "Use as default" stores only the shown groups.
    RunnerFixture r;
    edited = model.settings();
    edited.image.quality = 0.5;
    edited.video.quality = OutputSettings::Quality::smaller; // not shown here
    model.setSettings(edited);
    model.setUsesAsDefault(true);
    bool closed = false;
    // The callback is what closes the window. It has run by the time convert() returns, so the
    // checks below need no wait; only the recorded job does.
    model.convert([&] { closed = true; }, {5, 5}, f.preferences, r.runner);
    EXPECT_TRUE(closed);
    EXPECT_EQ(f.preferences.output().image.quality, 0.5);
    // The window held the smaller quality for video, but a jpg target shows no video group, so the
    // stored best quality must survive the save.
    EXPECT_EQ(f.preferences.output().video.quality, OutputSettings::Quality::best);
    // Decoded from the stored text, to show that the change went past the object in memory.
    EXPECT_EQ(OutputSettings::decode(f.defaults.string(Preferences::outputKey)).image.quality, 0.5);
    ASSERT_TRUE(waitFor([&] { return r.calls.size() == 1; }));
    // The conversion itself uses the whole of the window's settings.
    EXPECT_EQ(r.calls[0].second.video.quality, OutputSettings::Quality::smaller);
}

TEST(ConvertOptions, EscapeClosesWithoutConverting)
{
    ServicesFixture f;
    RunnerFixture r;
    EditorWindowController *window =
        ConvertOptionsView::present({"/in/a.png"}, OutputFormat::jpg, {200, 200}, f.preferences, r.runner, {});
    ASSERT_NE(window, nullptr);
    auto *view = window->window()->findChild<ConvertOptionsView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->subjectLabel()->text(), "a.png");
    EXPECT_NE(view->imageQuality(), nullptr);
    ASSERT_NE(view->keepMetadata(), nullptr);
    EXPECT_FALSE(view->showsEstimate());
    // One setting is changed and the default box ticked first, so that Escape has something to
    // throw away.
    view->keepMetadata()->click();
    view->useAsDefault()->click();
    QTest::keyClick(view->chrome(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return EditorWindowController::openWindows().isEmpty(); }));
    // One more pass of the event loop lets the queued call of a conversion started by mistake
    // arrive before the list is checked.
    QApplication::processEvents();
    EXPECT_TRUE(r.calls.isEmpty());
    EXPECT_TRUE(r.runner.isIdle());
    EXPECT_FALSE(f.defaults.contains(Preferences::outputKey));
}

TEST(ConvertOptions, WindowIsPlacedAroundThePointInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    // The frame is centred on the point and then moved inside the screen. For (640, 400) that is
    // 640 - 190 = 450 and 400 - 116 = 284. Near the far corner the limits apply: 1280 - 380 = 900
    // and 800 - 232 = 568. Near the origin both coordinates would be negative and become 0.
    const auto placement = [&](QPointF near) {
        return EditorPlacement::frame(QSizeF(380, 232), near, QRectF(screen)).topLeft().toPoint();
    };
    EXPECT_EQ(placement({640, 400}), QPoint(450, 284));
    EXPECT_EQ(placement({5, 5}), QPoint(0, 0));
    EXPECT_EQ(placement({1279, 799}), QPoint(900, 568));
}
