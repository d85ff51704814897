// Classification and the format catalog over 5,000 files on tmpfs, with every
// byte our probes read accounted per file. Linked with --wrap for open, pread
// and close, so only calls made by our own code are counted.
//   tovi_classify_bench [folder on tmpfs = /dev/shm] [runs = 7]

#include "Convert/ConversionCatalog.h"
#include "Foundation/FileKind.h"
#include "support/BinaryFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tovi;
using namespace tovi::test;
using Clock = std::chrono::steady_clock;

// ---- read accounting -------------------------------------------------------

namespace {

// Times FileKinds::of and ConversionCatalog::formats over a generated tree, then repeats both
// passes with read accounting switched on and compares each group's worst file with its byte
// budget. The open, read and close wrappers feed one shared record, which maps descriptors to
// paths and paths to totals. Accounting stays off during the timed runs, so these measure the
// calls without map updates or locking. The exit status is 0 only if the median catalog pass stays
// under 50 ms and no group exceeds its budget in either pass.
struct Accounting
{
    std::mutex mutex;
    bool enabled = false;
    std::map<int, std::string> open;                // fd -> path
    std::map<std::string, std::uint64_t> bytesRead; // path -> bytes
    std::map<std::string, int> opens;               // path -> count
} accounting;

void opened(int fd, const char *path)
{
    // A failed open has no descriptor to track, and with accounting off the wrappers cost just
    // this test.
    if (fd < 0 || !accounting.enabled)
        return;
    std::lock_guard lock(accounting.mutex);
    // Assignment rather than insert, because the system reuses descriptor numbers and the newest
    // path has to win.
    accounting.open[fd] = path;
    ++accounting.opens[path];
}

void counted(int fd, ssize_t n)
{
    // End of file (0) and errors (-1) add nothing; -1 cast to an unsigned type would otherwise
    // wreck the total.
    if (n <= 0 || !accounting.enabled)
        return;
    std::lock_guard lock(accounting.mutex);
    const auto found = accounting.open.find(fd);
    // A descriptor opened while accounting was off, or by a call that isn't wrapped, has no path
    // here. Its bytes go under a placeholder name, so they still show in the report.
    accounting.bytesRead[found == accounting.open.end() ? std::string("(unknown fd)") : found->second] +=
        std::uint64_t(n);
}

} // namespace

extern "C" {
// With the linker's --wrap option, a call to open lands in __wrap_open, and __real_open reaches
// the original. The wrappers have to call the __real_ names, or they would call themselves.
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
ssize_t __real_pread(int fd, void *buffer, size_t count, off_t offset);
ssize_t __real_pread64(int fd, void *buffer, size_t count, off_t offset);
ssize_t __real_read(int fd, void *buffer, size_t count);
int __real_close(int fd);

int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    // The mode is read only with O_CREAT, because callers may leave it out otherwise and reading
    // an absent variadic argument is undefined. Without the flag, the 0 passed on is ignored.
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    const int fd = __real_open(path, flags, mode);
    opened(fd, path);
    return fd;
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    const int fd = __real_open64(path, flags, mode);
    opened(fd, path);
    return fd;
}

ssize_t __wrap_pread(int fd, void *buffer, size_t count, off_t offset)
{
    const ssize_t n = __real_pread(fd, buffer, count, offset);
    counted(fd, n);
    return n;
}

ssize_t __wrap_pread64(int fd, void *buffer, size_t count, off_t offset)
{
    const ssize_t n = __real_pread64(fd, buffer, count, offset);
    counted(fd, n);
    return n;
}

ssize_t __wrap_read(int fd, void *buffer, size_t count)
{
    const ssize_t n = __real_read(fd, buffer, count);
    counted(fd, n);
    return n;
}

int __wrap_close(int fd)
{
    // The entry goes before the real close. Once the descriptor is released, another thread's open
    // may receive the same number, and erasing afterwards would delete that new entry.
    if (accounting.enabled) {
        std::lock_guard lock(accounting.mutex);
        accounting.open.erase(fd);
    }
    return __real_close(fd);
}
}

