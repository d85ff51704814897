// Drives the compress and resize engines for bench/image-edit-bench.sh, each
// run from the file to a written result as the tool does it:
//   tovi_image_edit_bench compress FILE QUALITY [KEEP] load, one encode at QUALITY %, write (and
//                                                        keep the result as KEEP)
//   tovi_image_edit_bench target FILE PERCENT          load, target-size search, write; prints encodes
//   tovi_image_edit_bench resize FILE LONG_SIDE        load, resize to LONG_SIDE, write
//   tovi_image_edit_bench estimate FILE QUALITY [RUNS] the live estimate on the loaded picture:
//                                                        prints its median time and the real size
//   tovi_image_edit_bench stop FILE QUALITY            one encode at QUALITY % stopped 10, 40, 70 …
//                                                        ms after it starts: prints how long each
//                                                        stop took to return and what was left
//   tovi_image_edit_bench window FILE QUALITY [KEEP] [estimate]
//                                                      the compress window's way: the picture
//                                                      loaded with its preview as the window loads
//                                                      it, then Compress through the window's model
//                                                      (after its first size estimate with
//                                                      `estimate`); prints each step's time
// Results are written beside FILE and removed again.
#include "Image/ImageCompressor.h"
#include "Image/ImageResizer.h"
#include "ToolWindows/Image/CompressModel.h"

#include "Foundation/FileTool.h"

#include "Foundation/Work.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tovi;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString command = args[1];
    const QString file = args[2];
    const double value = args[3].toDouble();
    try {
        if (command == u"compress" || command == u"target") {
            // The window holds decoded pixels for the search; one encode at a
            // quality reads the file again as it encodes, so the header is enough
            // (deferred, as the window loads it: PNG compress reads it twice).
            const EditableImage image = EditableImage::load(
                file, command == u"compress" ? EditableImage::Access::deferred : EditableImage::Access::decoded);
            CompressOptions options;
            if (command == u"compress") {
                options.quality = value;
            } else {
                options.mode = CompressOptions::Mode::targetSize;
                options.targetPercent = value;
            }
            const int before = ImageCompressor::encodeCount();
            const std::optional<QString> out = ImageCompressor::save(image, options);
            std::printf("%s %lld bytes, %d encodes\n", out ? "saved" : "not smaller",
                        out ? qlonglong(QFileInfo(*out).size()) : 0LL, ImageCompressor::encodeCount() - before);
            if (out && args.size() > 4) {
                QFile::remove(args[4]);
                QFile::rename(*out, args[4]);
            } else if (out) {
                QFile::remove(*out);
            }
            return 0;
        }
        if (command == u"window") {
            QElapsedTimer timer;
            timer.start();
            const QSize size = FileTools::windowSize(FileTool::compress, 1);
            QList<EditableImage> images{EditableImage::loadPreviewed(file, std::max(size.width(), size.height()))};
            const double loaded = double(timer.nsecsElapsed()) / 1e6;
            QEventLoop loop;
            QStringList saved;
            QString failure;
            EditorActions actions;
            actions.finished = [&](const SaveOutcome &outcome) {
                saved = outcome.saved;
                loop.quit();
            };
            actions.failed = [&](const Error &error) {
                failure = error.description();
                loop.quit();
            };
            CompressModel model(images, actions);
            CompressOptions options;
            options.quality = value;
            model.setOptions(options);
            double estimated = loaded;
            if (args.size() > 5 && args[5] == u"estimate") {
                QObject::connect(&model, &CompressModel::changed, &loop, [&] {
                    if (model.estimate())
                        loop.quit();
                });
                model.start();
                loop.exec();
                QObject::disconnect(&model, &CompressModel::changed, &loop, nullptr);
                estimated = double(timer.nsecsElapsed()) / 1e6;
            }
            model.compress();
            loop.exec();
            const double done = double(timer.nsecsElapsed()) / 1e6;
            if (!failure.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(failure));
                return 1;
            }
            std::printf("load %.0f ms, estimate %.0f ms, compress %.0f ms, %s\n", loaded, estimated - loaded,
                        done - estimated, saved.isEmpty() ? "not smaller" : "saved");
            for (const QString &path : saved) {
                if (args.size() > 4 && args[4] != u"-") {
                    QFile::remove(args[4]);
                    QFile::rename(path, args[4]);
                } else {
                    QFile::remove(path);
                }
            }
            return 0;
        }
        if (command == u"resize") {
            // A source on disk is reduced while it is decoded: the header is enough.
            const EditableImage image = EditableImage::load(file, EditableImage::Access::once);
            ResizeRule rule;
            rule.mode = ResizeRule::Mode::longEdge;
            rule.longEdge = qint64(value);
            const SaveOutcome outcome = ImageResizer::run({image}, rule);
            for (const QString &path : outcome.saved)
                QFile::remove(path);
            return 0;
        }
        if (command == u"stop") {
            const EditableImage image = EditableImage::load(file, EditableImage::Access::deferred);
            CompressOptions options;
            options.quality = value;
            const QDir folder = QFileInfo(file).dir();
            const QStringList before = folder.entryList(QDir::Files | QDir::Hidden);
            for (int delay = 10; delay <= 250; delay += 30) {
                std::stop_source stop;
                std::atomic<qint64> stoppedAt{0};
                QElapsedTimer timer;
                timer.start();
                std::jthread stopper([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    stoppedAt = timer.nsecsElapsed();
                    stop.request_stop();
                });
                bool cancelled = false;
                try {
                    if (const std::optional<QString> out = ImageCompressor::save(image, options, stop.get_token()))
                        QFile::remove(*out);
                } catch (const Cancelled &) {
                    cancelled = true;
                }
                const qint64 end = timer.nsecsElapsed();
                stopper.join();
                const bool clean = folder.entryList(QDir::Files | QDir::Hidden) == before;
                if (cancelled)
                    std::printf("stopped at %d ms: returned %.1f ms later, %s\n", delay,
                                double(end - stoppedAt.load()) / 1e6, clean ? "nothing left" : "FILES LEFT");
                else
                    std::printf("stop at %d ms: done before it (%.1f ms)\n", delay, double(end) / 1e6);
            }
            return 0;
        }
        if (command == u"estimate") {
            const EditableImage image = EditableImage::load(file);
            const int runs = args.value(4, QStringLiteral("9")).toInt();
            CompressOptions options;
            options.quality = value;
            std::vector<double> times;
            qint64 estimate = 0;
            for (int i = 0; i < runs; ++i) {
                QElapsedTimer timer;
                timer.start();
                estimate = ImageCompressor::estimatedSize(image, options).value_or(-1);
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            std::sort(times.begin(), times.end());
            const qint64 actual = ImageCompressor::compress(image, options).size();
            std::printf("estimate %.1f ms median (%.1f min, %.1f max), %lld bytes estimated, %lld actual\n",
                        times[times.size() / 2], times.front(), times.back(), qlonglong(estimate), qlonglong(actual));
            return 0;
        }
    } catch (const Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        return 1;
    }
    return 2;
}
