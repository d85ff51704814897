// One full wheel frame painted in software, and showing the pre-built panel at a
// point until its first painted frame (offscreen platform).

#include "Foundation/TaskScheduler.h"
#include "Platform/Platform.h"
#include "Wheel/WheelAnimator.h"
#include "Wheel/WheelController.h"
#include "Wheel/WheelPainter.h"
#include "Wheel/WheelPanel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace tovi;

namespace {

// The order of the table is the order of the items, and so decides which tool setHighlightedSlot()
// points at.
QList<WheelItem> toolItems()
{
    const std::pair<FileTool, const char *> tools[] = {
        {FileTool::compress, "arrow.down.right.and.arrow.up.left"},
        {FileTool::crop, "crop"},
        {FileTool::resize, "arrow.up.left.and.arrow.down.right"},
        {FileTool::removeBackground, "person.crop.rectangle"},
        {FileTool::metadata, "tag"},
        {FileTool::ocr, "text.viewfinder"},
        {FileTool::combinePDF, "doc.on.doc"},
    };
    QList<WheelItem> items;
    for (const auto &[tool, symbol] : tools)
        items.append(WheelItem{WheelCommand::tool(tool), FileTools::title(tool), QString::fromLatin1(symbol)});
    return items;
}

// Seven tool wedges, the third highlighted, as the panel paints them at rest.
WheelFrame sevenPetals()
{
    WheelModel model;
    model.show(toolItems());
    // Slots count from zero, so 2 is the third item, resize.
    model.setHighlightedSlot(2);
    model.setDragSummary(QStringLiteral("3 · 2.4 MB"));
    model.setPresented(true);
    WheelAnimator animator(model);
    animator.setAppearance(false, true, QColor(0x0a, 0x84, 0xff));
    // Settled before the frame is taken, so the benchmarks paint the wheel at rest and not a
    // moment of its opening.
    animator.settle();
    // Returned by value: the benchmarks paint it after the model and the animator are gone.
    return animator.frame();
}

// A square of 416 logical units. A ratio of 2 gives 832 by 832 pixels, while the painter's
// coordinates stay the same, so one frame fits both ratios.
QImage target(qreal ratio)
{
    QImage image(QSize(int(416 * ratio), int(416 * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    return image;
}

void BM_WheelFrame(benchmark::State &state)
{
    const qreal ratio = qreal(state.range(0));
    const WheelFrame frame = sevenPetals();
    // One painter serves all the iterations, so what it caches in the first is there for the rest.
    // BM_WheelFrameCold builds a new one each time for the opposite case.
    WheelPainter painter;
    QImage image = target(ratio);
    for (auto _ : state) {
        // Cleared each time, or the translucent parts would build up over the last frame. The
        // clearing is timed; BM_ClearOnly tells how much of the result it is.
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, frame);
        // Painting ends before the pixels are read and before the next iteration fills the image.
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
// The arguments are device pixel ratios, so each benchmark runs at 1 and at 2, the second with
// four times the pixels.
BENCHMARK(BM_WheelFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// What clearing the target image alone costs (part of every frame above).
void BM_ClearOnly(benchmark::State &state)
{
    const qreal ratio = qreal(state.range(0));
    // The same size and format as target() makes. The pixel ratio is left out, as it has no effect
    // on a fill.
    QImage image(QSize(int(416 * ratio), int(416 * ratio)), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ClearOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The first frame ever, shadows and symbols not cached yet.
void BM_WheelFrameCold(benchmark::State &state)
{
    const qreal ratio = qreal(state.range(0));
    const WheelFrame frame = sevenPetals();
    QImage image = target(ratio);
    for (auto _ : state) {
        // Built inside the timed loop, so each iteration starts with a painter that has drawn
        // nothing.
        WheelPainter painter;
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, frame);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_WheelFrameCold)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// What the panel's prewarm spends once at launch to fill the caches.
void BM_WarmUp(benchmark::State &state)
{
    for (auto _ : state) {
        WheelPainter painter;
        // The same ratio and appearance values as the painted frames use; sevenPetals() and this
        // call have to change together for the warmed painter to match its frame.
        painter.warmUp(qreal(state.range(0)), false, true, QColor(0x0a, 0x84, 0xff));
    }
}
BENCHMARK(BM_WarmUp)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The first frame of a wheel after the prewarm (symbols not cached yet).
void BM_WheelFrameAfterWarmUp(benchmark::State &state)
{
    const qreal ratio = qreal(state.range(0));
    const WheelFrame frame = sevenPetals();
    QImage image = target(ratio);
    for (auto _ : state) {
        // Building and warming the painter are kept out of the time; what remains is the clearing
        // and the first paint.
        state.PauseTiming();
        WheelPainter painter;
        painter.warmUp(ratio, false, true, QColor(0x0a, 0x84, 0xff));
        state.ResumeTiming();
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, frame);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_WheelFrameAfterWarmUp)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Counts the paint events of the panel it is installed on. The benchmark compares counts, so it
// needs no reset between rounds.
class PaintWatcher : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void BM_PanelShowToFirstPaint(benchmark::State &state)
{
    ManualScheduler scheduler;
    Platform &platform = Platform::qt();
    WheelController controller(scheduler, platform, WheelPanel::factory(platform));
    // Done before the loop and before panel() is asked for, so creating the panel is not part of
    // the timed show.
    controller.prewarm();
    // The cast is unchecked and relies on the controller having been given WheelPanel's own
    // factory.
    auto *panel = static_cast<WheelPanel *>(controller.panel());
    PaintWatcher watcher;
    panel->installEventFilter(&watcher);
    const auto items = toolItems();
    int round = 0;
    for (auto _ : state) {
        const int before = watcher.paints;
        // The point moves through seven places, x from 400 to 460 in steps of 10, so consecutive
        // rounds do not show the panel where it just was.
        controller.present(items, QPointF(400 + (round++ % 7) * 10, 400));
        // AllEvents returns when nothing is pending, so this loop spins and does not sleep; no
        // wake-up delay enters the time.
        while (watcher.paints == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.PauseTiming();
        // The wheel is put away outside the timing. The scheduler is moved by hand, so a second is
        // advanced for it to run what the dismissal left pending, and the window's events are
        // handled before the next show.
        controller.dismiss(Duration::zero());
        scheduler.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PanelShowToFirstPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Only a default: a platform chosen by the caller is kept, which allows the same run on a real
    // display.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
