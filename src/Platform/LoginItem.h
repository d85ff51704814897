#pragma once

// Opening at login: an XDG autostart entry of this application in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart).

#include "Foundation/Work.h"

#include <QString>

namespace tovi {

// Why the login entry could not be written or removed.
class LoginItemError : public Error
{
public:
    explicit LoginItemError(QString text)
        : m_text(std::move(text))
    {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

class LoginItem
{
public:
    enum class Status { notRegistered, enabled };

    // The entry "<desktopFileName>.desktop" in `autostartFolder` (the XDG one
    // when empty), starting `program` (the running executable when empty).
    explicit LoginItem(QString desktopFileName = QStringLiteral("com.orvane.tovi.convert"),
                       QString autostartFolder = {}, QString program = {});

    const QString &entryPath() const { return m_path; }
    // Enabled when our entry exists and is not hidden or switched off.
    Status status() const;

    // Writes the entry (atomically). Throws LoginItemError when it cannot be written
    // or the program's path cannot be written into an entry.
    void registerItem() const;
    // Removes the entry. Throws LoginItemError when it exists and cannot be removed.
    void unregisterItem() const;

    // The Exec= value that starts `program` with no arguments: quoted and
    // escaped as desktop entries require. Throws LoginItemError for a path holding a
    // line break or other control character.
    static QString execValue(const QString &program);

private:
    QString m_path;
    QString m_program;
    QString m_name;
};

} // namespace tovi
