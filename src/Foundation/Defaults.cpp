/*
 * Holds a suite's settings in memory and mirrors them to its JSON file. The constructor and
 * reload() fill m_values through read(), which gives an empty object on failure, and the typed
 * readers look only at memory. A change updates memory, writes the whole object and then emits
 * changed(), so listeners already see the new value. A failed write keeps the value in memory and
 * shows only in lastWriteSucceeded(). Edits made to the file elsewhere go unseen until reload(),
 * and a write before that replaces them.
 */
#include "Foundation/Defaults.h"

#include "Foundation/FileReading.h"
#include "Foundation/HeaderFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {

namespace {

// A settings file larger than this is not ours; it reads as empty.
constexpr qint64 maxFileBytes = 8 << 20;

// Slashes become underscores, so the file stays directly inside the folder, and a leading dot is
// replaced so that it is not hidden: "../x" gives "_._x.json".
QString fileName(const QString &suite)
{
    if (suite.isEmpty())
        return QStringLiteral("defaults.json");
    QString name = suite;
    for (QChar &c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
                           || c == u'-' || c == u'_';
        if (!plain)
            c = u'_';
    }
    if (name.startsWith(u'.'))
        name[0] = u'_';
    return name + QStringLiteral(".json");
}

} // namespace

Defaults::Defaults(const QString &suite, QObject *parent)
    : Defaults(suite, configFolder(), parent)
{}

// m_path is declared before m_values and so is set first, which read(m_path) relies on.
Defaults::Defaults(const QString &suite, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_path(QDir(folder).filePath(fileName(suite)))
    , m_values(read(m_path))
{}

Defaults &Defaults::standard()
{
    // Lives for the whole run; never destroyed, so late readers stay safe.
    static Defaults *const instance = new Defaults();
    return *instance;
}

QString Defaults::configFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/toviconvert");
}

QJsonObject Defaults::read(const QString &path)
{
    // Only a regular file is read: a FIFO or a device in its place would block
    // every start, or never end.
    const int fd = openWithoutWaiting(QFile::encodeName(path));
    if (fd < 0)
        return {};
    struct stat st;
    // Checked on the open descriptor, not the path, so the file tested is the very file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    // Once this succeeds, the QFile closes the descriptor; the exits before that must close it
    // themselves.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const QByteArray bytes = readAtMost(file, maxFileBytes);
    if (bytes.size() > maxFileBytes)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Invalid JSON, or a top level that is not an object, also reads as empty.
    return document.isObject() ? document.object() : QJsonObject();
}

void Defaults::write()
{
    // Cleared first, so each early return below counts as a failed write.
    m_lastWriteOk = false;
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return;
    // The old file stays in place until commit(), so a failure on the way leaves it whole.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Limited to the owner before any setting is written into it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    m_lastWriteOk = file.commit();
}

bool Defaults::contains(const QString &key) const
{
    return m_values.contains(key);
}

QJsonValue Defaults::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.constEnd() ? QJsonValue(QJsonValue::Undefined) : it.value();
}

void Defaults::setValue(const QString &key, const QJsonValue &value)
{
    if (value.isUndefined()) {
        remove(key);
        return;
    }
    // Compared before the insert, after which the two would always be equal. A missing key reads
    // as undefined, so storing null under a new key counts as a change.
    const bool differs = value != this->value(key);
    m_values.insert(key, value);
    write();
    if (differs)
        Q_EMIT changed(key);
}

void Defaults::remove(const QString &key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    write();
    Q_EMIT changed(key);
}

qint64 Defaults::integer(const QString &key) const
{
    const QJsonValue v = value(key);
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        const qint64 whole = v.toInteger(0);
        const double d = v.toDouble();
        // toInteger(0) gives 0 for a true zero and also for a number with a fraction; only the
        // zero returns here. 2.7 goes on and is truncated to 2.
        if (whole != 0 || d == 0)
            return whole;
        if (!std::isfinite(d))
            return 0;
        // The limits lie just inside the qint64 range, so the cast below cannot overflow.
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(std::trunc(d));
    }
    case QJsonValue::String: {
        bool ok = false;
        // The whole string must be an integer: " 12 " gives 12, but "2.7" gives 0.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    default:
        return 0;
    }
}

std::optional<QString> Defaults::string(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> Defaults::boolean(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

bool Defaults::isOn(const QString &key) const
{
    const QJsonValue v = value(key);
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toDouble() != 0;
    case QJsonValue::String: {
        const QString s = v.toString().trimmed().toLower();
        // Stricter than for numbers: the number 2 is on, the string "2" is off.
        return s == u"true" || s == u"yes" || s == u"1";
    }
    default:
        return false;
    }
}

std::optional<QStringList> Defaults::stringList(const QString &key) const
{
    const QJsonValue v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : v.toArray()) {
        // One item of another type rejects the whole list, so callers never get a partial one.
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

void Defaults::reload()
{
    const QJsonObject fresh = read(m_path);
    // The old keys plus the new ones, so that both removed and added settings are announced.
    QStringList keys = m_values.keys();
    for (const QString &key : fresh.keys()) {
        if (!m_values.contains(key))
            keys.append(key);
    }
    const QJsonObject old = m_values;
    // Replaced before the first signal, so listeners read fresh values. The loop compares local
    // copies, so a listener that stores a setting does not disturb it.
    m_values = fresh;
    for (const QString &key : keys) {
        // A key missing on one side reads as undefined there. If the file could not be read, each
        // stored key is therefore announced as changed.
        if (old.value(key) != fresh.value(key))
            Q_EMIT changed(key);
    }
}

} // namespace tovi
