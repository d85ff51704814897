// Leaves work unfinished in a folder, as a process does that dies in the
// middle of its jobs: prints "<kind> <path>" for each thing it made, then
// "ready", and waits (for the test to kill it) until its input ends.
#include "Foundation/OutputFile.h"

#include <QFile>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

using namespace tovi;

namespace {

void print(const char *kind, const QString &path)
{
    std::printf("%s %s\n", kind, QFile::encodeName(path).constData());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QString folder = QFile::decodeName(argv[1]);

    // Still in the making: a partial file, a staging folder and a scratch folder, each with content.
    OutputFile::Partial partial(folder + QStringLiteral("/movie.mp4"), QStringLiteral("mp4"));
    partial.write("frames");
    print("partial", partial.path());
    OutputFile::Partial other(folder + QStringLiteral("/sound.m4a"), QStringLiteral("m4a"));
    other.write("samples");
    print("partial", other.path());
    OutputFile::StagingFolder staging(folder, QStringLiteral(".ToviConvert-"));
    OutputFile::writeFile(staging.path() + QStringLiteral("/archive.zip"), "zip bytes", staging.path());
    print("staging", staging.path());
    const QString scratch = folder + QStringLiteral("/scratch-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    OutputFile::createScratch(scratch);
    OutputFile::writeFile(scratch + QStringLiteral("/page.png"), "png bytes", scratch);
    print("scratch", scratch);

    // Finished: published, or discarded.
    print("published", OutputFile::writeNew(folder + QStringLiteral("/done.txt"), QStringLiteral("txt"), "done"));
    OutputFile::Partial discarded(folder + QStringLiteral("/gone.txt"), QStringLiteral("txt"));
    discarded.discard();

    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
