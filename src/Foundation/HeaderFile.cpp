/*
 * Opens a file for reading at explicit offsets and reports its size, giving nullopt on failure.
 * The constructor gets its descriptor from openWithoutWaiting(), and the object owns it until it
 * is moved from or destroyed. Reads use pread, so calls share no file position and their order
 * does not matter.
 */
#include "Foundation/HeaderFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {

int openWithoutWaiting(const QByteArray &path, int flags)
{
    struct stat st;
    const int looked = (flags & O_NOFOLLOW) ? ::lstat(path.constData(), &st) : ::stat(path.constData(), &st);
    // A failed look is not an error here: open() below then fails or succeeds by itself and sets
    // errno.
    if (looked == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        errno = ENXIO;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

HeaderFile::HeaderFile(const QString &path)
{
    if (!path.isEmpty())
        m_fd = openWithoutWaiting(QFile::encodeName(path));
}

HeaderFile HeaderFile::adopt(int fd)
{
    HeaderFile file;
    file.m_fd = fd;
    return file;
}

HeaderFile::HeaderFile(HeaderFile &&other) noexcept
    : m_fd(other.m_fd)
{
    // Leaves the source without a descriptor, so that only one destructor closes it.
    other.m_fd = -1;
}

HeaderFile::~HeaderFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<quint64> HeaderFile::size() const
{
    if (m_fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || st.st_size < 0)
        return std::nullopt;
    return quint64(st.st_size);
}

std::optional<QByteArray> HeaderFile::read(quint64 offset, quint64 count) const
{
    if (m_fd < 0)
        return std::nullopt;
    constexpr quint64 maxOffset = quint64(std::numeric_limits<off_t>::max());
    if (offset > maxOffset)
        return QByteArray();
    const quint64 left = maxOffset - offset;
    // Keeps offset + done within off_t and the count within what a QByteArray can be sized to.
    count = std::min<quint64>({count, left, quint64(std::numeric_limits<qsizetype>::max() / 2)});
    // Never allocate for more than the file holds: sizes come from the file's own bytes.
    if (count > 65536) {
        const std::optional<quint64> total = size();
        if (!total)
            return std::nullopt;
        // Asking for 100000 bytes at offset 50000 of an 80000-byte file allocates 30000. The test
        // for an offset past the end comes first, as the unsigned subtraction would wrap.
        count = offset >= *total ? 0 : std::min(count, *total - offset);
    }
    QByteArray bytes;
    bytes.resize(qsizetype(count));
    quint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(count - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        // pread may return less than asked before the end, so only 0 ends the loop; the unused
        // tail is cut off below.
        if (n == 0)
            break;
        done += quint64(n);
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

} // namespace tovi
