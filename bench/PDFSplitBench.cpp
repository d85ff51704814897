// Drives the PDF split engine for bench/pdf-bench.sh, in a program that links
// only what splitting uses (qpdf and QtCore; no GUI library is loaded):
//   IN.pdf N    IN cut every N pages beside it (its pages counted first); prints
//               engine_ms, the engine's own time from the count to the last name

#include "PDF/PDFTools.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <exception>

using namespace tovi;

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: IN.pdf N\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const qint64 size = QByteArray(argv[2]).toLongLong();
    try {
        QElapsedTimer engine;
        engine.start();
        PDFTools::split(path, PDFTools::chunks(PDFTools::pageCount(path), size));
        std::printf("engine_ms %.1f\n", double(engine.nsecsElapsed()) / 1e6);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
