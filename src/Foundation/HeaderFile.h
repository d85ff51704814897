#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovi {

// open(2) of a file to read, non-blocking, that refuses a FIFO or a socket
// before opening it (errno ENXIO), so no writer waiting on a FIFO is let in
// even for a moment. O_CLOEXEC and O_NOCTTY are always added; with O_NOFOLLOW
// in flags the name itself is looked at. Retries on EINTR.
int openWithoutWaiting(const QByteArray &path, int flags = 0);

// A file opened read-only for the probes that look at a few bytes of it
// (sniffing, transport-stream sync bytes, ISO boxes, the ZIP directory).
// Opened non-blocking and read only with pread, so a FIFO, a terminal or a
// folder fails to read instead of blocking or streaming; every read is bounded.
// Closed by the destructor; a failing close is ignored.
class HeaderFile
{
public:
    explicit HeaderFile(const QString &path);
    // Adopts an open descriptor (closed by the destructor); for in-memory files.
    static HeaderFile adopt(int fd);
    ~HeaderFile();
    HeaderFile(HeaderFile &&other) noexcept;
    HeaderFile(const HeaderFile &) = delete;
    HeaderFile &operator=(const HeaderFile &) = delete;
    HeaderFile &operator=(HeaderFile &&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Size of the file; nullopt when it cannot be learnt.
    std::optional<quint64> size() const;
    // Up to `count` bytes from `offset` (fewer at the end of the file, empty
    // beyond it); nullopt when the read fails.
    std::optional<QByteArray> read(quint64 offset, quint64 count) const;

private:
    HeaderFile() = default;
    int m_fd = -1;
};

} // namespace tovi
