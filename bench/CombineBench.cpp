// Combine PDF from the command line for bench/combine-bench.sh: the files in
// order into "Combined.pdf" beside the first; prints the path written.
//   tovi_combine_bench FILE...

#include "PDF/PDFTools.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList paths = app.arguments().mid(1);
    try {
        std::printf("%s\n", qPrintable(tovi::PDFTools::combine(paths)));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "combine failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
