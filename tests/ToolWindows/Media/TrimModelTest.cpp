/*
 * Drives the trim model with a fake player, so that edits and playback can be read back as
 * recorded seeks and stop times, while loading, previews and exports work on real files. A model
 * takes edits once its basics are loaded; playback and previews build on that, whereas a save can
 * also be started on an unloaded model and then reports what it finds. Results come back through
 * callbacks, so the tests run the event loop until one has set a flag or filled a Recorder.
 */
#include "ToolWindows/Media/TrimModel.h"
#include "Foundation/UnreadableMediaError.h"
#include "MediaModelSupport.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace tovi;
using namespace tovi::test;

namespace {

// The player is a plain pointer that this struct does not delete; tests look into it while the
// model beside it is alive.
struct Loaded
{
    std::unique_ptr<TrimModel> model;
    FakePlayer *player = nullptr;
};

// Returns after the loading callback, which runs for unreadable files too, so callers must check
// isReady or loadError to learn how it ended.
Loaded loaded(const QString &path)
{
    Loaded l;
    l.player = new FakePlayer;
    l.model = std::make_unique<TrimModel>(path, l.player);
    bool done = false;
    l.model->loadBasics([&] { done = true; });
    // An ASSERT would not compile here, since it returns without a value; a timeout is noted and
    // the test goes on.
    EXPECT_TRUE(waitUntil([&] { return done; }));
    return l;
}

// Saves and collects what the actions are told.
struct Recorder
{
    // Both stay empty until a report arrives, which lets a test tell silence from success and from
    // failure.
    std::optional<SaveOutcome> outcome;
    std::optional<QString> failure;
    // The functions capture this, so the Recorder has to stay in place for as long as the model
    // may report.
    EditorActions actions()
    {
        EditorActions a;
        a.close = [] {};
        a.focus = [] {};
        a.finished = [this](const SaveOutcome &o) { outcome = o; };
        a.failed = [this](const Error &e) { failure = e.description(); };
        return a;
    }
};

} // namespace

