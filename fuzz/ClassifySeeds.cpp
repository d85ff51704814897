// Writes the seed inputs of the classification fuzzers: classify-seeds <target> <corpus folder>.

#include "support/BinaryFixtures.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace tovi::test;

namespace {

// Gives the seeds of one target, or an empty list for a name it does not know. main reads an empty
// list as a bad target, so a new target needs at least one seed here.
QList<QByteArray> seeds(const QByteArray &target)
{
    if (target == "fuzz_file_sniffer") {
        // Seeds holding NUL bytes state their length, because a QByteArray made from a plain
        // literal stops at the first NUL: "II*\0" would shrink from 4 bytes to 3.
        return {
            QByteArray("\xFF\xD8\xFF\xE0", 4),
            QByteArray("\x89PNG\r\n\x1A\n", 8),
            "GIF89a",
            "%PDF-1.7",
            QByteArray("II*\0", 4),
            QByteArray("BM\1\2\3\4\0\0\0\0", 10),
            QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16),
            QByteArray("RIFF\0\0\0\0WAVEfmt ", 16),
            QByteArray("FORM\0\0\0\0AIFF", 12),
            "ID3\x04",
            "fLaC",
            "OggS",
            QByteArray("\x1A\x45\xDF\xA3", 4),
            QByteArray("RIFF\0\0\0\0AVI ", 12),
            "FLV\x01",
            QByteArray("PK\3\4", 4),
            QByteArray("\x1F\x8B\x08", 3),
            fileType("heic"),
            fileType("M4A "),
            fileType("qt  "),
            transportStream(2),
        };
    }
    if (target == "fuzz_zip_directory") {
        return {
            zipArchive({}),
            zipArchive({{"Doc/", ""}, {"Doc/QuickLook/Preview.pdf", "%PDF"}, {"Doc/preview.jpg", "x"}}),
            zipArchive({{"preview.jpg", "x"}}, "a comment with PK\x05\x06 inside"),
        };
    }
    if (target == "fuzz_media_probe") {
        return {
            movieFile({"vide", "soun"}),
            movieFile({"vide"}, true, "isom"),
            fileType() + largeBox("mdat", QByteArray(32, '\0')) + box("moov", moviePayload({"soun"})),
            fileType() + bigEndian(0, 4) + "moov" + moviePayload({"soun"}),
        };
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: classify-seeds <target> <corpus folder>\n");
        return 2;
    }
    const QList<QByteArray> list = seeds(argv[1]);
    if (list.isEmpty()) {
        std::fprintf(stderr, "classify-seeds: unknown target %s\n", argv[1]);
        return 2;
    }
    // The argument arrives in the file system's 8-bit encoding, so decodeName turns it into the
    // QString that QFile expects.
    const QString folder = QFile::decodeName(argv[2]);
    QDir().mkpath(folder);
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Names follow list order (seed-0, seed-1, ...), so a rerun overwrites the same files.
        // After a list gets shorter, the higher numbers of an earlier run stay in the folder.
        QFile file(folder + QStringLiteral("/seed-%1").arg(i));
        // A short write counts as a failure just like a failed open. The seeds written before it
        // remain.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(list.at(i)) != list.at(i).size())
            return 1;
    }
    return 0;
}
