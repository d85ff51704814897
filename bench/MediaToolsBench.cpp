// Drives the media tools' work for bench/media-tools-bench.sh, each command timed in process:
//   tovi_media_tools_bench thumbnails FILE            ten timeline frames: seconds, count
//   tovi_media_tools_bench waveform FILE              300 bars: seconds, count
//   tovi_media_tools_bench poster FILE                the strip's poster (160 px): seconds, its size
//   tovi_media_tools_bench trim FILE START END        the trim's writer: seconds, the path written
//   tovi_media_tools_bench sample FILE                1080p High: the plan's estimate and the sampled one,
//                                                     and the seconds the sampled one took
//   tovi_media_tools_bench estimate FILE OUT          1080p High: the plan's estimate and the sampled one
//                                                     (with its seconds), then the file the compressor
//                                                     writes with that plan (OUT), its size
#include "BenchDriver.h"
#include "Media/MediaLoading.h"
#include "Media/MediaTools.h"
#include "Media/TrimExport.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoSourceInfo.h"

#include <QFileInfo>

#include <chrono>
#include <cstdio>

using namespace tovi;
using bench::secondsSince;

int main(int argc, char **argv)
{
    return bench::run(argc, argv, [](const QStringList &args) {
        const QString command = args[1];
        const QString file = args[2];
        const auto start = std::chrono::steady_clock::now();
        if (command == "thumbnails") {
            const double duration = MediaLoading::basics(file).duration;
            const QList<QImage> images = MediaLoading::thumbnails(file, 10, duration);
            std::printf("seconds=%.4f count=%d\n", secondsSince(start), int(images.size()));
            return images.size() == 10 ? 0 : 1;
        }
        if (command == "poster") {
            const QImage image = MediaLoading::poster(file, 160);
            std::printf("seconds=%.4f size=%dx%d\n", secondsSince(start), image.width(), image.height());
            return image.isNull() ? 1 : 0;
        }
        if (command == "waveform") {
            const QList<float> bars = MediaLoading::waveform(file, 300);
            std::printf("seconds=%.4f count=%d\n", secondsSince(start), int(bars.size()));
            return bars.size() == 300 ? 0 : 1;
        }
        if (command == "trim" && args.size() >= 5) {
            const QString out = MediaTools::trim(file, args[3].toDouble(), args[4].toDouble(), {}, {});
            std::printf("seconds=%.4f path=%s\n", secondsSince(start), qPrintable(out));
            return 0;
        }
        if (command == "sample") {
            const VideoSourceInfo info = VideoSourceInfo::load(file);
            const VideoCompressionPlan plan(info, VideoResolution::p1080, VideoQuality::high);
            const qint64 sampled = MediaTools::sampledEstimate(file, info, plan, {});
            std::printf("plan=%lld sampled=%lld seconds=%.2f\n", qlonglong(plan.estimatedBytes), qlonglong(sampled),
                        secondsSince(start));
            return 0;
        }
        if (command == "estimate" && args.size() >= 4) {
            const VideoSourceInfo info = VideoSourceInfo::load(file);
            const qint64 estimate =
                VideoCompression::estimatedBytes({info}, VideoResolution::p1080, VideoQuality::high);
            const VideoCompressionPlan plan(info, VideoResolution::p1080, VideoQuality::high);
            const auto sampling = std::chrono::steady_clock::now();
            const qint64 sampled = MediaTools::sampledEstimate(file, info, plan, {});
            const double samplingSeconds = secondsSince(sampling);
            const QString out = MediaTools::encode(file, info, plan, MediaTools::FileType::mpeg4, args[3], {}, {});
            const qint64 actual = QFileInfo(out).size();
            std::printf("plan=%lld (%.3f) sampled=%lld (%.3f, %.2f s) actual=%lld source=%lld\n", qlonglong(estimate),
                        double(estimate) / double(actual), qlonglong(sampled), double(sampled) / double(actual),
                        samplingSeconds, qlonglong(actual), qlonglong(info.fileSize));
            return 0;
        }
        return 2;
    });
}
