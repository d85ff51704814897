// The trim window from being built to its first video frame painted, for
// bench/media-tools-bench.sh (offscreen):
//   tovi_trim_open_bench open FILE [ROUNDS]   each round's seconds, then the median
#include "BenchDriver.h"
#include "ToolWindows/Media/MediaEditorViews.h"
#include "ToolWindows/Media/MediaTrimEditor.h"
#include "ToolWindows/Media/QtTrimPlayer.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tovi;

int main(int argc, char **argv)
{
    return bench::run<QApplication>(argc, argv, [](const QStringList &args) {
        if (args[1] != "open")
            return 2;
        // Three rounds when none are given, and at least one, so the median below has a value to
        // read.
        const int rounds = std::max(1, args.value(3, "3").toInt());
        std::vector<double> seconds;
        for (int round = 0; round < rounds; ++round) {
            // The callbacks do nothing: the round ends by deleting the editor, not through its
            // actions.
            EditorActions actions;
            actions.close = [] {};
            actions.finished = [](const SaveOutcome &) {};
            actions.failed = [](const Error &) {};
            // The clock starts before the constructor, so building the window is part of the time.
            const auto start = std::chrono::steady_clock::now();
            auto *editor = new MediaTrimEditor({args[2]}, actions);
            editor->resize(600, 560);
            editor->show();
            bool painted = false;
            for (QtTrimPlayer *player : editor->findChildren<QtTrimPlayer *>()) {
                // The editor is the connection's context, so deleting it ends the connection. That
                // matters because the lambda refers to `painted`, which lives for one round.
                // Frames after the first return at once.
                QObject::connect(player, &QtTrimPlayer::frameChanged, editor, [&, editor] {
                    if (painted)
                        return;
                    // The card paints the frame now, not at the next pass of the loop.
                    if (auto *card = editor->findChild<MediaPreviewCard *>())
                        card->repaint();
                    painted = true;
                });
            }
            QElapsedTimer limit;
            limit.start();
            // Gives up after 20 s without a frame; the command then returns 1 and prints no
            // median.
            while (!painted && limit.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            // Read before the delete, so tearing the editor down is not timed.
            const double took = bench::secondsSince(start);
            delete editor;
            if (!painted)
                return 1;
            seconds.push_back(took);
            std::printf("round=%d seconds=%.4f\n", round + 1, took);
        }
        std::sort(seconds.begin(), seconds.end());
        // The middle of the sorted rounds: index 1 of 3, or the upper middle one, index 2, of 4.
        std::printf("median=%.4f\n", seconds[seconds.size() / 2]);
        return 0;
    });
}
