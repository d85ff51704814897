/*
 * Turns exceptions and raw tool output into short sentences for the user. An error enters through
 * describe() or rethrowDescribed(); describe() sorts it by type, then tries its text against known
 * causes with message(), then tests the source's folder, and last falls back on a general sentence
 * about the tool. Sentences made along the way are wrapped as ConversionError, which a second pass
 * through describe() leaves alone. The remaining functions clean, escape and shorten text for
 * display and keep no state between calls, apart from patterns built once.
 */
#include "Foundation/FailureMessage.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace tovi::FailureMessage {

namespace {

// The match is case-sensitive and finds a keyword anywhere in the text, so callers pass lowercased
// text and lowercase keywords.
bool containsAny(const QString &text, std::initializer_list<const char *> keywords)
{
    for (const char *keyword : keywords) {
        if (text.contains(QString::fromUtf8(keyword)))
            return true;
    }
    return false;
}

QString fileName(const QString &path)
{
    return shownName(QFileInfo(path).fileName());
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

std::exception_ptr failed(const QString &text)
{
    return std::make_exception_ptr(ConversionError::failed(text));
}

} // namespace

// Tests run from causes that fit any file to those of one kind, and the first match decides. The
// keywords are English, so output in another language finds no cause and gives nullopt.
std::optional<QString> message(const QString &toolOutput, const QString &source, FileKind kind)
{
    const QString output = toolOutput.toLower();
    if (containsAny(output, {"permission denied", "operation not permitted", "read-only file system",
                             "cannot open output file", "don’t have permission", "don't have permission"}))
        return permissionMessage(folderOf(source));
    if (output.contains(QLatin1String("no space left")))
        return tr("There isn’t enough free space to save the result.");
    if (kind == FileKind::archive) {
        // Encryption is tested before damage because one line can match both: "invalid password"
        // contains "password" and "invalid", and must be told as a password problem.
        if (containsAny(output, {"password", "encryption key", "passphrase", "encrypted"}))
            return tr("“%1” is password-protected; Tovi Convert can’t open encrypted archives.", fileName(source));
        if (containsAny(output, {"pkzip signature", "unrecognized archive format", "not in gzip format", "damaged",
                                 "truncated", "central directory", "unexpected end", "invalid", "error reading"}))
            return tr("“%1” is damaged or isn’t an archive Tovi Convert can open.", fileName(source));
    }
    // Archives whose output matched nothing above are tested here too.
    if (containsAny(output, {"invalid data found", "moov atom not found", "could not find codec", "end of file",
                             "unknown format"}))
        return tr("“%1” is damaged or in a format Tovi Convert can’t read.", fileName(source));
    return std::nullopt;
}

std::exception_ptr describe(const std::exception_ptr &error, const QString &source, bool cancelledByUser)
{
    if (!error)
        return error;
    QString output;
    const ProcessFailure *failure = nullptr;
    // The copy keeps the failure usable after its handler has ended; the reference bound in the
    // catch clause does not reach that far.
    std::optional<ProcessFailure> failureCopy;
    try {
        // Rethrowing is how the type behind an exception_ptr is found. Handlers are tried in
        // order, so the specific types must stay ahead of Error and std::exception, or a base
        // class would take them first.
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        if (cancelledByUser)
            return error;
        return failed(tr("“%1” couldn’t be converted: %2", fileName(source), tr("the conversion was interrupted.")));
    } catch (const ConversionError &) {
        return error;
    } catch (const PartlySaved &) {
        return error;
    } catch (const MissingToolError &) {
        return error;
    } catch (const ProcessFailure &f) {
        failureCopy = f;
        failure = &*failureCopy;
        output = f.message;
    } catch (const Error &e) {
        output = e.description();
    } catch (const std::exception &e) {
        output = QString::fromLocal8Bit(e.what());
    } catch (...) {
        return error;
    }

    // A cause named in the text wins over the folder test below, since it tells more about what
    // went wrong.
    if (const auto text = message(output, source, FileKinds::of(source)))
        return failed(*text);
    // This applies to whatever error got this far, not just to a tool's failure: an unwritable
    // folder replaces it with the permission sentence.
    const QString folder = folderOf(source);
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return failed(permissionMessage(folder));
    // The tool's own lines never reach the user: only what they were found to mean.
    if (failure)
        return failed(tr("“%1” couldn’t be converted: %2", fileName(source),
                         failure->notStarted ? failure->message
                         : failure->crashed  ? tr("%1 crashed.", failure->tool)
                                             : tr("%1 reported an error.", failure->tool)));
    return error;
}

void rethrowDescribed(const Error &error, const QString &source, bool cancelledByUser)
{
    // Inside a handler the exception in flight is used with its full type, and `error` is not
    // read.
    std::exception_ptr current = std::current_exception();
    if (!current) {
        // Outside a handler: rebuild the error from its known types.
        if (const auto *e = dynamic_cast<const ProcessFailure *>(&error))
            current = std::make_exception_ptr(*e);
        else if (const auto *e = dynamic_cast<const MissingToolError *>(&error))
            current = std::make_exception_ptr(*e);
        else if (const auto *e = dynamic_cast<const ConversionError *>(&error))
            current = std::make_exception_ptr(*e);
        else if (dynamic_cast<const Cancelled *>(&error))
            current = std::make_exception_ptr(Cancelled());
        else
            current = std::make_exception_ptr(ConversionError::failed(error.description()));
    }
    std::rethrow_exception(describe(current, source, cancelledByUser));
}

QString sanitized(const QString &text)
{
    // A whole path under a temporary folder (absolute, or reached by "../"
    // steps), optionally quoted, up to white space or a quote; a colon after
    // it stays.
    static const QRegularExpression temporaryPath([] {
        // The system's own temporary folder joins the fixed roots unless it is already among them
        // as "/tmp". It is escaped so that a dot in it matches only a dot, and the outer group
        // makes the rest of the pattern apply to both alternatives.
        QString roots = QStringLiteral("(?:/private)?/(?:var/folders|tmp|private/var/folders)/");
        const QString temporary = QDir::tempPath();
        if (temporary != QLatin1String("/tmp") && temporary.startsWith(u'/'))
            roots = QStringLiteral("(?:") + roots + u'|' + QRegularExpression::escape(temporary + u'/') + u')';
        return QRegularExpression(QStringLiteral(R"((?<![^\s'])'?(?:\.\.?(?:/\.\.?)*)?)") + roots
                                  + QStringLiteral(R"([^\s']*?'?(?=:?(?:[\s']|$)))"));
    }());
    static const QRegularExpression leadingTool(QStringLiteral(R"(^[A-Za-z0-9_-]+:\s*)"));
    QString result = text;
    // Each matching path is replaced, but only one leading "tool:" goes, as its pattern is tied to
    // the start of the text. In English, "abc: /tmp/x/in.mp4: bad" becomes "abc: a temporary file:
    // bad" and then "a temporary file: bad".
    result.replace(temporaryPath, tr("a temporary file"));
    result.remove(leadingTool);
    result.remove(QStringLiteral("Error!"));
    result = result.trimmed();
    return result.isEmpty() ? tr("the tool reported an error.") : result;
}

QString permissionMessage(const QString &folder)
{
    // A path with nothing after its last slash, such as "/", has no file name and is shown whole.
    QString name = QFileInfo(folder).fileName();
    if (name.isEmpty())
        name = folder;
    return tr("You don’t have permission to save in “%1”.", name);
}

namespace {

// How a control character reads in a failure text.
QString escaped(char32_t c)
{
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        return c < 0x100 ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'))
                         : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
}

bool isControl(char32_t c)
{
    // Besides the ASCII controls this takes in 0x7f to 0x9f and the Unicode line and paragraph
    // separators, which would also break a line.
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

QString escapeControls(const QString &text)
{
    QString result;
    result.reserve(text.size());
    // Working one UTF-16 unit at a time is enough: no control tested for is a surrogate, so both
    // halves of a pair pass through unchanged.
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            result += escaped(c.unicode());
        else
            result += c;
    }
    return result;
}

// Cut to `limit` characters without splitting a surrogate pair: the middle
// goes when `middle`, else the end.
QString cut(const QString &text, qsizetype limit, bool middle)
{
    if (text.size() <= limit)
        return text;
    // Moves a cut off the second half of a surrogate pair, back or forward.
    const auto boundary = [&](qsizetype at, qsizetype step) {
        // A low surrogate at the cut means its first half lies just before it; one step either way
        // keeps the pair whole.
        return (at > 0 && at < text.size() && text.at(at).isLowSurrogate()) ? at + step : at;
    };
    const QString ellipsis = QStringLiteral("…");
    if (!middle)
        return text.left(boundary(limit - 1, -1)) + ellipsis;
    // The ellipsis takes one of the `limit` places. For 200 characters and a limit of 160, head is
    // 79 and tail is 200 - 80 = 120, giving 79 + 1 + 80 = 160. Head steps back and tail steps
    // forward, so adjusting for a pair never makes the result longer than the limit.
    const qsizetype head = boundary((limit - 1) / 2, -1);
    const qsizetype tail = boundary(text.size() - (limit - 1 - head), +1);
    return text.left(head) + ellipsis + text.mid(tail);
}

} // namespace

QString shownName(const QString &name)
{
    // Escaping comes before cutting so that the limit holds for the text as shown, where a line
    // break counts as two characters.
    return cut(escapeControls(name), maximumNameLength, true);
}

QString oneLine(const QString &text)
{
    return cut(escapeControls(text), maximumLength, false);
}

} // namespace tovi::FailureMessage
