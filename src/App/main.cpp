#include "App/HeadlessCommands.h"

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));

    if (const std::optional<int> status = tovi::HeadlessCommands::run(arguments))
        return *status;

    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fputs("toviconvert: the tray application needs an X11 session (DISPLAY is not set).\n"
                   "The headless commands work without one; see “toviconvert --help”.\n",
                   stderr);
        return 1;
    }
    std::fputs("toviconvert: the tray application is not part of this build yet; "
               "see “toviconvert --help” for the headless commands.\n",
               stderr);
    return 1;
}
