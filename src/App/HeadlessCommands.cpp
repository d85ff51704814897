#include "App/HeadlessCommands.h"

#include "Foundation/Preferences.h"

#include "App/Quitting.h"
#include "App/SignalPipe.h"
#include "Convert/ConversionRunner.h"
#include "Convert/Route.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FailureMessage.h"
#include "Foundation/FileTool.h"
#include "Foundation/Localized.h"
#include "Foundation/MemoryFootprint.h"
#include "Foundation/UnfinishedRecord.h"
#include "Wheel/WheelOrdering.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace tovi::HeadlessCommands {

namespace {

// How long an interrupted run waits for its job to stop by itself.
constexpr int signalGrace = 1500;

void writeLine(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void printError(const QString &text)
{
    writeLine(stderr, text.toUtf8());
}

int usageError(const QString &text)
{
    printError(QStringLiteral("toviconvert: ") + text);
    printError(tr("Try “toviconvert --help”."));
    return exitUsage;
}

// A saved path as stdout carries it, one a line: as it is, or, when it holds a
// control character (a line feed would split it), in double quotes with C
// escapes. Absolute paths start with "/", so a quoted one is never ambiguous.
QByteArray printedPath(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; }))
        return bytes;
    QByteArray quoted = "\"";
    for (const char c : bytes) {
        switch (c) {
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '"':
        case '\\':
            quoted += '\\';
            quoted += c;
            break;
        default:
            if (uchar(c) < 0x20 || uchar(c) == 0x7f)
                quoted += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            else
                quoted += c;
        }
    }
    return quoted + '"';
}

// Qt's own diagnostics would mix with the failure lines on stderr.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        writeLine(stderr, message.toUtf8());
}

// Headless commands never touch a display.
class OffscreenApplication
{
public:
    OffscreenApplication()
    {
        qInstallMessageHandler(quietMessages);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app.emplace(m_argc, m_argv);
    }
    ~OffscreenApplication()
    {
        // Qt's font database hands fontconfig's current configuration back as
        // the application ends, which first loads every configuration file and
        // font cache when no font was ever asked for (a sixth of a short run).
        // An empty configuration put in its place is all there is to free; one
        // in use is freed by the swap as it would have been.
        if (FcConfig *empty = FcConfigCreate()) {
            FcConfigSetCurrent(empty);
            FcConfigDestroy(empty); // the current configuration holds its own reference
        }
        m_app.reset();
    }
    OffscreenApplication(const OffscreenApplication &) = delete;
    OffscreenApplication &operator=(const OffscreenApplication &) = delete;

private:
    int m_argc = 1;
    char m_name[12] = "toviconvert";
    char *m_argv[2] = {m_name, nullptr};
    std::optional<QGuiApplication> m_app;
};

// Whether any file's conversion gains from huge pages (see Routes::gainsFromHugePages).
bool anyGainsFromHugePages(const QStringList &files, OutputFormat format)
{
    return std::any_of(files.begin(), files.end(), [format](const QString &file) {
        return Routes::gainsFromHugePages(SourceFacts::of(QFileInfo(file).absoluteFilePath()), format);
    });
}

// Reports the queue on the standard streams: saved paths on stdout as they
// come, failures on stderr, a progress line only when stderr is a terminal.
class PrintingSink final : public ToastSink
{
public:
    PrintingSink()
        : m_terminal(::isatty(STDERR_FILENO) == 1)
    {}

    void present(const Toast &toast, const QPoint &, std::function<void()>) override
    {
        m_title = toast.title;
        m_subtitle = toast.subtitle.value_or(QString());
        m_fraction = toast.progress && toast.progress->isDeterminate() ? toast.progress->value : -1;
        drawProgress();
    }

    void updateProgress(const ToastProgress &progress, const std::optional<QString> &subtitle) override
    {
        if (m_title.isEmpty())
            return;
        m_fraction = progress.isDeterminate() ? progress.value : -1;
        if (subtitle)
            m_subtitle = *subtitle;
        drawProgress();
    }

    void show(const Toast &, std::chrono::milliseconds, std::optional<QPoint>) override
    {
        clearProgress();
        m_title.clear();
    }

    void jobSaved(const QStringList &paths) override
    {
        clearProgress();
        for (const QString &path : paths)
            writeLine(stdout, printedPath(QFileInfo(path).absoluteFilePath()));
        drawProgress();
    }

    void jobFailed(const QString &text) override
    {
        clearProgress();
        printError(text);
        drawProgress();
    }

private:
    void drawProgress()
    {
        if (!m_terminal || m_title.isEmpty())
            return;
        QString line = m_title;
        if (m_fraction >= 0)
            line += QStringLiteral(" %1%").arg(int(std::clamp(m_fraction, 0.0, 1.0) * 100));
        if (!m_subtitle.isEmpty())
            line += QStringLiteral(" (") + m_subtitle + u')';
        std::fputs("\r\033[K", stderr);
        std::fputs(line.toUtf8().constData(), stderr);
        std::fflush(stderr);
        m_drawn = true;
    }

    void clearProgress()
    {
        if (!m_drawn)
            return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_drawn = false;
    }

    bool m_terminal;
    bool m_drawn = false;
    QString m_title;
    QString m_subtitle;
    double m_fraction = -1;
};

QString formatList()
{
    QStringList names;
    for (OutputFormat format : Formats::all())
        names.append(Formats::rawValue(format));
    return names.join(QStringLiteral(", "));
}

