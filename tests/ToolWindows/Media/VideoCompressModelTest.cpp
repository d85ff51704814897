/*
 * Takes the compress model from loading through its estimates to saved files, on clips made with
 * ffmpeg. Loading ends in sources or in an error, and estimates and saving build on the sources.
 * An estimate is available as soon as loading succeeds and is later replaced by a measured one,
 * which a change of settings drops again. Saving goes through the files in order, leaves out those
 * that would not shrink, ends at a failure, and reports through the actions it was given.
 */
#include "ToolWindows/Media/VideoCompressModel.h"
#include "Foundation/UnreadableMediaError.h"
#include "MediaModelSupport.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tovi;
using namespace tovi::test;

namespace {

// Starts loading and tells whether it ended, not whether it worked: an error gives true as well,
// so callers look at sources or loadError next.
bool loadedOrFailed(VideoCompressModel &model)
{
    model.load();
    return waitUntil([&] { return model.sources() || model.loadError(); });
}

} // namespace

TEST(VideoCompressModel, StartsAtDefaultsAndSummarises)
{
    TempDir dir;
    // A portrait phone clip: 320×180 stored with a quarter turn.
    const QString plain = ffmpegClip(dir.file("plain.mp4"), 2, 320, 180, 30);
    const QString phone =
        ffmpegMake(dir.file("Phone.mp4"), {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    VideoCompressModel model({phone});
    // The defaults, the title and a summary are there before loading, while the estimate is not.
    EXPECT_EQ(model.resolution(), VideoResolution::p1080);
    EXPECT_EQ(model.quality(), VideoQuality::high);
    EXPECT_EQ(model.title(), "Phone.mp4");
    EXPECT_FALSE(model.estimate());
    EXPECT_TRUE(model.originalSummary().startsWith("Original "));
    ASSERT_TRUE(loadedOrFailed(model));
    ASSERT_TRUE(model.sources());
    // Sizes are given as seen: 320 by 180 with a quarter turn reads 180 × 320. The output has the
    // same size, as the 1080p setting does not enlarge a smaller clip.
    EXPECT_TRUE(model.originalSummary().startsWith("180 × 320 · ")) << model.originalSummary().toStdString();
    EXPECT_EQ(model.outputSummary(), "MP4 · 180 × 320");
    ASSERT_TRUE(model.estimate());
    EXPECT_GT(*model.estimate(), 0);
    // The plan's figure comes first, then the measured one.
    ASSERT_TRUE(waitUntil([&] { return model.estimateMeasured(); }));
    EXPECT_GT(*model.estimate(), 0);
    // Kept for the comparison with three copies below, which holds because both figures are
    // measured at the default settings.
    const qint64 measured = *model.estimate();
    model.setResolution(VideoResolution::p480);
    // A change of the settings drops the measure until it is taken again.
    EXPECT_FALSE(model.estimateMeasured());
    model.setQuality(VideoQuality::low);
    // Going back to the defaults does not bring the old measure back by itself, so the test waits
    // for a new one.
    model.reset();
    EXPECT_EQ(model.resolution(), VideoResolution::p1080);
    EXPECT_EQ(model.quality(), VideoQuality::high);
    ASSERT_TRUE(waitUntil([&] { return model.estimateMeasured(); }));

    VideoCompressModel three({phone, phone, phone});
    EXPECT_EQ(three.title(), "3 videos");
    ASSERT_TRUE(loadedOrFailed(three));
    // With several files the summary names the format alone, even though these three have the same
    // size.
    EXPECT_EQ(three.outputSummary(), "MP4");
    ASSERT_TRUE(waitUntil([&] { return three.estimateMeasured(); }));
    // The encoder's threads may differ from run to run, and so the bytes a little.
    EXPECT_NEAR(double(*three.estimate()), 3.0 * double(measured), 0.05 * 3 * double(measured));
}

TEST(VideoCompressModel, SavingPercent)
{
    TempDir dir;
    // With 100 bytes, a byte saved is a percent saved. The content does not matter, because the
    // original size is known without loading.
    const QString file = dir.write("a.mp4", QByteArray(100, 'x'));
    VideoCompressModel model({file});
    ASSERT_EQ(model.originalSize(), 100);
    // The saving is what the estimate leaves of the original: 40 of 100 gives 60. An estimate
    // equal to the original still gives 1, so the result does not drop to 0 for a file that has a
    // size.
    const struct
    {
        qint64 estimate;
        int percent;
    } cases[] = {{40, 60}, {99, 1}, {0, 100}, {100, 1}, {1, 99}};
    for (const auto &c : cases)
        EXPECT_EQ(model.savingPercent(c.estimate), c.percent) << c.estimate;
    VideoCompressModel empty({dir.file("missing.mp4")});
    // A missing file has no size to take a share of, and the answer is 0.
    EXPECT_EQ(empty.savingPercent(40), 0);
}

TEST(VideoCompressModel, LoadingFailureNamesTheFile)
{
    TempDir dir;
    const QString good = ffmpegClip(dir.file("a.mp4"), 1, 64, 48, 10);
    const QString junk = dir.write("b.mov", QByteArray(4096, '\x21'));
    const QString audio = ffmpegMake(dir.file("c.m4a"), {"-f", "lavfi", "-i", "sine=duration=1"});
    // One unreadable file fails the whole set: the error names it, and there are no sources even
    // for the good one.
    VideoCompressModel unreadable({good, junk});
    ASSERT_TRUE(loadedOrFailed(unreadable));
    EXPECT_EQ(unreadable.loadError(),
              std::optional<QString>("“b.mov” is damaged or in a format Tovi Convert can’t read."));
    EXPECT_FALSE(unreadable.sources());
    // A movie cut short before its index is damaged too.
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    // Multiplied before dividing, since 6 / 10 in whole numbers would be 0 and the copy would be
    // empty.
    const QString cut = dir.write("d.mp4", goodFile.read(goodFile.size() * 6 / 10));
    VideoCompressModel damaged({cut});
    ASSERT_TRUE(loadedOrFailed(damaged));
    EXPECT_EQ(damaged.loadError(),
              std::optional<QString>("“d.mp4” is damaged or in a format Tovi Convert can’t read."));
    // Sound alone: the file and what it lacks, whether it comes alone or not.
    VideoCompressModel noPicture({good, audio});
    ASSERT_TRUE(loadedOrFailed(noPicture));
    EXPECT_EQ(noPicture.loadError(), std::optional<QString>("“c.m4a” has no video track."));
    VideoCompressModel one({audio});
    ASSERT_TRUE(loadedOrFailed(one));
    EXPECT_EQ(one.loadError(), std::optional<QString>("“c.m4a” has no video track."));
    // A file that does not exist is reported as one that can’t be read, not as damaged.
    VideoCompressModel missing({dir.file("e.mp4")});
    ASSERT_TRUE(loadedOrFailed(missing));
    EXPECT_EQ(missing.loadError(), std::optional<QString>("“e.mp4” can’t be read."));
}

TEST(VideoCompressModel, SavesSmallerVideosAndSkipsTheRest)
{
    TempDir dir;
    // Two clips at a high rate that 480p Low shrinks, one tiny clip that nothing shrinks.
    const QString big1 = ffmpegClip(dir.file("one.mp4"), 2, 640, 480, 30, "sine=duration=2", {"-b:v", "4M"});
    const QString tiny = ffmpegClip(dir.file("two.mp4"), 2, 64, 48, 10, {}, {"-b:v", "20k"});
    const QString big2 = ffmpegClip(dir.file("three.mp4"), 2, 640, 480, 30, "sine=duration=2", {"-b:v", "4M"});
    // The tiny clip sits in the middle, so the test also shows that leaving one out does not keep
    // the next from being saved.
    VideoCompressModel model({big1, tiny, big2});
    ASSERT_TRUE(loadedOrFailed(model));
    model.setResolution(VideoResolution::p480);
    model.setQuality(VideoQuality::low);
    std::optional<SaveOutcome> outcome;
    std::optional<QString> failed;
    QStringList details;
    // The signal can come many times with the same text, so just new texts are added. The list
    // then holds them in the order they first appeared, and the check below shows that the skipped
    // clip was tried too.
    QObject::connect(&model, &VideoCompressModel::changed, [&] {
        if (model.progressDetail() && !details.contains(*model.progressDetail()))
            details.append(*model.progressDetail());
    });
    EditorActions actions;
    actions.finished = [&](const SaveOutcome &o) { outcome = o; };
    actions.failed = [&](const Error &e) { failed = e.description(); };
    model.save(actions);
    // Encoding several clips takes longer than loading, so the limit is twice the usual one.
    ASSERT_TRUE(waitUntil([&] { return outcome || failed; }, std::chrono::seconds(120)));
    ASSERT_TRUE(outcome) << failed.value_or("").toStdString();
    EXPECT_EQ(outcome->saved, (QStringList{dir.file("one Compressed.mp4"), dir.file("three Compressed.mp4")}));
    // The result toast says what was left.
    EXPECT_EQ(outcome->title(), "Saved 2 of 3");
    EXPECT_EQ(outcome->subtitle(), "1 already as small as it gets — not saved");
    EXPECT_EQ(details, (QStringList{"Compressing 1 of 3…", "Compressing 2 of 3…", "Compressing 3 of 3…"}));
    // Once a run has finished, the progress is empty again.
    EXPECT_FALSE(model.exportProgress());

    // Nothing shrinks: the notice and the failure say so.
    VideoCompressModel none({tiny, tiny});
    ASSERT_TRUE(loadedOrFailed(none));
    failed.reset();
    none.save(actions);
    // The wait looks at failed alone, because outcome still holds the result of the first save.
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*failed, "These 2 videos are already as small as they get — nothing saved.");
    // The model keeps the text it reported, so it can still be read there after the callback.
    EXPECT_EQ(none.notice(), failed);
    // The advice is worked out from the sources and their size alone, without a save.
    EXPECT_EQ(VideoCompression::advice(*none.sources(), none.originalSize()),
              "These videos are already as small as they get.");
}

TEST(VideoCompressModel, AVideoThatFailsAfterSavedOnesEndsPartlySaved)
{
    TempDir dir;
    const QString one = ffmpegClip(dir.file("one.mp4"), 2, 640, 480, 30, "sine=duration=2", {"-b:v", "4M"});
    // Whole index, samples cut short: it probes, and fails once read.
    const QString whole = ffmpegClip(dir.file("whole.mp4"), 4, 640, 480, 30, "sine=duration=4",
                                     {"-b:v", "4M", "-movflags", "+faststart"});
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Half the file keeps the index, which faststart put at the front, but loses the later
    // samples.
    const QString cut = dir.write("cut.mp4", in.read(in.size() / 2));
    const QString three = ffmpegClip(dir.file("three.mp4"), 2, 640, 480, 30, "sine=duration=2", {"-b:v", "4M"});
    VideoCompressModel model({one, cut, three});
    ASSERT_TRUE(loadedOrFailed(model));
    // Loading has to succeed here, or the failure would come before the save that this test is
    // about.
    ASSERT_FALSE(model.loadError()) << model.loadError()->toStdString();
    model.setResolution(VideoResolution::p480);
    model.setQuality(VideoQuality::low);
    std::optional<SaveOutcome> outcome;
    std::optional<QString> failed;
    EditorActions actions;
    actions.finished = [&](const SaveOutcome &o) { outcome = o; };
    actions.failed = [&](const Error &e) { failed = e.description(); };
    model.save(actions);
    ASSERT_TRUE(waitUntil([&] { return outcome || failed; }, std::chrono::seconds(120)));
    // With one file already saved, the failure arrives through finished as a partial result, not
    // through failed.
    ASSERT_TRUE(outcome) << failed.value_or("").toStdString();
    EXPECT_EQ(outcome->saved, QStringList{dir.file("one Compressed.mp4")});
    EXPECT_EQ(outcome->title(), "Saved 1 of 3");
    EXPECT_FALSE(outcome->subtitle().isEmpty());
    // The damaged file left nothing, and the third was not tried.
    for (const QString &entry : dir.entries()) {
        // Names with a leading dot would be unfinished output. The next check looks for “cut C”
        // and “three C”, the start of a compressed file's name, since the sources cut.mp4 and
        // three.mp4 are in the same folder and must not match.
        EXPECT_FALSE(entry.startsWith('.')) << entry.toStdString();
        EXPECT_FALSE(entry.startsWith("cut C") || entry.startsWith("three C")) << entry.toStdString();
    }
}
