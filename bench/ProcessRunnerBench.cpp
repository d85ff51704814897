// Line splitting of the process runner against `wc -l` on the same file:
// a child `cat`s a file of N lines, every line counted through onOutputLine.
//   tovi_process_runner_bench [lines=2000000] [runs=5]
#include "Foundation/ProcessRunner.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tovi;
using Clock = std::chrono::steady_clock;

namespace {

// Takes a copy, so sorting leaves the caller's order alone. For an even count it returns the upper
// of the two middle values: 1, 2, 3, 4 gives 3. The list must not be empty, so at least one run is
// needed.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Wall time in milliseconds from a steady clock, which changes to the system time cannot disturb.
double timed(const std::function<void()> &work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long lines = argc > 1 ? std::atol(argv[1]) : 2'000'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("lines.txt"));
    {
        // The inner scope closes the file at its end, so all of it is written out before its size
        // is taken and the children read it.
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk;
        for (long i = 0; i < lines; ++i) {
            chunk +=
                "frame=" + QByteArray::number(qlonglong(i)) + " fps=29.97 size=1024kB time=00:00:01.00 speed=1.0x\n";
            // Writes in pieces of a little over 1 MiB, which keeps memory flat however many lines
            // are asked for. The rest follows after the loop.
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        file.write(chunk);
    }
    const qint64 bytes = QFileInfo(input).size();

    std::vector<double> runner, drained, wc, spawnOnly;
    long counted = 0;
    QString wcAnswer;
    // The four measurements take turns within each round, so a change in the machine's load
    // touches them all rather than just one.
    for (int r = 0; r < runs; ++r) {
        std::atomic<long> count = 0;
        ProcessOptions options;
        options.onOutputLine = [&](const QString &) { count.fetch_add(1, std::memory_order_relaxed); };
        runner.push_back(timed([&] { ProcessRunner::run(QStringLiteral("/usr/bin/cat"), {input}, options, {}); }));
        counted = count;

        // The same child without a line callback: the gap to the figure above is the cost of
        // splitting and counting.
        drained.push_back(timed([&] { ProcessRunner::run(QStringLiteral("/usr/bin/cat"), {input}, {}, {}); }));

        ProcessOptions wcOptions;
        wcOptions.onOutputLine = [&](const QString &line) { wcAnswer = line; };
        wc.push_back(timed([&] {
            ProcessRunner::run(QStringLiteral("/usr/bin/wc"), {u"-l"_qs, input}, wcOptions, {});
        }));

        // A child that does nothing shows how much of each figure is just starting a process and
        // waiting for it.
        ProcessOptions quiet;
        quiet.standardOutputFile = QStringLiteral("/dev/null");
        spawnOnly.push_back(timed([&] { ProcessRunner::run(QStringLiteral("/usr/bin/true"), {}, quiet, {}); }));
    }

    const double r = median(runner);
    const double w = median(wc);
    std::printf("file: %ld lines, %.1f MB\n", lines, double(bytes) / 1e6);
    // Bytes over 1e3 over milliseconds gives MB/s: 100,000,000 bytes in 50 ms is 2000 MB/s. In the
    // same way 2,000,000 lines in 50 ms is 40 M lines/s.
    std::printf("runner (cat, onOutputLine): %8.1f ms  median of %d  (%ld lines counted, %.0f MB/s, %.1f M lines/s)\n",
                r, runs, counted, double(bytes) / 1e3 / r, double(lines) / 1e3 / r);
    std::printf("runner (cat, no callback):  %8.1f ms  (pipe drained, not split)\n", median(drained));
    std::printf("wc -l:                      %8.1f ms  median of %d  (%s)\n", w, runs, qPrintable(wcAnswer));
    std::printf("spawn+wait (/usr/bin/true): %8.1f ms\n", median(spawnOnly));
    std::printf("ratio runner / wc -l: %.2f\n", r / w);
    // Fails when the last round's callback count differs from the lines written, so a fast but
    // wrong split does not pass.
    return counted == lines ? 0 : 1;
}
