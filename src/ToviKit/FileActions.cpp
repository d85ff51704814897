/*
 * Adds up file sizes with stat for a list of paths, giving no value as soon as it meets a folder.
 */
#include "ToviKit/FileActions.h"

#include <QFile>

#include <sys/stat.h>

#include <limits>

namespace tovi {

std::optional<qint64> FileActions::totalFileSize(const QStringList &paths)
{
    qint64 total = 0;
    for (const QString &path : paths) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            return std::nullopt;
        // A pipe, socket or device counts as 0, because only a regular file has its size taken.
        const qint64 size = S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
        // Saturate rather than wrap.
        total = size > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max() : total + size;
    }
    return total;
}

} // namespace tovi
