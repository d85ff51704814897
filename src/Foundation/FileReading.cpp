#include "Foundation/FileReading.h"

#include <algorithm>

namespace tovi {

QByteArray readAtMost(QFileDevice &file, qint64 limit)
{
    limit = std::max<qint64>(limit, 0);
    const qint64 expected = std::clamp<qint64>(file.size() - file.pos(), 0, limit);
    QByteArray bytes = file.read(expected + 1);
    while (bytes.size() <= limit && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(std::min<qint64>(limit + 1 - bytes.size(), 1 << 20));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    return bytes;
}

} // namespace tovi
