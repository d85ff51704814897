#include "App/HeadlessCommands.h"
#include "App/TrayModule.h"

#include <QFile>
#include <QStringList>

#include <cstring>

int main(int argc, char **argv)
{
    // The wheel's request and the tray application run in the tray module, which
    // brings the widgets; the headless commands run without them.
    if (argc < 2 || std::strcmp(argv[1], "--wheel") != 0) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(QFile::decodeName(argv[i]));
        if (const std::optional<int> status = tovi::HeadlessCommands::run(arguments))
            return *status;
    }
    return tovi::TrayModule::run(argc, argv);
}
