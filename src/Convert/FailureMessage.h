#pragma once

#include <QString>

#include <exception>

namespace tovi {

// Turns tool output and platform failures into texts a user can act on.
namespace FailureMessage {

// Tool output cleaned for display: temporary paths become "a temporary
// file", a leading "tool:" and every "Error!" go; "the tool reported an
// error." when nothing is left.
QString sanitized(const QString &text);

// "You don’t have permission to save in “<folder name>”."
QString permissionMessage(const QString &folder);

} // namespace FailureMessage
} // namespace tovi
