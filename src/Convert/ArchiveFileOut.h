#pragma once

#include "Foundation/SaveError.h"

#include <QByteArrayView>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tovi {

// An archive file written from its start: every write goes out whole, and
// written data starts going to disk every few MiB so that the flush before
// publishing finds little left.
class ArchiveFileOut
{
public:
    ArchiveFileOut(int fd, const QString &name)
        : m_fd(fd)
        , m_name(name)
    {}

    void write(QByteArrayView bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw SaveError::fromErrno(n < 0 ? errno : EIO, m_name);
            done += n;
        }
        m_unsynced += bytes.size();
        if (m_unsynced >= writeBackBytes) {
            ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            m_unsynced = 0;
        }
    }

private:
    static constexpr qint64 writeBackBytes = 8 << 20;
    int m_fd;
    QString m_name;
    qint64 m_unsynced = 0;
};

} // namespace tovi
