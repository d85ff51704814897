#pragma once

#include "support/Installed.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi::test {

// The standard output of a tool that exited with status 0, nullopt otherwise. The wait
// is long: soffice starting a fresh profile on a loaded machine takes minutes.
inline std::optional<QString> toolOutput(const QString &program, const QStringList &arguments,
                                         QString *errors = nullptr)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    if (!start(process, program, arguments))
        return std::nullopt;
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        return std::nullopt;
    }
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace tovi::test
