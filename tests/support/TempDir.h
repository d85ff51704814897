#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tovi::test {

// A private folder removed after the test.
class TempDir
{
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    // Absolute path of a name inside the folder.
    QString file(const QString &name) const;
    // Writes bytes (creating parent folders) and returns the absolute path.
    QString write(const QString &name, const QByteArray &bytes) const;
    // Names in the folder, sorted, hidden ones included.
    QStringList entries() const;

private:
    QTemporaryDir m_dir;
};

} // namespace tovi::test
