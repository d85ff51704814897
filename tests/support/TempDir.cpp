/*
 * Makes a uniquely named folder under the system's temporary path and resolves names inside it,
 * with write() placing its files through file().
 */
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tovi::test {

TempDir::TempDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/tovi-test-XXXXXX"))
{}

QString TempDir::file(const QString &name) const
{
    return m_dir.filePath(name);
}

QString TempDir::write(const QString &name, const QByteArray &bytes) const
{
    const QString path = file(name);
    // Opening "a/b.txt" for writing would fail without folder "a".
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An empty path tells the caller the open failed.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(bytes);
    return path;
}

QStringList TempDir::entries() const
{
    return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace tovi::test
