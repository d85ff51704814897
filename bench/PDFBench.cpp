// Drives the PDF engines for bench/pdf-bench.sh:
//   combine OUT.pdf IN.pdf…       the combined file, moved to OUT
//                                 prints engine_ms, the engine's own time
//   compress IN.pdf LEVEL         light | balanced | strong, beside IN (nothing when not smaller)
//   ocr IN.pdf                    a searchable PDF beside IN
//   thumbs IN.pdf [first]         the Pages window's model: the first screen of
//                                 thumbnails, then (unless `first`) every page asked
//                                 for a screen at a time as a scroll would; prints
//                                 the times and the peak resident memory
//   thumbs-close IN.pdf           opens the Pages window's model, lets it draw its
//                                 first screen for 500 ms and closes it; prints
//                                 close_ms, from the close until no drawing runs
//   cancel IN.pdf DPI             draws the first page in grey as text recognition
//                                 does and cancels it 300 ms after its child started;
//                                 prints cancel_ms, from the cancel to the return
//   ocr-peak IN.pdf               `ocr`, then the peak resident memory (peak_kb)

#include "Foundation/GuiWork.h"
#include "PDF/OCR.h"
#include "PDF/PDFTools.h"
#include "PDF/PageRaster.h"
#include "ToolWindows/PDF/PDFPagesModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stop_token>
#include <thread>

using namespace tovi;

namespace {

long peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

int thumbs(const QString &path, bool firstOnly)
{
    constexpr int screen = 16; // four rows of four, as the window shows
    QElapsedTimer clock;
    clock.start();
    PDFPagesModel model({path});
    if (!waitFor([&] { return model.isLoaded(0) || !model.loadError(0).isEmpty(); }, 60000) || !model.isLoaded(0)) {
        std::fprintf(stderr, "could not load: %s\n", qPrintable(model.loadError(0)));
        return 1;
    }
    const double listed = double(clock.nsecsElapsed()) / 1e6;
    const int count = int(model.pages().size());
    const auto screenDrawn = [&](int first) {
        bool all = true;
        for (int i = std::min(count, first + screen) - 1; i >= first; --i)
            all = !model.thumbnail(model.pages()[std::size_t(i)].sourceIndex).isNull() && all;
        return all;
    };
    waitFor([&] { return screenDrawn(0); }, 60000);
    const double firstScreen = double(clock.nsecsElapsed()) / 1e6;
    const long afterFirst = peakKilobytes();
    if (firstOnly) {
        std::printf("pages %d\nlisted_ms %.1f\nfirst_screen_ms %.1f\npeak_kb_first_screen %ld\n", count, listed,
                    firstScreen, afterFirst);
        return 0;
    }
    for (int first = screen; first < count; first += screen)
        waitFor([&] { return screenDrawn(first); }, 60000);
    const double all = double(clock.nsecsElapsed()) / 1e6;
    std::printf("pages %d\nlisted_ms %.1f\nfirst_screen_ms %.1f\nall_pages_ms %.1f\npeak_kb_first_screen %ld\n"
                "peak_kb %ld\n",
                count, listed, firstScreen, all, afterFirst, peakKilobytes());
    return 0;
}

int thumbsClose(const QString &path)
{
    auto model = std::make_unique<PDFPagesModel>(QStringList{path});
    waitFor([&] { return model->isLoaded(0) || !model->loadError(0).isEmpty(); }, 60000);
    QElapsedTimer drawing;
    drawing.start();
    waitFor([&] { return drawing.elapsed() >= 500; }, 60000);
    QElapsedTimer clock;
    clock.start();
    model.reset();
    GuiWork::waitForIdle(std::chrono::minutes(5));
    std::printf("close_ms %.1f\n", double(clock.nsecsElapsed()) / 1e6);
    return 0;
}

int cancel(const QString &path, double dpi)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/tovi-cancel-bench");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    std::stop_source stop;
    QElapsedTimer clock;
    bool cancelled = false;
    std::thread render([&] {
        try {
            PageRaster::grey(path, 0, dpi, 400'000'000, folder, stop.get_token());
        } catch (const Cancelled &) {
            cancelled = true;
        }
    });
    // The child writes into its file from its start.
    while (QDir(folder).isEmpty())
        QThread::usleep(1000);
    QThread::msleep(300);
    clock.start();
    stop.request_stop();
    render.join();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    QDir(folder).removeRecursively();
    std::printf("cancelled %s\ncancel_ms %.1f\n", cancelled ? "yes" : "no", ms);
    return cancelled ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Only the thumbnails need images drawn; the engines start without a GUI.
    const bool drawing = argc > 1 && (std::strncmp(argv[1], "thumbs", 6) == 0 || std::strcmp(argv[1], "ocr") == 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> app =
        drawing ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = app->arguments().mid(1);
    try {
        const QString command = args.value(0);
        // The engine's own time (the app is running when a user combines):
        // from the first read of a source to the last name claimed.
        QElapsedTimer engine;
        engine.start();
        if (command == u"combine" && args.size() >= 3) {
            const QString written = PDFTools::combine(args.mid(2));
            std::printf("engine_ms %.1f\n", double(engine.nsecsElapsed()) / 1e6);
            QFile::remove(args[1]);
            return QFile::rename(written, args[1]) ? 0 : 1;
        }
        if (command == u"compress" && args.size() == 3) {
            const PDFCompressionLevel level = args[2] == u"light"    ? PDFCompressionLevel::light
                                              : args[2] == u"strong" ? PDFCompressionLevel::strong
                                                                     : PDFCompressionLevel::balanced;
            const auto written = PDFTools::compress(args[1], level);
            std::printf("%s\n", written ? qPrintable(*written) : "not smaller");
            return 0;
        }
        if (command == u"ocr" && args.size() == 2) {
            std::printf("%s\n", qPrintable(OCR::run(args[1], OCR::Output::searchablePDF)));
            return 0;
        }
        if (command == u"ocr-peak" && args.size() == 2) {
            std::printf("%s\n", qPrintable(OCR::run(args[1], OCR::Output::searchablePDF)));
            std::printf("peak_kb %ld\n", peakKilobytes());
            return 0;
        }
        if (command == u"cancel" && args.size() == 3)
            return cancel(args[1], args[2].toDouble());
        if (command == u"thumbs" && (args.size() == 2 || (args.size() == 3 && args[2] == u"first")))
            return thumbs(args[1], args.size() == 3);
        if (command == u"thumbs-close" && args.size() == 2)
            return thumbsClose(args[1]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: combine OUT IN… | compress IN LEVEL | ocr IN | ocr-peak IN | cancel IN DPI | thumbs IN [first] | "
        "thumbs-close IN\n");
    return 2;
}
