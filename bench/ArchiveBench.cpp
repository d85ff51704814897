// tovi_archive_bench generate FOLDER MEGABYTES   a tree of mixed files
// tovi_archive_bench list ITEM…                  the zip tool's name list
// tovi_archive_bench zip|tar|tgz ITEM…           one archive, its path printed
// tovi_archive_bench extract ARCHIVE            unpacks it beside itself, the result printed
#include "Convert/ArchiveConversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

using namespace tovi;

namespace {

// Builds repeatable input for archive measurements and runs one ArchiveConversion call per
// process. The first argument picks the job: generate and list return on their own, while zip,
// tar, tgz and extract share one progress callback and one result path, which is printed at the
// end. The exit status is 0 on success, 1 when a fixture can't be written or an Error is thrown,
// and 2 for too few arguments or an unknown command.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A third each: incompressible 8 MiB files, text-like 96 KiB files and
// small 6 KiB files, spread over nested folders.
int generate(const QString &root, qint64 megabytes)
{
    // The fixed seed gives the same sequence on every run, so trees of one size can be compared.
    // Both lambdas draw from this one generator, so changing the order of the kinds changes the
    // contents.
    std::mt19937_64 random(42);
    const qint64 third = megabytes * (1 << 20) / 3;
    const char *words[] = {"archive ", "folder ", "the ",   "convert ", "wheel ", "of ",    "tovi ",  "file ",
                           "page ",    "and ",    "image ", "pixel ",   "zip ",   "line\n", "sheet ", "value "};
    const auto randomBytes = [&](qint64 size) {
        // The buffer starts uninitialized and is filled in whole 8-byte steps, so size has to be a
        // multiple of 8; the 8 MiB blobs are.
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i + 8 <= size; i += 8) {
            const quint64 v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        return bytes;
    };
    const auto text = [&](qint64 size) {
        QByteArray bytes;
        // The loop stops at the first word that reaches size. The longest word has 8 characters,
        // so it overshoots by at most 7 bytes, which the reserve covers and truncate cuts off.
        bytes.reserve(size + 16);
        while (bytes.size() < size)
            bytes += words[random() % 16];
        bytes.truncate(size);
        return bytes;
    };
    struct Kind
    {
        qint64 size;
        bool random;
        const char *name;
    };
    for (const Kind kind :
         {Kind{8 << 20, true, "blob"}, Kind{96 << 10, false, "text"}, Kind{6 << 10, false, "small"}}) {
        // For 300 MB a third is 104,857,600 bytes, which gives 12 blobs, 1,066 text files and
        // 17,066 small ones. The minimum of one keeps each kind present even when the size is 0 or
        // not a number.
        const qint64 count = std::max<qint64>(1, third / kind.size);
        for (qint64 i = 0; i < count; ++i) {
            // 17 and 5 share no factor, so the files spread over 85 folders per kind before a pair
            // repeats; file 20 lands in d3/e0.
            const QString folder =
                QStringLiteral("%1/%2/d%3/e%4").arg(root, QLatin1String(kind.name)).arg(i % 17).arg(i % 5);
            QDir().mkpath(folder);
            const QByteArray bytes = kind.random ? randomBytes(kind.size) : text(kind.size);
            if (!writeBytes(QStringLiteral("%1/%2-%3.bin").arg(folder, QLatin1String(kind.name)).arg(i), bytes))
                return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tovi_archive_bench generate|list|zip|tar|tgz|extract ARGS…\n");
        return 2;
    }
    const QString command = args.first();
    const QStringList items = args.mid(1);
    try {
        if (command == QLatin1String("generate"))
            return generate(items.value(0), items.value(1).toLongLong());
        if (command == QLatin1String("list")) {
            for (const auto &group : ArchiveConversion::archiveEntries(items))
                std::fwrite(group.paths.join('\n').constData(), 1, size_t(group.paths.join('\n').size()), stdout);
            return 0;
        }
        // Progress is asked for as the queue asks for it.
        std::atomic<int> reports = 0;
        const Progress progress = [&reports](double) { ++reports; };
        QString result;
        if (command == QLatin1String("zip"))
            result = ArchiveConversion::zip(items, progress, {});
        else if (command == QLatin1String("tar") || command == QLatin1String("tgz"))
            result = ArchiveConversion::tar(items, command == QLatin1String("tgz"), progress, {});
        else if (command == QLatin1String("extract"))
            result = ArchiveConversion::extract(items.value(0), progress, {});
        else
            return 2;
        std::printf("%s\n", QFile::encodeName(result).constData());
        return 0;
    } catch (const Error &error) {
        std::fprintf(stderr, "%s\n", error.description().toUtf8().constData());
        return 1;
    }
}
