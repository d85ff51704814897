/*
 * Reads files within bounds: one function collects raw bytes up to a limit, the other scans a
 * desktop entry line by line for a key.
 */
#include "Foundation/FileReading.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>

namespace tovi {

QByteArray readAtMost(QFileDevice &file, qint64 limit)
{
    limit = std::max<qint64>(limit, 0);
    const qint64 expected = std::clamp<qint64>(file.size() - file.pos(), 0, limit);
    // The extra byte reveals a file that is too long: with a limit of 10, a 25-byte file yields 11
    // bytes.
    QByteArray bytes = file.read(expected + 1);
    while (bytes.size() <= limit && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(std::min<qint64>(limit + 1 - bytes.size(), 1 << 20));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    return bytes;
}

std::optional<QString> desktopEntryValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    bool inEntry = false;
    for (int lines = 0; lines < 2000 && !in.atEnd(); ++lines) {
        const QString line = in.readLine(4096).trimmed();
        if (line.startsWith(u'[')) {
            // Each group header switches the flag, so a key of the same name in another group is
            // not matched.
            inEntry = line == u"[Desktop Entry]";
            continue;
        }
        if (inEntry && line.startsWith(key + u'='))
            return line.mid(key.size() + 1).trimmed();
    }
    return std::nullopt;
}

} // namespace tovi
