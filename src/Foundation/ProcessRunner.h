#pragma once

#include "Foundation/Work.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace tovi {

// A tool ended with a non-zero status or by a signal.
class ProcessFailure : public Error
{
public:
    ProcessFailure() = default;
    ProcessFailure(QString tool, QString message, bool crashed = false, int signal = 0)
        : tool(std::move(tool))
        , message(std::move(message))
        , crashed(crashed)
        , signal(signal)
    {}

    QString tool;    // the executable's file name
    QString message; // the last line of its error output, possibly empty
    bool crashed = false;
    int signal = 0; // the signal that ended it when crashed
    // Exit status when not crashed.
    int exitStatus = 0;
    // The tool never ran (no descriptors or processes left); the message is ours.
    bool notStarted = false;

    // "<tool> crashed." / "<tool> failed: <message>" / "<tool> failed."
    QString description() const override;
    bool operator==(const ProcessFailure &other) const
    {
        return tool == other.tool && message == other.message && crashed == other.crashed;
    }
};

// The tool is missing or not executable.
class MissingToolError : public Error
{
public:
    MissingToolError() = default;
    explicit MissingToolError(QString name)
        : name(std::move(name))
    {}

    QString name; // the tool's file name
    // "<name> isn’t installed any more."
    QString description() const override;
    bool operator==(const MissingToolError &other) const { return name == other.name; }
};

// The stripped environment every child gets.
namespace ChildEnvironment {

// PATH of every child.
inline constexpr const char *searchPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// Whether the name looks like a credential (TOKEN, SECRET, AWS_…).
bool isCredential(const QString &name);

// Whether a variable of this name reaches a child: allowed and not a credential.
bool passes(const QString &name);

// HOME, TMPDIR, USER, LOGNAME, SHELL, LANG, TERM and LC_* of `environment`
// that are not credentials, PATH = searchPath, then `extra` over them.
QMap<QString, QString> minimal(const QMap<QString, QString> &environment, const QMap<QString, QString> &extra);

// This process's environment as a map.
QMap<QString, QString> current();

} // namespace ChildEnvironment

struct ProcessOptions
{
    QString workingDirectory;   // empty: inherit
    QString standardInputFile;  // empty: /dev/null
    QString standardOutputFile; // empty: pipe, split into lines for onOutputLine
    QMap<QString, QString> extraEnvironment;
    // One complete line without its line feed (decoded as UTF-8, invalid bytes
    // replaced), never an unterminated last line. Called on the thread that
    // runs the tool, which reads both pipes; lines of one stream in order.
    std::function<void(const QString &)> onOutputLine;
    std::function<void(const QString &)> onErrorLine;
};

namespace ProcessRunner {

// Runs a tool to its end, blocking the calling (worker) thread: posix_spawn in its own
// process group, every descriptor above 2 closed, stdin /dev/null unless given,
// environment ChildEnvironment::minimal(current, {LC_ALL=C.UTF-8} + extra) with
// the values kept as bytes, arguments encoded as paths are. Its output is read
// for up to 2 s after it exits (a descendant may hold the pipes); a tool that
// can no longer be watched is killed.
// Throws MissingToolError (nothing launched), ConversionError::unreadable (input
// file), SaveError (output file), ProcessFailure (notStarted when it could not
// be launched), Cancelled (already cancelled: nothing launched; else the group
// gets SIGTERM, then SIGKILL after 3 s).
void run(const QString &executable, const QStringList &arguments, const ProcessOptions &options,
         const CancelToken &cancel);

// The path of a tool, or an empty text when it is not installed.
QString locate(const QString &name);

// Kills the process group of every tool running now, for a process about to
// end without unwinding. Safe from any thread, never from a signal handler.
void killAll();

// Throws ConversionError::failed when a path holds a line feed (tools that
// read a list of names one a line would split it).
void ensureNoLineFeeds(const QStringList &paths);

// The last non-empty line of a tool's error output, trimmed ("" if none).
QString lastErrorLine(const QByteArray &errorOutput);

} // namespace ProcessRunner
} // namespace tovi
