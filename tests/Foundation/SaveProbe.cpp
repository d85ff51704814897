// Runs one save operation and prints its result, so that tests can run it as
// another user: "<kind>|<name>" for a SaveError, "ok|<path>" otherwise.
#include "Foundation/OutputFile.h"
#include "Foundation/SaveError.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QString path = QString::fromUtf8(argv[2]);
    try {
        QString result = path;
        if (std::strcmp(argv[1], "check") == 0)
            tovi::SaveError::checkWritable(path);
        else if (std::strcmp(argv[1], "write") == 0)
            result = tovi::OutputFile::writeNew(path, QStringLiteral("txt"), "probe");
        else if (std::strcmp(argv[1], "diagnose") == 0)
            throw tovi::SaveError::diagnose(path);
        else
            return 2;
        std::printf("ok|%s\n", result.toUtf8().constData());
    } catch (const tovi::SaveError &error) {
        std::printf("%d|%s\n", int(error.kind()), error.name().toUtf8().constData());
    }
    return 0;
}
