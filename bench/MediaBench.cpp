// Drives the media engine for bench/media-bench.sh:
//   tovi_media_bench plan FILE [SETTINGS-JSON]       prints the plan: codec, size, bit rates, estimate
//   tovi_media_bench convert FILE FORMAT [SETTINGS-JSON]   converts in process, prints the path
//   tovi_media_bench cancel FILE FORMAT SETTINGS-JSON AFTER-MS
//       starts a conversion, cancels it AFTER-MS later, prints how long the
//       conversion took to return and what it left in the source's folder
#include "BenchDriver.h"
#include "Convert/MediaConversion.h"
#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/Work.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoSourceInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <thread>

using namespace tovi;

// The lambda's return value is the command's exit code: 0 when it ran, 2 for an unknown command,
// an unknown format or too few arguments. The command and the file are read without a length
// check, so args must hold at least three entries.
int main(int argc, char **argv)
{
    return bench::run(argc, argv, [](const QStringList &args) {
        const QString command = args[1];
        const QString file = args[2];
        if (command == "plan") {
            // Without a settings argument an empty JSON object is decoded.
            const OutputSettings settings = OutputSettings::decode(args.value(3, "{}"));
            const VideoSourceInfo info = VideoSourceInfo::load(file);
            const VideoCompressionPlan plan(info, settings);
            qint64 audio = 0;
            for (const auto &a : plan.audio)
                audio += a.bitRate;
            // The value printed as source is the source's bit rate, to be compared with video and
            // audio, not a file size.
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
        if (command == "cancel" && args.size() >= 6) {
            const auto format = Formats::fromRawValue(args[3]);
            if (!format)
                return 2;
            const OutputSettings settings = OutputSettings::decode(args[4]);
            const QDir folder = QFileInfo(file).absoluteDir();
            // Hidden entries are listed too, so that a leftover whose name begins with a dot shows
            // up.
            const auto entries = [&] {
                return folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            };
            // Taken before the job starts: whatever is in the folder later and not in this list
            // counts as left behind.
            const QStringList before = entries();
            std::stop_source stop;
            // The two flags are polled while the job runs, so they are atomic. returned and
            // outcome are plain variables because they are read only after the join.
            std::atomic<bool> started{false};
            std::atomic<bool> done{false};
            std::chrono::steady_clock::time_point returned;
            QString outcome = "finished";
            std::thread job([&] {
                try {
                    MediaConversion::convert(
                        file, *format, settings, [&](double) { started = true; }, stop.get_token());
                } catch (const Cancelled &) {
                    outcome = "cancelled";
                } catch (const Error &error) {
                    outcome = "failed: " + error.description();
                }
                // Read on the job's own thread, which keeps the time to wake and join out of the
                // result.
                returned = std::chrono::steady_clock::now();
                // Set on every handled outcome, so the wait below also ends when the conversion
                // fails before its first progress report.
                done = true;
            });
            // Cancel once the writer runs (its first report), AFTER-MS later.
            while (!started && !done)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(args[5].toInt()));
            const auto asked = std::chrono::steady_clock::now();
            stop.request_stop();
            job.join();
            // Negative when the conversion ended before the cancel was asked for: one that
            // returned 120 ms earlier prints -120.0, with "finished" or "failed" as its outcome.
            const double ms = std::chrono::duration<double, std::milli>(returned - asked).count();
            // After a conversion that finished, the list also holds its output if that went into
            // this folder.
            QStringList left = entries();
            for (const QString &name : before)
                left.removeOne(name);
            std::printf("%s %.1f ms left=[%s]\n", outcome.toUtf8().constData(), ms,
                        left.join(',').toUtf8().constData());
            return 0;
        }
        return 2;
    });
}
