#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi::test {

// Whether a checker tool (pdfinfo, xmllint, pandoc…) is installed.
inline bool hasTool(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// The standard output of a tool that exited with status 0, nullopt otherwise. The wait
// is long: soffice starting a fresh profile on a loaded machine takes minutes.
inline std::optional<QString> toolOutput(const QString &program, const QStringList &arguments,
                                         QString *errors = nullptr)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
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
