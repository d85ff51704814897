// Drives the metadata cleaner and the background remover for
// bench/image-tools-bench.sh.
//   tovi_image_tools_bench strip FILE…     clean copies beside each file (lossless where possible)
//   tovi_image_tools_bench remove FILE [N] cut out FILE N times (1), saving the last; prints each stage's time

#include "Image/BackgroundRemover.h"
#include "Image/EditableImage.h"
#include "Image/MetadataStripper.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>

using namespace tovi;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args.first() == u"strip") {
        QList<EditableImage> images;
        for (const QString &path : args.mid(1))
            images << EditableImage::load(path, EditableImage::Access::once);
        const SaveOutcome outcome = MetadataStripper::run(images, true);
        std::printf("%lld cleaned, %d already clean\n", qlonglong(outcome.saved.size()), outcome.unchanged);
        return outcome.saved.size() + outcome.unchanged == images.size() ? 0 : 1;
    }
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
