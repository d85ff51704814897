// A picture tool's window from the launcher's call to its first painted frame,
// and to its editor painted with the preview, for the compress window of one
// big picture (offscreen platform), against `vipsthumbnail` making a
// picture of the window's size from the same file in the same run.
//   tovi_tool_window_bench PICTURE... [--tries N]

#include "Convert/ConversionRunner.h"
#include "Support/ToastController.h"
#include "ToolWindows/Framework/EditorWindowController.h"
#include "ToolWindows/Framework/ToolLauncher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tovi;

namespace {

// Notes the time of the first paint of any widget of a window.
class PaintWatcher : public QObject
{
public:
    // Keeps a reference to the clock, which may be started after this but must outlive the
    // watcher.
    explicit PaintWatcher(const QElapsedTimer &clock)
        : m_clock(clock)
    {}
    // -1 stands for no paint seen yet. firstPaint is set once, while main() puts lastPaint back to
    // -1 to wait for a new paint.
    qint64 firstPaint = -1;
    qint64 lastPaint = -1;

protected:
    // A filter runs before the widget gets its event, so the time is that of the paint's start.
    // Returning false lets the event go on to the widget; true would leave it unpainted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 now = m_clock.nsecsElapsed();
            if (firstPaint < 0)
                firstPaint = now;
            lastPaint = now;
        }
        return false;
    }

private:
    const QElapsedTimer &m_clock;
};

// Sorts its own copy. An even count gives the upper of the two middle values: index 5, the sixth,
// of 10. No values give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// An event filter covers one object and not its children, so each widget present now gets it.
// Widgets made later are missed until this is called again; a second installation on the same
// object replaces the first, so no paint is seen twice.
void watchAll(QWidget *root, PaintWatcher *watcher)
{
    root->installEventFilter(watcher);
    for (QWidget *child : root->findChildren<QWidget *>())
        child->installEventFilter(watcher);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is built, which is when Qt picks its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList pictures;
    int tries = 10;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        // A count that is not a number parses as 0 and becomes 1. A "--tries" with nothing after
        // it is taken for a picture.
        if (args[i] == u"--tries" && i + 1 < args.size())
            tries = std::max(1, args[++i].toInt());
        else
            pictures << args[i];
    }
    if (pictures.isEmpty()) {
        std::fprintf(stderr, "usage: tovi_tool_window_bench PICTURE... [--tries N]\n");
        return 2;
    }
    // Toasts are dropped, so none is drawn during a measurement. It serves both as the
    // controllers' shared sink and as the launcher's.
    struct Silent : ToastSink
    {
        void present(const Toast &, const QPoint &, std::function<void()>) override {}
        void updateProgress(const ToastProgress &, const std::optional<QString> &) override {}
        void show(const Toast &, std::chrono::milliseconds, std::optional<QPoint>) override {}
    } toasts;
    ConversionRunner runner;
    EditorWindowController::setToastSink(&toasts);
    const QSize size = FileTools::windowSize(FileTool::compress, 1);
    // vipsthumbnail fits a picture into a square, so it is given the window's longer side.
    const int side = std::max(size.width(), size.height());
    QTemporaryDir scratch;

    std::printf("%-28s %10s %12s %14s %8s\n", "picture", "first ms", "editor ms", "vipsthumb ms", "ratio");
    for (const QString &picture : pictures) {
        std::vector<double> first, editor, peer;
        for (int t = 0; t < tries; ++t) {
            QElapsedTimer clock;
            PaintWatcher watcher(clock);
            // Started right before the launcher's call; the first and the editor times both count
            // from here, so the second includes the first.
            clock.start();
            EditorWindowController *window =
                ToolLauncher::open(FileTool::compress, {picture}, QPointF(600, 500), {runner, toasts});
            if (!window)
                return 1;
            watchAll(window->window(), &watcher);
            while (watcher.firstPaint < 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            first.push_back(double(watcher.firstPaint) / 1e6);
            while (ToolLauncher::opening(window))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            // The editor's widgets may not have existed when the window was first watched. The old
            // time is cleared, the filter goes onto the new widgets, and the update asks for a
            // paint even if the editor has painted already.
            watcher.lastPaint = -1;
            watchAll(window->window(), &watcher);
            window->content()->update();
            while (watcher.lastPaint < 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            editor.push_back(double(watcher.lastPaint) / 1e6);
            window->window()->close();
            // The next try begins only when no window is open, so closing this one is not charged
            // to it.
            while (!EditorWindowController::openWindows().isEmpty())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

            // Run within each try, so that changes in the machine's load touch both sides alike.
            // The time includes starting the process, and peer.png is overwritten each time.
            QElapsedTimer peerClock;
            peerClock.start();
            QProcess::execute(QStringLiteral("vipsthumbnail"),
                              {picture, QStringLiteral("-s"), QString::number(side), QStringLiteral("-o"),
                               scratch.filePath(QStringLiteral("peer.png"))});
            peer.push_back(double(peerClock.nsecsElapsed()) / 1e6);
        }
        // The ratio divides the medians: an editor at 180 ms against 120 ms prints 1.50, and above
        // 1 the editor is the slower. A zero peer prints 0 and avoids the division.
        const double p = median(peer);
        std::printf("%-28s %10.1f %12.1f %14.1f %8.2f\n", qPrintable(QFileInfo(picture).fileName()), median(first),
                    median(editor), p, p > 0 ? median(editor) / p : 0);
    }
    // The sink is a local of main(), so the shared pointer to it is cleared before it goes.
    EditorWindowController::setToastSink(nullptr);
    return 0;
}
