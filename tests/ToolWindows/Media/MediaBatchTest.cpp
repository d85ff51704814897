/*
 * Runs media batches on small lambdas in place of real exports and checks what they report, return
 * and leave undone. The first two tests call MediaBatch::run, which blocks, and read its result or
 * its exception. The others start a MediaBatchExport, which works in the background and answers
 * through the finished and failed callbacks of EditorActions. Where a test must catch the work
 * midway, an atomic or the cancel token holds a file open until the test has looked.
 */
#include "ToolWindows/Media/MediaBatch.h"
#include "Media/MediaToolError.h"
#include "MediaModelSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace tovi;
using namespace tovi::test;

TEST(MediaBatch, ReportsEachFilesShareAndCollectsInOrder)
{
    std::mutex mutex;
    QList<std::pair<double, int>> reports;
    // The lock keeps the list whole whichever thread a report comes from.
    const MediaBatch::Report report = [&](double f, int i) {
        const std::lock_guard lock(mutex);
        reports.append({f, i});
    };
    SaveOutcome templ;
    // A count set in the template must come back in the outcome, next to the saved files that the
    // run fills in.
    templ.unchanged = 1;
    const SaveOutcome out = MediaBatch::run(3, templ, report,
                                            [](int i, const Progress &progress, const CancelToken &) {
                                                if (i == 1) {
                                                    // A file's progress f becomes (i + f) / 3 of the
                                                    // batch after f is held between 0 and 1. For file 1,
                                                    // 0.5 gives 1.5 / 3, -0.2 counts as 0 and gives 1 /
                                                    // 3, and 1.7 counts as 1 and gives 2 / 3.
                                                    progress(0.5);
                                                    progress(-0.2);
                                                    progress(1.7);
                                                }
                                                return QStringList{QStringLiteral("file%1").arg(i)};
                                            },
                                            {});
    EXPECT_EQ(out.saved, (QStringList{"file0", "file1", "file2"}));
    EXPECT_EQ(out.unchanged, 1);
    // Each file first reports its starting share, i / 3, even if its work reports nothing. Shares
    // may go back, as from 1.5 / 3 to 1 / 3, and 2 / 3 comes twice: as the end of file 1 and the
    // start of file 2.
    const QList<std::pair<double, int>> expected{{0.0, 0},     {1.0 / 3, 1}, {1.5 / 3, 1},
                                                 {1.0 / 3, 1}, {2.0 / 3, 1}, {2.0 / 3, 2}};
    ASSERT_EQ(reports.size(), expected.size());
    for (int k = 0; k < expected.size(); ++k) {
        EXPECT_DOUBLE_EQ(reports[k].first, expected[k].first) << k;
        EXPECT_EQ(reports[k].second, expected[k].second) << k;
    }
    // No files: the template as it is.
    EXPECT_EQ(MediaBatch::run(0, templ, report, {}, {}), templ);
}

TEST(MediaBatch, TheFirstFailureEndsTheBatch)
{
    QList<int> tried;
    // The error reaches the caller with its type kept, and no outcome is returned, although file 0
    // had succeeded.
    EXPECT_THROW(MediaBatch::run(3, {}, {},
                                 [&](int i, const Progress &, const CancelToken &) -> QStringList {
                                     tried.append(i);
                                     if (i == 1)
                                         throw MediaToolError::failed("Export failed.");
                                     return {"x"};
                                 },
                                 {}),
                 MediaToolError);
    EXPECT_EQ(tried, (QList<int>{0, 1}));
}

