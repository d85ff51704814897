// Reads one file as the OCR window does (a searchable PDF, or text with
// --text) and prints the path written and the process's peak memory:
//   <path>
//   peak <kB>
// On a failure it prints the failure's text and exits 1.

#include "Foundation/Work.h"
#include "PDF/OCR.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

QByteArray peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front();
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    const bool text = arguments.contains(QStringLiteral("--text"));
    try {
        const QString written =
            tovi::OCR::run(arguments.back(), text ? tovi::OCR::Output::text : tovi::OCR::Output::searchablePDF);
        std::printf("%s\npeak %s\n", QFile::encodeName(written).constData(), peakKilobytes().constData());
        return 0;
    } catch (const tovi::Error &error) {
        std::printf("%s\npeak %s\n", error.description().toUtf8().constData(), peakKilobytes().constData());
        return 1;
    }
}
