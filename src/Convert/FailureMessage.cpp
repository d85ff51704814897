/*
 * Cleans tool output with a fixed series of replacements and words the message for a folder that
 * can't be written.
 */
#include "Convert/FailureMessage.h"

#include "Convert/Localized.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace tovi::FailureMessage {

QString sanitized(const QString &text)
{
    static const QRegularExpression temporaryPath(
        QStringLiteral(R"('?(/private)?/(var/folders|tmp|private/var/folders)/[^\s']*'?)"));
    static const QRegularExpression leadingTool(QStringLiteral(R"(^[A-Za-z0-9_-]+:\s*)"));
    QString result = text;
    result.replace(temporaryPath, tr("a temporary file"));
    // Anchored at the start, so just one prefix goes: "tool: Error! bad input" ends as "bad
    // input".
    result.remove(leadingTool);
    result.remove(QStringLiteral("Error!"));
    result = result.trimmed();
    return result.isEmpty() ? tr("the tool reported an error.") : result;
}

QString permissionMessage(const QString &folder)
{
    QString name = QFileInfo(folder).fileName();
    // The root folder or a path ending in a slash has no last component, so the whole path is
    // shown.
    if (name.isEmpty())
        name = folder;
    return tr("You don’t have permission to save in “%1”.", name);
}

} // namespace tovi::FailureMessage
