// The frame the media bench drivers share: the command line, the exit status,
// an Error's text on stderr, and the clock.
#pragma once

#include "Foundation/Work.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>

namespace tovi::bench {

// Runs `command` with the arguments (program name first; at least a command and
// a file): its result is the exit status, an Error makes it 1 with the text on
// stderr, too few arguments 2.
template <typename App = QCoreApplication, typename Command> int run(int argc, char **argv, Command command)
{
    App app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    try {
        return command(args);
    } catch (const Error &error) {
        std::fprintf(stderr, "%s\n", error.description().toUtf8().constData());
        return 1;
    }
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace tovi::bench
