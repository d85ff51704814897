// Drives the metadata cleaner and the background remover for
// bench/image-tools-bench.sh.
//   tovi_image_tools_bench strip FILE…     clean copies beside each file (lossless where possible);
//                                          prints the time to read the headers and to clean
//   tovi_image_tools_bench remove FILE [N] cut out FILE N times (1), saving the last; prints each stage's time

#include "Foundation/ThreadBudget.h"
#include "Image/BackgroundRemover.h"
#include "Image/EditableImage.h"
#include "Image/MetadataStripper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace tovi;

namespace {

// Clean copies of the files, as the Metadata window makes them from the
// pictures it was opened with. The pictures' headers are read here on the
// budget's threads, as a launcher may; both times are printed.
int strip(const QStringList &paths)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::optional<EditableImage>> loaded(size_t(paths.size()));
    {
        ThreadBudget::Lease lease = ThreadBudget::acquire(int(paths.size()) - 1);
        std::atomic<qsizetype> next{0};
        const auto work = [&] {
            for (qsizetype i = next++; i < paths.size(); i = next++) {
                try {
                    loaded[size_t(i)] = EditableImage::load(paths.at(i), EditableImage::Access::once);
                } catch (const Error &) {
                }
            }
        };
        std::vector<std::jthread> helpers;
        for (int i = 0; i < lease.count(); ++i)
            helpers.emplace_back(work);
        work();
    }
    QList<EditableImage> images;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!loaded[size_t(i)]) {
            std::fprintf(stderr, "%s cannot be read\n", qPrintable(paths.at(i)));
            return 1;
        }
        images << *loaded[size_t(i)];
    }
    const double read = clock.nsecsElapsed() / 1e9;
    const SaveOutcome outcome = MetadataStripper::run(images, true);
    std::printf("%lld cleaned, %d already clean (headers read in %.3f s, cleaned in %.3f s)\n",
                qlonglong(outcome.saved.size()), outcome.unchanged, read, clock.nsecsElapsed() / 1e9 - read);
    return outcome.saved.size() + outcome.unchanged == images.size() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "strip") == 0) {
        QCoreApplication app(argc, argv);
        return strip(app.arguments().mid(2));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args.first() == u"remove") {
        if (BackgroundRemover::modelPath().isEmpty()) {
            std::fprintf(stderr, "no segmentation model built\n");
            return 1;
        }
        const int times = args.size() > 2 ? args.at(2).toInt() : 1;
        QElapsedTimer clock;
        clock.start();
        const EditableImage image = EditableImage::load(args.at(1));
        std::printf("load %.3f s (%d × %d)\n", clock.nsecsElapsed() / 1e9, image.pixels.width(), image.pixels.height());
        QImage cutOut;
        for (int i = 0; i < times; ++i) {
            clock.restart();
            cutOut = BackgroundRemover::removeBackground(image.pixels);
            std::printf("remove %d %.3f s%s\n", i + 1, clock.nsecsElapsed() / 1e9, i == 0 ? " (network read)" : "");
        }
        clock.restart();
        const QString path = BackgroundRemover::save(cutOut, image);
        std::printf("save %.3f s: %s\n", clock.nsecsElapsed() / 1e9, qPrintable(path));
        return 0;
    }
    std::fprintf(stderr, "usage: tovi_image_tools_bench strip FILE… | remove FILE [TIMES]\n");
    return 2;
}
