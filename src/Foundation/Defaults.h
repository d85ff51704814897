#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

namespace tovi {

// The user's stored settings: one flat JSON object per suite, kept in
// "<config>/toviconvert/defaults.json" (the standard suite) or
// "<config>/toviconvert/<suite>.json", where <config> is $XDG_CONFIG_HOME or
// ~/.config. Values keep their JSON types (Booleans, integers, numbers,
// strings, arrays). Every change rewrites the file atomically.
//
// Used on the thread that made it; the file is read once, at construction
// (and by reload()).
class Defaults : public QObject
{
    Q_OBJECT

public:
    // The suite's file in the XDG config folder. An empty suite is the standard one.
    explicit Defaults(const QString &suite = {}, QObject *parent = nullptr);
    // The suite's file in `folder` (tests).
    Defaults(const QString &suite, const QString &folder, QObject *parent = nullptr);

    // The standard suite of this process, made on first use.
    static Defaults &standard();
    // "<config>/toviconvert", honouring XDG_CONFIG_HOME.
    static QString configFolder();

    const QString &filePath() const { return m_path; }

    bool contains(const QString &key) const;
    // Undefined when missing.
    QJsonValue value(const QString &key) const;
    // Stores the value and writes the file; a value equal to the stored one
    // still writes the file but emits nothing. An undefined value removes the key.
    void setValue(const QString &key, const QJsonValue &value);
    void remove(const QString &key);

    // Typed readers; each says what it makes of a value of another type.
    // An integer: whole numbers as they are, other numbers truncated toward
    // zero (saturating), true/false as 1/0, a string holding an integer
    // parsed; anything else, or a missing key, 0.
    qint64 integer(const QString &key) const;
    // A string; nothing when missing or of another type.
    std::optional<QString> string(const QString &key) const;
    // A Boolean; nothing when missing or of another type.
    std::optional<bool> boolean(const QString &key) const;
    // A Boolean: true/false, a number other than 0, or the strings "true",
    // "yes" or "1" (any case); false otherwise and when missing.
    bool isOn(const QString &key) const;
    // An array of strings; nothing when missing, not an array, or holding anything else.
    std::optional<QStringList> stringList(const QString &key) const;

    void setInteger(const QString &key, qint64 value) { setValue(key, QJsonValue(value)); }
    void setString(const QString &key, const QString &value) { setValue(key, QJsonValue(value)); }
    void setBoolean(const QString &key, bool value) { setValue(key, QJsonValue(value)); }
    void setStringList(const QString &key, const QStringList &value)
    {
        setValue(key, QJsonArray::fromStringList(value));
    }

    // Reads the file again, emitting changed() for every key whose value differs.
    void reload();
    // Whether the last write reached the disk.
    bool lastWriteSucceeded() const { return m_lastWriteOk; }

Q_SIGNALS:
    // One signal per changed key.
    void changed(const QString &key);

private:
    static QJsonObject read(const QString &path);
    void write();

    QString m_path;
    QJsonObject m_values;
    bool m_lastWriteOk = true;
};

} // namespace tovi
