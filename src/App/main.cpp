#include "App/HeadlessCommands.h"
#include "App/Launch.h"

#include <QFile>
#include <QStringList>

#include <cstring>

int main(int argc, char **argv)
{
    // File names travel as the bytes the file system uses.
    if (argc >= 2 && std::strcmp(argv[1], "--wheel") == 0) {
        QList<QByteArray> files;
        for (int i = 2; i < argc; ++i)
            files.append(QByteArray(argv[i]));
        return tovi::Launch::wheel(files);
    }

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    if (const std::optional<int> status = tovi::HeadlessCommands::run(arguments))
        return *status;
    return tovi::Launch::tray(argc, argv);
}
