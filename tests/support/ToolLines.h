#pragma once

#include "Foundation/ProcessRunner.h"

#include <QStringList>

namespace tovi::test {

// The lines a system tool prints; throws ProcessFailure when it fails.
inline QStringList toolLines(const QString &tool, const QStringList &arguments)
{
    QStringList out;
    ProcessOptions options;
    options.onOutputLine = [&](const QString &line) { out << line; };
    ProcessRunner::run(tool, arguments, options, {});
    return out;
}

} // namespace tovi::test
