#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>

namespace tovi::test {

// What the tests need from the machine: scripts/bootstrap --test installs all of it, so
// something missing is a failure that names it, never a skip.
// Use as ASSERT_TRUE(installed({"pdfinfo", "pdftotext"})).

// Why BackgroundRemover::modelPath() is empty.
inline constexpr char segmentationModelMissing[] =
    "the segmentation model was not built: scripts/bootstrap installs its npm package and python3-onnx, and the build "
    "widens it";

// Programs, by name on PATH or by absolute path.
inline testing::AssertionResult installed(std::initializer_list<QString> programs)
{
    QStringList missing;
    for (const QString &program : programs) {
        const bool found = program.startsWith(u'/') ? QFileInfo(program).isExecutable()
                                                    : !QStandardPaths::findExecutable(program).isEmpty();
        if (!found)
            missing << program;
    }
    if (missing.isEmpty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << missing.join(QStringLiteral(", ")).toStdString()
                                       << (missing.size() == 1 ? " is" : " are")
                                       << " not installed (scripts/bootstrap --test installs what the tests run)";
}

// A file a package installs: a font, a manual, language data.
inline testing::AssertionResult installedFile(const QString &path, const char *package)
{
    if (QFileInfo(path).isFile())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << path.toStdString() << " is missing: package " << package
                                       << " is not installed (scripts/bootstrap --test installs it)";
}

// Starts a program; one that cannot start (not installed) fails the test naming it.
inline bool start(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(program, arguments);
    if (process.waitForStarted(60000))
        return true;
    ADD_FAILURE() << program.toStdString() << " could not be started (" << process.errorString().toStdString()
                  << "); scripts/bootstrap --test installs what the tests run";
    return false;
}

// A module the system's python3 imports.
inline testing::AssertionResult pythonModule(const QString &module, const char *package)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import ") + module});
    if (python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "python3 cannot import " << module.toStdString() << ": package " << package
                                       << " is not installed (scripts/bootstrap --test installs it)";
}

} // namespace tovi::test