// ---- fixtures --------------------------------------------------------------

namespace {

// One row of the fixture table: count files with identical content, named by putting the index
// into pattern. The name is also the key for the results, so it has to be unique.
struct Group
{
    const char *name;
    int count;
    const char *pattern; // %1 = index
    QByteArray content;  // empty with isFolder: a folder
    bool isFolder = false;
    std::uint64_t allowedBytes = 0; // per file for one catalog call
};

// Fills up with spaces after the signature: the 9 bytes of "%PDF-1.7\n" get 4,087 more. A head
// already at or above size comes back unchanged.
QByteArray padded(QByteArray head, int size = 4096)
{
    head.append(QByteArray(std::max<qsizetype>(0, size - head.size()), '\x20'));
    return head;
}

std::vector<Group> groups()
{
    const QByteArray movie = movieFile({"vide", "soun"}, false, "qt  ", 64 * 1024);
    const QByteArray movieBox = box("moov", moviePayload({"vide", "soun"}));
    const QByteArray pages =
        zipArchive({{"Doc/Index.xml", padded("<x/>", 200000)}, {"Doc/preview.jpg", padded("\xFF\xD8\xFF", 8000)}});
    // Cuts from the first central directory signature to the end of the archive. The slice
    // therefore includes the 22-byte end record, which the budget below subtracts again.
    const QByteArray pagesDirectory = pages.mid(pages.indexOf(QByteArray("PK\x01\x02", 4)));
    // The counts add up to 5,000, the load the 50 ms limit is applied to. The last number in a row
    // is the catalog budget; the classification pass works out its own.
    std::vector<Group> list = {
        // 500 ".ts" files: transport streams and TypeScript sources.
        {"ts video", 250, "stream-%1.ts", transportStream(64), false, 189 + 16},
        {"ts source", 250, "module-%1.ts", padded("export const value: number = 1;\n"), false, 189},
        // 500 without extension, sniffed.
        {"png, no extension", 125, "scan-%1", padded(QByteArray("\x89PNG\r\n\x1A\n", 8)), false, 16},
        {"pdf, no extension", 125, "paper-%1", padded("%PDF-1.7\n"), false, 16},
        {"zip, no extension", 125, "bundle-%1", padded(QByteArray("PK\x03\x04", 4)), false, 16},
        {"text, no extension", 125, "README-%1", padded("Read me.\n"), false, 16},
        // Files known by their extension: never read.
        {"jpg", 900, "photo-%1.jpg", padded("\xFF\xD8\xFF"), false, 0},
        {"png", 500, "image-%1.png", padded(QByteArray("\x89PNG\r\n\x1A\n", 8)), false, 0},
        {"heic", 150, "shot-%1.HEIC", padded("x"), false, 0},
        {"pdf", 450, "doc-%1.pdf", padded("%PDF-1.7\n"), false, 0},
        {"docx", 200, "letter-%1.docx", padded(QByteArray("PK\x03\x04", 4)), false, 0},
        {"txt", 250, "notes-%1.txt", padded("words"), false, 0},
        {"md", 100, "readme-%1.md", padded("# Title"), false, 0},
        {"csv", 100, "table-%1.csv", padded("a,b"), false, 0},
        {"xlsx", 50, "sheet-%1.xlsx", padded("PK"), false, 0},
        {"pptx", 50, "deck-%1.pptx", padded("PK"), false, 0},
        {"mp3", 200, "song-%1.mp3", padded("ID3"), false, 0},
        {"flac", 50, "lossless-%1.flac", padded("fLaC"), false, 0},
        {"ogg", 50, "voice-%1.ogg", padded("OggS"), false, 0},
        {"mkv", 100, "film-%1.mkv", padded("\x1A\x45\xDF\xA3"), false, 16},
        // Box walk: ftyp and mdat headers (16 bytes each), the movie box payload.
        {"mov", 200, "clip-%1.mov", movie, false, 3 * 16 + std::uint64_t(movieBox.size() - 8)},
        {"zip", 150, "archive-%1.zip", padded(QByteArray("PK\x03\x04", 4)), false, 0},
        {"tar.gz", 100, "backup-%1.tar.gz", padded("\x1F\x8B"), false, 0},
        {"srt", 50, "subs-%1.srt", padded("1\n"), false, 0},
        {"epub", 50, "book-%1.epub", padded("PK"), false, 0},
        // The ZIP tail (at most 65,557 bytes) and its directory.
        {"pages", 50, "report-%1.pages", pages, false,
         std::min<std::uint64_t>(std::uint64_t(pages.size()), 65557) + std::uint64_t(pagesDirectory.size() - 22)},
        {"folder", 100, "Folder %1", {}, true, 0},
        {"unknown extension", 150, "data-%1.xyz123", padded("\x89PNG"), false, 0},
    };
    return list;
}

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's order alone. Seven values give index 3, the middle
// one; an even count gives the upper of the two middle values. The list must not be empty, which
// the minimum of one run ensures.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/dev/shm");
    // Text that isn't a number becomes 0 in atoi and is raised to one run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    // The folder and all fixtures in it are removed when this object goes out of scope, on the
    // early returns too.
    QTemporaryDir dir(base + QStringLiteral("/tovi-classify-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base));
        return 1;
    }
    const std::vector<Group> all = groups();
    QStringList paths;
    // The values point into the vector above, so it must outlive this map and must not grow or be
    // reordered.
    QHash<QString, const Group *> groupOf;
    for (const Group &group : all) {
        for (int i = 0; i < group.count; ++i) {
            const QString path = dir.filePath(QString::fromLatin1(group.pattern).arg(i));
            if (group.isFolder) {
                QDir().mkpath(path);
            } else {
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly) || file.write(group.content) != group.content.size())
                    return 1;
            }
            paths << path;
            groupOf.insert(path, &group);
        }
    }
    std::printf("%lld files in %s\n", static_cast<long long>(paths.size()), qPrintable(dir.path()));

    // Volatile makes each result count as used, so the optimizer can't drop the calls being timed.
    volatile std::size_t sink = 0;
    auto classifyAll = [&] {
        for (const QString &path : paths)
            sink = sink + std::size_t(FileKinds::of(path));
    };
    auto catalogAll = [&] {
        for (const QString &path : paths)
            sink = sink + std::size_t(ConversionCatalog::formats(path).size());
    };

    // First call in the process: loads the MIME database.
    const auto coldStart = Clock::now();
    // Both passes run once before the loop, so one-time loading falls into the cold figure and not
    // into the medians.
    classifyAll();
    catalogAll();
    const double cold = milliseconds(Clock::now() - coldStart);

    std::vector<double> classify, catalog, both, together, floor;
    for (int run = 0; run < runs; ++run) {
        // The one status lookup per file that no classification can avoid.
        auto f0 = Clock::now();
        for (const QString &path : paths) {
            struct stat st;
            sink = sink + std::size_t(::lstat(QFile::encodeName(path).constData(), &st));
        }
        // Taken before t0, so the lstat baseline stays out of the classification time.
        floor.push_back(milliseconds(Clock::now() - f0));
        auto t0 = Clock::now();
        classifyAll();
        auto t1 = Clock::now();
        catalogAll();
        auto t2 = Clock::now();
        sink = sink + std::size_t(ConversionCatalog::formats(paths).size());
        auto t3 = Clock::now();
        classify.push_back(milliseconds(t1 - t0));
        catalog.push_back(milliseconds(t2 - t1));
        // Spans both passes of the same run, so its median needn't equal the sum of the two
        // separate medians.
        both.push_back(milliseconds(t2 - t0));
        together.push_back(milliseconds(t3 - t2));
    }
    std::printf("first pass (MIME database loaded on the way): %.1f ms\n", cold);
    std::printf("median of %d runs over %lld files:\n", runs, static_cast<long long>(paths.size()));
    std::printf("  ConversionCatalog::formats per file (classification included): %.1f ms (budget 50 ms)\n",
                median(catalog));
    std::printf("  FileKinds::of per file: %.1f ms; both passes one after the other: %.1f ms\n", median(classify),
                median(both));
    std::printf("  for scale, one bare lstat per file: %.1f ms\n", median(floor));
    std::printf("ConversionCatalog::formats(all %lld files at once): %.2f ms (stops once nothing is common)\n",
                static_cast<long long>(paths.size()), median(together));

    // Bytes read per file, for one classification and for one catalog call.
    bool ok = median(catalog) < 50.0;
    // Phase 0 checks classification and phase 1 the catalog. Both run after the timing, as
    // recording would slow the measured calls.
    for (int phase = 0; phase < 2; ++phase) {
        {
            std::lock_guard lock(accounting.mutex);
            // Totals from phase 0 would otherwise be added to the catalog's and push files over
            // their budget.
            accounting.bytesRead.clear();
            accounting.opens.clear();
            accounting.enabled = true;
        }
        phase == 0 ? classifyAll() : catalogAll();
        accounting.enabled = false;

        // Keeps the worst file of each group rather than an average, so a single file that reads
        // too much among 900 can't hide.
        std::map<std::string, std::pair<std::uint64_t, int>> byGroup; // max bytes, max opens
        std::uint64_t total = 0;
        for (const auto &[path, bytes] : accounting.bytesRead) {
            total += bytes;
            const Group *group = groupOf.value(QString::fromStdString(path));
            // Paths that aren't fixtures, the placeholder for unknown descriptors included, are
            // listed and counted in the total, but they don't fail the run.
            if (!group) {
                std::printf("  read outside the fixtures: %s (%llu bytes)\n", path.c_str(),
                            static_cast<unsigned long long>(bytes));
                continue;
            }
            auto &entry = byGroup[group->name];
            entry.first = std::max(entry.first, bytes);
        }
        // Opens are merged separately because a file can be opened without a byte being read, and
        // then has no entry in bytesRead.
        for (const auto &[path, opens] : accounting.opens) {
            if (const Group *group = groupOf.value(QString::fromStdString(path)))
                byGroup[group->name].second = std::max(byGroup[group->name].second, opens);
        }
        std::printf("%s: %llu bytes read in all\n", phase == 0 ? "FileKinds::of" : "ConversionCatalog::formats",
                    static_cast<unsigned long long>(total));
        for (const Group &group : all) {
            // No entry means that no file of the group was opened or read, which is the expected
            // result for a budget of 0.
            const auto found = byGroup.find(group.name);
            const std::uint64_t bytes = found == byGroup.end() ? 0 : found->second.first;
            const int opens = found == byGroup.end() ? 0 : found->second.second;
            const std::uint64_t size = group.isFolder ? 0 : std::uint64_t(group.content.size());
            // Classification alone reads only the sniff and the sync bytes.
            std::uint64_t allowed = group.allowedBytes;
            // The budget follows from the group's name, so renaming a group can change it. "mkv"
            // may read 16 bytes in the catalog pass but none here, and "unknown extension" doesn't
            // match the "no extension" ending, so it gets 0 as well.
            if (phase == 0)
                allowed = QString::fromLatin1(group.name).startsWith("ts")           ? 189
                          : QString::fromLatin1(group.name).endsWith("no extension") ? 16
                                                                                     : 0;
            const bool within = bytes <= allowed;
            ok = ok && within;
            // Untouched groups are left out of the report. A group over its budget has read at
            // least one byte, so it is always printed.
            if (bytes || opens)
                std::printf("  %-20s at most %5llu of %6llu bytes per file, %d opens (allowed %llu)%s\n", group.name,
                            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(size), opens,
                            static_cast<unsigned long long>(allowed), within ? "" : "  <-- OVER");
        }
    }
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
