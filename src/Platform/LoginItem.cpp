/*
 * Keeps a desktop entry in the autostart folder so the session starts the program at login. The
 * constructor settles the entry's path once, and the other methods work on that path. The state
 * lives only in the file: status() reads it afresh on each call, registerItem() replaces it whole
 * and unregisterItem() deletes it. Failures to write or remove are thrown as LoginItemError.
 */
#include "Platform/LoginItem.h"

#include "Foundation/FileReading.h"
#include "Foundation/Localized.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace tovi {

LoginItem::LoginItem(QString desktopFileName, QString autostartFolder, QString program)
    : m_program(std::move(program))
    , m_name(std::move(desktopFileName))
{
    if (autostartFolder.isEmpty()) {
        QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        if (config.isEmpty())
            config = QDir::homePath() + QStringLiteral("/.config");
        autostartFolder = config + QStringLiteral("/autostart");
    }
    // Built from m_name, because the desktopFileName parameter has already been moved from.
    m_path = QDir(autostartFolder).filePath(m_name + QStringLiteral(".desktop"));
}

LoginItem::Status LoginItem::status() const
{
    if (!QFileInfo(m_path).isFile())
        return Status::notRegistered;
    // isFalse and isTrue are not opposites: a missing key or another word satisfies neither, so an
    // entry with neither key counts as enabled.
    const auto isFalse = [](const std::optional<QString> &v) {
        return v && v->compare(u"false", Qt::CaseInsensitive) == 0;
    };
    const auto isTrue = [](const std::optional<QString> &v) {
        return v && v->compare(u"true", Qt::CaseInsensitive) == 0;
    };
    if (isTrue(desktopEntryValue(m_path, QStringLiteral("Hidden")))
        || isFalse(desktopEntryValue(m_path, QStringLiteral("X-GNOME-Autostart-enabled"))))
        return Status::notRegistered;
    return Status::enabled;
}

QString LoginItem::execValue(const QString &program)
{
    if (program.isEmpty())
        throw LoginItemError(tovi::tr("The program’s location is unknown."));
    for (const QChar c : program) {
        if (c.category() == QChar::Other_Control)
            throw LoginItemError(tovi::tr("The program’s location can’t be used to start it at login."));
    }
    // Quoted as one argument: inside quotes ", `, $ and \ take a backslash;
    // % is written %% (field codes). The value's own backslashes are then
    // doubled, as for every string of a desktop entry.
    QString quoted;
    // Escaping comes before the outer quotes are added, or those would be escaped too. A path
    // /opt/a$b becomes /opt/a\$b here and "/opt/a\\$b" in the returned value; a backslash in the
    // path ends up as four.
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    QString value = u'"' + quoted + u'"';
    value.replace(u'\\', QStringLiteral("\\\\"));
    return value;
}

void LoginItem::registerItem() const
{
    const QString program = m_program.isEmpty() ? QCoreApplication::applicationFilePath() : m_program;
    // Computed before the disk is touched, so a path that can't be written throws while the folder
    // and any earlier entry are unchanged.
    const QString exec = execValue(program);
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        throw LoginItemError(tovi::tr("The autostart folder couldn’t be created."));
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw LoginItemError(file.errorString());
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Tovi Convert\n";
    text += "Icon=" + m_name.toUtf8() + "\n";
    text += "Exec=" + exec.toUtf8() + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    file.write(text);
    // The earlier entry stays in place until this commit, which also reports a failed write().
    if (!file.commit())
        throw LoginItemError(file.errorString());
}

void LoginItem::unregisterItem() const
{
    // An entry that is already absent counts as removed.
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.remove())
        throw LoginItemError(file.errorString());
}

} // namespace tovi
