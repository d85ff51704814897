#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tovi {

class InstanceMessageDecoder;

// What one `toviconvert` process asks the running one, over the instance socket.
//
// A message is a header — the four bytes "TOVI", a version byte (1), a command
// byte and the payload's length (4 bytes, big-endian) — then the payload. The
// wheel command's payload is a path count (4 bytes) and each path as its length
// (4 bytes) and its bytes, exactly as the file system names it; the reopen
// command has none. Paths are absolute, at most 4096 bytes, without NUL bytes.
struct InstanceMessage
{
    enum class Command : std::uint8_t { reopen = 1, wheel = 2 };
    Command command = Command::reopen;
    QList<QByteArray> paths;

    static constexpr std::uint32_t maxPayload = 4 * 1024 * 1024;
    static constexpr std::uint32_t maxPaths = 10000;
    static constexpr std::uint32_t maxPathBytes = 4096;
    static constexpr int headerSize = 10;

    // The reply of the running instance: one byte.
    static constexpr char accepted = 'A';
    static constexpr char refused = 'R';

    static InstanceMessage reopen() { return {Command::reopen, {}}; }
    static InstanceMessage wheel(const QList<QByteArray> &paths) { return {Command::wheel, paths}; }

    // Nothing when a path breaks the rules above or the message would be too large.
    std::optional<QByteArray> encode() const;

    bool operator==(const InstanceMessage &) const = default;

    using Decoder = InstanceMessageDecoder;
};

// Reads one message from bytes as they arrive.
class InstanceMessageDecoder
{
public:
    enum class Status { needMore, done, malformed };
    // Takes more bytes; `done` once the message is whole (bytes after it make
    // the message malformed), `malformed` as soon as the bytes break the format.
    Status feed(const QByteArray &bytes);
    Status status() const { return m_status; }
    const InstanceMessage &message() const { return m_message; }

private:
    Status parse();

    QByteArray m_buffer;
    Status m_status = Status::needMore;
    InstanceMessage m_message;
};

// A path a file-manager action sent, checked before the wheel opens for it.
struct InstancePaths
{
    QStringList paths;    // existing files and folders
    QStringList problems; // a sentence for each path refused

    // Keeps the files and folders that exist and can be read, refusing missing and
    // unreadable paths, devices, sockets and pipes, and names this program cannot
    // hold without changing them.
    static InstancePaths check(const QList<QByteArray> &paths);
};

} // namespace tovi
