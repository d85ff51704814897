// Drives the media engine for bench/media-bench.sh:
//   tovi_media_bench plan FILE [SETTINGS-JSON]       prints the plan: codec, size, bit rates, estimate
//   tovi_media_bench convert FILE FORMAT [SETTINGS-JSON]   converts in process, prints the path
#include "Convert/MediaConversion.h"
#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Tools/Media/VideoCompressionPlan.h"
#include "Tools/Media/VideoSourceInfo.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tovi;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString command = args[1];
    const QString file = args[2];
    try {
        if (command == "plan") {
            const OutputSettings settings = OutputSettings::decode(args.value(3, "{}"));
            const VideoSourceInfo info = VideoSourceInfo::load(file);
            const VideoCompressionPlan plan(info, settings);
            qint64 audio = 0;
            for (const auto &a : plan.audio)
                audio += a.bitRate;
            std::printf("codec=%s width=%d height=%d video=%lld audio=%lld estimate=%lld source=%lld\n",
                        plan.codec == VideoCompressionPlan::Codec::hevc ? "hevc" : "h264", int(plan.encodedSize.width),
                        int(plan.encodedSize.height), qlonglong(plan.videoBitRate), qlonglong(audio),
                        qlonglong(plan.estimatedBytes), qlonglong(info.bitRate));
            return 0;
        }
        if (command == "convert" && args.size() >= 4) {
            const auto format = Formats::fromRawValue(args[3]);
            if (!format)
                return 2;
            const OutputSettings settings = OutputSettings::decode(args.value(4, "{}"));
            const QString out = MediaConversion::convert(file, *format, settings, {}, {});
            std::printf("%s\n", out.toUtf8().constData());
            return 0;
        }
    } catch (const Error &error) {
        std::fprintf(stderr, "%s\n", error.description().toUtf8().constData());
        return 1;
    }
    return 2;
}