int convert(const QStringList &arguments)
{
    std::optional<QString> formatName;
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            files.append(argument);
        } else if (argument == u"--") {
            optionsEnded = true;
        } else if (argument == u"--to") {
            if (i + 1 >= arguments.size())
                return usageError(tr("--to needs a format."));
            formatName = arguments.at(++i);
        } else if (argument.startsWith(QStringLiteral("--to="))) {
            formatName = argument.mid(5);
        } else {
            return usageError(tr("unknown option “%1”.", argument));
        }
    }
    if (!formatName)
        return usageError(tr("convert needs --to FORMAT."));
    const std::optional<OutputFormat> format = Formats::fromRawValue(*formatName);
    if (!format)
        return usageError(tr("unknown format “%1”; the formats are %2.", *formatName, formatList()));
    if (files.isEmpty())
        return usageError(tr("convert needs at least one file."));

    // Caught from here on: a signal while the application starts still ends
    // the run with its status, and no job starts.
    SignalPipe::install({SIGINT, SIGTERM});
    // What a run that crashed left unfinished goes while this one works.
    const std::jthread leftovers([] { UnfinishedRecord::removeLeftovers(); });
    if (!anyGainsFromHugePages(files, *format))
        MemoryFootprint::keepSmall();
    OffscreenApplication app;
    PrintingSink sink;
    bool failed = false;

    QStringList sources;
    for (const QString &file : files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        if (!QFileInfo::exists(path)) {
            sink.jobFailed(FailureMessage::oneLine(FailureMessage::shownName(QFileInfo(path).fileName())
                                                   + QStringLiteral(": ")
                                                   + ConversionError::unreadable(path).description()));
            failed = true;
        } else {
            sources.append(path);
        }
    }
    if (sources.isEmpty())
        return exitFailed;

    ConversionRunner runner;
    runner.setSink(&sink);
    runner.setSettingsProvider([] { return Preferences::shared().output(); });
    QObject::connect(&runner, &ConversionRunner::requestFinished, [&](const RequestResult &result) {
        if (!result.failures.isEmpty())
            failed = true;
    });

    int interruptedBy = 0;
    // Leaves without waiting for the job any more, and without its partial
    // files, scratch folders and tools.
    const auto leaveNow = [&interruptedBy, &runner] {
        Quitting::endWork(runner, std::chrono::milliseconds(0));
        ::_exit(interruptedBy);
    };
    SignalPipe signalPipe({SIGINT, SIGTERM});
    QObject::connect(&signalPipe, &SignalPipe::received, [&](int signal) {
        const int status = signal == SIGINT ? exitInterrupted : exitTerminated;
        if (interruptedBy != 0)
            leaveNow(); // asked twice
        interruptedBy = status;
        runner.cancelAll();
        // A job stuck inside a library (a read that never returns) cannot
        // see the cancel: it is not waited for past a short grace.
        QTimer::singleShot(signalGrace, QCoreApplication::instance(), leaveNow);
    });
    QObject::connect(&runner, &ConversionRunner::idle, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);

    signalPipe.deliverPending();
    if (interruptedBy != 0)
        return interruptedBy;
    runner.convert(sources, *format, std::nullopt, {});
    QCoreApplication::exec();
    if (interruptedBy != 0)
        return interruptedBy;
    return failed ? exitFailed : exitSaved;
}

int list(const QString &command, const QStringList &arguments)
{
    QStringList files;
    bool optionsEnded = false;
    for (const QString &argument : arguments) {
        if (!optionsEnded && argument == u"--")
            optionsEnded = true;
        else if (!optionsEnded && argument.startsWith(u'-') && argument != u"-")
            return usageError(tr("unknown option “%1”.", argument));
        else
            files.append(QFileInfo(argument).absoluteFilePath());
    }
    if (files.isEmpty())
        return usageError(tr("%1 needs at least one file.", command));

    OffscreenApplication app;
    if (command == u"formats") {
        for (OutputFormat format : WheelOrdering::convertWheelFormats(files))
            writeLine(stdout, Formats::rawValue(format).toUtf8());
    } else {
        for (FileTool tool : WheelOrdering::toolsWheelTools(files))
            writeLine(stdout, FileTools::caseName(tool).toUtf8());
    }
    return exitSaved;
}

} // namespace

QString usage()
{
    return QStringLiteral(
               "Usage:\n"
               "  toviconvert                        start the tray application (needs an X11 session)\n"
               "  toviconvert --wheel FILE…          open the wheel of the running application for the files\n"
               "  toviconvert convert --to FORMAT FILE…\n"
               "                                     convert the files next to themselves; prints each saved path\n"
               "  toviconvert formats FILE…          the formats the Convert wheel offers for the files\n"
               "  toviconvert tools FILE…            the tools the Tools wheel offers for the files\n"
               "  toviconvert --help                 this text\n"
               "\n"
               "FORMAT is one of: ")
           + formatList()
           + QStringLiteral(
               ".\n"
               "Saved paths are printed one a line; a path holding a line break or another control\n"
               "character is printed in double quotes with C escapes (\\n, \\t, \\\", \\\\).\n"
               "Exit status: 0 all saved, 1 a file failed, 2 usage error, 130 interrupted, 143 terminated.");
}

std::optional<int> run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    const QString &command = arguments.first();
    const QStringList rest = arguments.mid(1);
    if (command == u"--help" || command == u"-h" || command == u"help") {
        writeLine(stdout, usage().toUtf8());
        return exitSaved;
    }
    if (command == u"convert")
        return convert(rest);
    if (command == u"formats" || command == u"tools")
        return list(command, rest);
    return usageError(tr("unknown command “%1”.", command));
}

} // namespace tovi::HeadlessCommands