TEST(TrimModel, RangeEditsSnapToTheGridWithinBounds)
{
    TempDir dir;
    const QString ten = ffmpegClip(dir.file("ten.mp4"), 10, 64, 48, 10);
    // 10.03 s of sound: a length that is not on the grid.
    const QString odd = ffmpegMake(dir.file("odd.wav"), {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=10.03"});
    Loaded a = loaded(ten);
    ASSERT_TRUE(a.model->isReady());
    EXPECT_EQ(a.model->start(), 0);
    EXPECT_NEAR(a.model->end(), 10, 0.05);
    // The expected values use the model's own duration, because the encoded length may differ a
    // little from 10.
    const double d = a.model->duration();

    // The rows run in order on one model, so each starts from the range the last one left. 5.04
    // snaps to 5.0. 9.97 would snap to 10.0, but the start stays a tenth short of the end, giving
    // 9.9. With the start at 2.0, an end of 0.04 becomes 2.1, and a start of 9.0 is then held at
    // 2.0.
    const struct
    {
        const char *edit;
        double value;
        double start, end;
    } steps[] = {{"start", 5.04, 5.0, d}, {"start", 9.97, 9.9, d}, {"start", -3, 0, d},     {"end", 0.04, 0, 0.1},
                 {"end", 20, 0, d},       {"start", 2.0, 2.0, d},  {"end", 0.04, 2.0, 2.1}, {"start", 9.0, 2.0, 2.1}};
    for (const auto &s : steps) {
        if (QByteArray(s.edit) == "start")
            a.model->setStart(s.value);
        else
            a.model->setEnd(s.value);
        EXPECT_NEAR(a.model->start(), s.start, 1e-9) << s.edit << " " << s.value;
        EXPECT_NEAR(a.model->end(), s.end, 1e-9) << s.edit << " " << s.value;
        // Each edit pauses and shows the frame at the moved boundary.
        EXPECT_FALSE(a.player->playing);
        EXPECT_DOUBLE_EQ(a.player->seeks.last(), QByteArray(s.edit) == "start" ? a.model->start() : a.model->end());
        // The fake player reports nothing on a seek, so the model must have moved the playhead
        // itself.
        EXPECT_DOUBLE_EQ(a.model->currentTime(), a.player->seeks.last());
    }

    Loaded b = loaded(odd);
    ASSERT_NEAR(b.model->duration(), 10.03, 0.005);
    // The nearest grid point is 10.0, yet the end becomes the full length of about 10.03: the last
    // fraction of a file stays reachable although it is off the grid.
    b.model->setEnd(10.02);
    EXPECT_DOUBLE_EQ(b.model->end(), b.model->duration());
    b.model->setStart(2.0);
    b.model->setEnd(0.04);
    EXPECT_NEAR(b.model->end(), 2.1, 1e-9);
    EXPECT_FALSE(b.model->isVideo());
}

TEST(TrimModel, CutsByAmountsAndReset)
{
    TempDir dir;
    Loaded a = loaded(ffmpegClip(dir.file("ten.mp4"), 10, 64, 48, 10));
    const double d = a.model->duration();
    // cut takes amounts to remove from the front and the back, not positions: 2.04 gives a start
    // of 2.0, and 3 off the back of 10 seconds gives an end near 7.
    a.model->cut(2.04, 3);
    EXPECT_NEAR(a.model->start(), 2.0, 1e-9);
    EXPECT_NEAR(a.model->end(), TrimModel::snap(d - 3), 1e-9);
    EXPECT_TRUE(a.model->isEdited());
    // 8 and 3 seconds together exceed the 10 there are, so the end falls back to the start and the
    // range is empty. Unlike setStart and setEnd, cut keeps no minimum length; the result counts
    // as cut away and not as edited.
    a.model->cut(8, 3);
    EXPECT_NEAR(a.model->start(), 8.0, 1e-9);
    EXPECT_EQ(a.model->start(), a.model->end());
    EXPECT_TRUE(a.model->isCutAway());
    EXPECT_FALSE(a.model->isEdited());
    // More than the whole length stops at the duration.
    a.model->cut(12, 0);
    EXPECT_DOUBLE_EQ(a.model->start(), d);
    a.model->cut(0, 0);
    EXPECT_DOUBLE_EQ(a.model->end(), d);
    EXPECT_FALSE(a.model->isEdited());
    a.model->setStart(4);
    a.model->reset();
    EXPECT_EQ(a.model->start(), 0);
    EXPECT_EQ(a.model->end(), d);
    // The edit had moved the playhead to 4, so this shows that reset takes it back as well.
    EXPECT_EQ(a.model->currentTime(), 0);

    // A model that has not loaded takes no cut.
    TrimModel fresh(dir.file("ten.mp4"), new FakePlayer);
    fresh.cut(2, 2);
    EXPECT_EQ(fresh.start(), 0);
    EXPECT_EQ(fresh.end(), 0);
    EXPECT_FALSE(fresh.isCutAway());
}

TEST(TrimModel, PlaysTheSelectionAndResumes)
{
    TempDir dir;
    Loaded a = loaded(ffmpegClip(dir.file("ten.mp4"), 10, 64, 48, 10));
    bool previews = false;
    a.model->loadPreviews([&] { previews = true; });
    ASSERT_TRUE(waitUntil([&] { return previews; }));
    a.model->setStart(2);
    a.model->setEnd(8);
    // The last edit left the playhead at 8, the end of the range, so playing starts over at 2.
    a.model->togglePlayback();
    EXPECT_TRUE(a.model->isPlaying());
    EXPECT_EQ(a.player->stopTime, 8.0);
    EXPECT_DOUBLE_EQ(a.player->seeks.last(), 2.0);
    // Reports from before the seek took effect, or past the stop time, leave
    // the playhead in the selection while it plays.
    Q_EMIT a.player->timeChanged(0.4, true);
    EXPECT_DOUBLE_EQ(a.model->currentTime(), 2.0);
    Q_EMIT a.player->timeChanged(8.05, true);
    EXPECT_DOUBLE_EQ(a.model->currentTime(), 8.0);
    a.player->advanceTo(4.2);
    a.model->togglePlayback(); // pause at 4.2
    EXPECT_FALSE(a.model->isPlaying());
    a.model->togglePlayback(); // resumes there
    EXPECT_DOUBLE_EQ(a.player->seeks.last(), 4.2);
    // The fake player goes no further than its stop time of 8 and reports that it is no longer
    // playing; the model learns of the stop from that report.
    a.player->advanceTo(9); // stops at the end of the range
    EXPECT_FALSE(a.model->isPlaying());
    EXPECT_DOUBLE_EQ(a.model->currentTime(), 8.0);
    a.model->togglePlayback(); // the next press starts over
    EXPECT_DOUBLE_EQ(a.player->seeks.last(), 2.0);
    a.model->stop();
    EXPECT_FALSE(a.player->playing);
    // Once stopped, the model no longer follows the player.
    a.player->advanceTo(3);
    // The playhead keeps the 2.0 of the last start although the player reported 3.
    EXPECT_DOUBLE_EQ(a.model->currentTime(), 2.0);
}

TEST(TrimModel, PreviewsOfVideoAndAudio)
{
    TempDir dir;
    Loaded video = loaded(ffmpegClip(dir.file("clip.mp4"), 4, 320, 240, 10));
    Loaded audio = loaded(ffmpegMake(dir.file("memo.m4a"), {"-f", "lavfi", "-i", "sine=duration=3"}));
    // Each callback sets a flag local to its turn of the loop, so the wait has to end before the
    // next turn.
    for (Loaded *l : {&video, &audio}) {
        bool done = false;
        l->model->loadPreviews([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // Picture and sound fill different lists and leave the other empty, so code waiting for
    // previews has to accept either.
    EXPECT_EQ(video.model->thumbnails().size(), 10);
    EXPECT_TRUE(video.model->waveform().isEmpty());
    EXPECT_EQ(audio.model->waveform().size(), 300);
    EXPECT_TRUE(audio.model->thumbnails().isEmpty());
}

TEST(TrimModel, LoadingFailuresAreShownAndStay)
{
    TempDir dir;
    const QString junk = dir.write("Broken.mp4", QByteArray(4096, '\x33'));
    Loaded a = loaded(junk);
    EXPECT_FALSE(a.model->isReady());
    ASSERT_TRUE(a.model->loadError());
    EXPECT_EQ(*a.model->loadError(), "“Broken.mp4” is damaged or in a format Tovi Convert can’t read.");
    // A movie cut short before its index is damaged too.
    const QString whole = ffmpegClip(dir.file("whole.mp4"), 2, 64, 48, 10);
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    // Without other instructions ffmpeg writes the index last, so the first 60 percent lacks it.
    // The multiplication has to come first: 6 / 10 in whole numbers is 0.
    Loaded cut = loaded(dir.write("Cut.mp4", wholeFile.read(wholeFile.size() * 6 / 10)));
    EXPECT_EQ(cut.model->loadError(),
              std::optional<QString>("“Cut.mp4” is damaged or in a format Tovi Convert can’t read."));
    Loaded b = loaded(dir.file("missing.mp4"));
    // A missing file gets a different text from a damaged one.
    EXPECT_EQ(b.model->loadError(), std::optional<QString>("“missing.mp4” can’t be read."));
    EXPECT_FALSE(b.model->isEdited());
    // Not ready: no previews, no playing.
    bool done = false;
    b.model->loadPreviews([&] { done = true; });
    // Checked without waiting: the callback has to run before loadPreviews returns, or a caller
    // would wait for work that was not started.
    EXPECT_TRUE(done);
    EXPECT_TRUE(b.model->thumbnails().isEmpty());
}

TEST(TrimModel, SavesTheKeptRangeBesideTheSource)
{
    TempDir dir;
    Loaded a = loaded(ffmpegClip(dir.file("Clip.mp4"), 4, 64, 48, 10));
    a.model->setStart(1);
    a.model->setEnd(3);
    Recorder r;
    a.model->save(r.actions());
    // Progress is already 0.0 when save returns and 1.0 after success; stopping or failing leaves
    // it empty.
    EXPECT_EQ(a.model->exportProgress(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return r.outcome || r.failure; }));
    ASSERT_TRUE(r.outcome) << r.failure.value_or("").toStdString();
    EXPECT_EQ(r.outcome->saved, QStringList{dir.file("Clip Trimmed.mp4")});
    EXPECT_EQ(a.model->exportProgress(), 1.0);
    // ffprobe gives the duration as a string inside its JSON, hence the conversion; 3 minus 1
    // leaves 2 seconds.
    EXPECT_NEAR(
        ffprobe(dir.file("Clip Trimmed.mp4")).value("format").toObject().value("duration").toString().toDouble(), 2.0,
        0.05);

    // Closing the window during a save: no report, no file, no partial.
    Loaded big = loaded(ffmpegClip(dir.file("Long.mp4"), 30, 640, 480, 30));
    Recorder quiet;
    big.model->save(quiet.actions());
    big.model->stop();
    EXPECT_FALSE(big.model->exportProgress());
    // First the work must end, then any queued report must be delivered; without both steps an
    // empty Recorder would prove nothing.
    ASSERT_TRUE(GuiWork::waitForIdle(std::chrono::seconds(30)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(quiet.outcome);
    EXPECT_FALSE(quiet.failure);
    EXPECT_EQ(dir.entries(), (QStringList{"Clip Trimmed.mp4", "Clip.mp4", "Long.mp4"}));

    // A file that cannot be read fails with its own text.
    const QString junk = dir.write("Broken.mov", QByteArray(4096, '\x33'));
    // This model is not loaded first, so the save itself has to meet the bad data and report it.
    TrimModel broken(junk, new FakePlayer);
    Recorder failing;
    broken.save(failing.actions());
    ASSERT_TRUE(waitUntil([&] { return failing.outcome || failing.failure; }));
    EXPECT_EQ(failing.failure, "“Broken.mov” is damaged or in a format Tovi Convert can’t read.");
    EXPECT_FALSE(broken.exportProgress());
}
