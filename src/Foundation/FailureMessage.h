#pragma once

#include "Foundation/FileKind.h"
#include "Foundation/Work.h"

#include <QString>

#include <exception>
#include <optional>

namespace tovi {

// Turns tool output and platform failures into texts a user can act on.
namespace FailureMessage {

// The error as the failure toast should word it: Cancelled, ConversionError
// and MissingToolError unchanged; tool output naming a known cause, an
// unwritable source folder, or any ProcessFailure become ConversionError::failed;
// anything else unchanged. `cancelledByUser` false makes a Cancelled that the
// user did not ask for a failure of the job ("… the conversion was interrupted.").
std::exception_ptr describe(const std::exception_ptr &error, const QString &source, bool cancelledByUser = true);

// Throws what describe() gives for the exception in flight (call it in a
// catch block), or for `error` itself outside one.
[[noreturn]] void rethrowDescribed(const Error &error, const QString &source, bool cancelledByUser = true);

// The fixed sentence for tool output that names a known cause, if any.
std::optional<QString> message(const QString &toolOutput, const QString &source, FileKind kind);

// "You don’t have permission to save in “<folder name>”."
QString permissionMessage(const QString &folder);

// Tool output cleaned for display: temporary paths become "a temporary
// file", a leading "tool:" and every "Error!" go; "the tool reported an
// error." when nothing is left.
QString sanitized(const QString &text);

// Longest failure text shown, and longest name inside one, in characters.
inline constexpr qsizetype maximumLength = 1000;
inline constexpr qsizetype maximumNameLength = 160;

// A name as failure texts show it: line breaks and other control characters
// written as escapes ("\n", "\t", "\x01"), and a long name cut in the middle.
QString shownName(const QString &name);

// A failure text as one line: control characters escaped as shownName() does,
// and cut with "…" past maximumLength.
QString oneLine(const QString &text);

} // namespace FailureMessage
} // namespace tovi