TEST(MediaBatchExport, ProgressDetailAndOneOutcome)
{
    MediaBatchExport batch;
    std::optional<SaveOutcome> finished;
    std::optional<QString> failed;
    EditorActions actions;
    actions.finished = [&](const SaveOutcome &o) { finished = o; };
    actions.failed = [&](const Error &e) { failed = e.description(); };
    // Keeps file 1 running after it has reported 0.5, so the midway state can be read. It is
    // atomic because the work reads it while the test sets it.
    std::atomic<bool> release{false};
    QList<std::optional<QString>> details;
    // Details are recorded at each change because the first file may be done before the test gets
    // to look; its line is searched for in this list afterwards.
    QObject::connect(&batch, &MediaBatchExport::changed, [&] { details.append(batch.detail()); });
    batch.start(2, {}, actions, [&](int i, const Progress &progress, const CancelToken &) {
        progress(0.5);
        while (i == 1 && !release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return QStringList{QStringLiteral("out%1").arg(i)};
    });
    // Right after the start progress is already 0 and not empty, so an empty value means that no
    // batch is running.
    EXPECT_EQ(batch.progress(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return batch.detail() == std::optional<QString>("Exporting 2 of 2…"); }));
    // The second file, index 1, is half done: (1 + 0.5) / 2 = 0.75.
    EXPECT_DOUBLE_EQ(*batch.progress(), 0.75);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(finished->saved, (QStringList{"out0", "out1"}));
    EXPECT_FALSE(batch.progress());
    EXPECT_FALSE(batch.detail());
    EXPECT_TRUE(details.contains(std::optional<QString>("Exporting 1 of 2…")));

    // One file has no detail line; a failure is reported once.
    finished.reset();
    batch.start(1, {}, actions, [](int, const Progress &progress, const CancelToken &) -> QStringList {
        progress(0.3);
        throw MediaToolError::failed("Export failed.");
    });
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(*failed, "Export failed.");
    EXPECT_FALSE(finished);
    EXPECT_FALSE(batch.progress());
}

TEST(MediaBatchExport, CancelIsSilent)
{
    MediaBatchExport batch;
    bool told = false;
    EditorActions actions;
    actions.finished = [&](const SaveOutcome &) { told = true; };
    actions.failed = [&](const Error &) { told = true; };
    std::atomic<int> started{0};
    batch.start(3, {}, actions, [&](int, const Progress &, const CancelToken &cancel) -> QStringList {
        ++started;
        while (!cancel.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw Cancelled();
    });
    // Cancelling waits until a file has begun, so that it meets running work and not a batch still
    // in the queue.
    ASSERT_TRUE(waitUntil([&] { return started > 0; }));
    batch.cancel();
    // Progress is empty as soon as cancel returns, without waiting for the work to stop.
    EXPECT_FALSE(batch.progress());
    // The work has to end first, and then the events it may have queued are handled. Only after
    // both would a late callback have set the flag.
    ASSERT_TRUE(GuiWork::waitForIdle(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(told);
    // The other two files are never begun.
    EXPECT_EQ(started, 1);
}

TEST(MediaBatchExport, AFailureAfterSavedFilesEndsPartlySaved)
{
    MediaBatchExport batch;
    std::optional<SaveOutcome> finished;
    std::optional<QString> failed;
    EditorActions actions;
    actions.finished = [&](const SaveOutcome &o) { finished = o; };
    actions.failed = [&](const Error &e) { failed = e.description(); };
    SaveOutcome templ;
    // The template's count and labels are filled in to show that they do not reach the title: it
    // counts the 3 files of the batch and leaves out the unchanged one.
    templ.unchanged = 1;
    templ.savedLabel = "trimmed";
    templ.unchangedLabel = "not trimmed";
    QList<int> tried;
    batch.start(3, templ, actions, [&](int i, const Progress &, const CancelToken &) -> QStringList {
        tried.append(i);
        if (i == 1)
            throw MediaToolError::failed("Export failed.");
        return {QStringLiteral("out%1").arg(i)};
    });
    // Waits for either callback, so a wrong one fails at once with its message and not by running
    // out of time.
    ASSERT_TRUE(waitUntil([&] { return finished || failed; }));
    ASSERT_TRUE(finished) << failed.value_or("").toStdString();
    EXPECT_EQ(tried, (QList<int>{0, 1}));
    EXPECT_EQ(finished->saved, QStringList{"out0"});
    // Both the file that failed and the one never tried count as not saved: 3 - 1 = 2.
    EXPECT_EQ(finished->notSaved, 2);
    EXPECT_EQ(finished->title(), "Saved 1 of 3");
    EXPECT_EQ(finished->subtitle(), "Export failed.");
    EXPECT_FALSE(batch.progress());
}
