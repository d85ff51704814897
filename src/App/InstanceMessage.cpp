/*
 * Turns a message into bytes, rebuilds it from bytes that arrive in pieces, and checks the
 * received paths against the file system. encode and the decoder's parse enforce the same limits,
 * so what one produces the other accepts. feed collects bytes and parses the buffer from its start
 * each time until the status leaves needMore. InstancePaths::check is a separate later step: it
 * sorts the paths into usable ones and sentences about the others.
 */
#include "App/InstanceMessage.h"

#include "Foundation/Localized.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace tovi {

namespace {

constexpr char magic[4] = {'T', 'O', 'V', 'I'};
constexpr std::uint8_t version = 1;

void appendU32(QByteArray &out, std::uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

std::uint32_t readU32(const char *p)
{
    return qFromBigEndian<std::uint32_t>(p);
}

bool validPath(const QByteArray &path)
{
    return !path.isEmpty() && path.size() <= qsizetype(InstanceMessage::maxPathBytes) && path.startsWith('/')
           && !path.contains('\0');
}

} // namespace

// One path "/a" gives a payload of 4 + 4 + 2 = 10 bytes (count, length, path), so with the 10-byte
// header the message is 20 bytes.
std::optional<QByteArray> InstanceMessage::encode() const
{
    QByteArray payload;
    if (command == Command::wheel) {
        if (paths.isEmpty() || paths.size() > qsizetype(maxPaths))
            return std::nullopt;
        appendU32(payload, std::uint32_t(paths.size()));
        for (const QByteArray &path : paths) {
            if (!validPath(path))
                return std::nullopt;
            appendU32(payload, std::uint32_t(path.size()));
            payload += path;
            // Tested after each path, so the buffer passes the limit by at most one path before
            // encoding stops.
            if (payload.size() > qsizetype(maxPayload))
                return std::nullopt;
        }
    } else if (!paths.isEmpty()) {
        // reopen carries no payload, and the decoder rejects one that does.
        return std::nullopt;
    }
    QByteArray out(magic, 4);
    out.append(char(version));
    out.append(char(command));
    appendU32(out, std::uint32_t(payload.size()));
    return out + payload;
}

InstanceMessageDecoder::Status InstanceMessageDecoder::feed(const QByteArray &bytes)
{
    // Once finished, an empty feed keeps the status, while further bytes make it malformed, even
    // after done.
    if (m_status != Status::needMore)
        return m_status = bytes.isEmpty() ? m_status : Status::malformed;
    // Checked before appending, so the buffer stays within one header plus the largest payload,
    // 4194314 bytes.
    if (m_buffer.size() + bytes.size() > qsizetype(InstanceMessage::headerSize + InstanceMessage::maxPayload))
        return m_status = Status::malformed;
    m_buffer += bytes;
    return m_status = parse();
}

InstanceMessageDecoder::Status InstanceMessageDecoder::parse()
{
    // The header is judged as soon as its bytes are there, so garbage and
    // oversized lengths are refused without waiting for more.
    const qsizetype have = m_buffer.size();
    for (qsizetype i = 0; i < std::min<qsizetype>(have, 4); ++i) {
        if (m_buffer[i] != magic[i])
            return Status::malformed;
    }
    if (have >= 5 && std::uint8_t(m_buffer[4]) != version)
        return Status::malformed;
    if (have >= 6 && m_buffer[5] != char(InstanceMessage::Command::reopen)
        && m_buffer[5] != char(InstanceMessage::Command::wheel))
        return Status::malformed;
    if (have < InstanceMessage::headerSize)
        return Status::needMore;
    const auto command = InstanceMessage::Command(std::uint8_t(m_buffer[5]));
    // The length follows four magic bytes, the version and the command, hence offset 6.
    const std::uint32_t length = readU32(m_buffer.constData() + 6);
    if (length > InstanceMessage::maxPayload || (command == InstanceMessage::Command::reopen && length != 0))
        return Status::malformed;
    if (have < InstanceMessage::headerSize + qsizetype(length))
        return Status::needMore;
    if (have > InstanceMessage::headerSize + qsizetype(length))
        return Status::malformed;

    InstanceMessage message{command, {}};
    if (command == InstanceMessage::Command::wheel) {
        const char *p = m_buffer.constData() + InstanceMessage::headerSize;
        const char *end = p + length;
        if (end - p < 4)
            return Status::malformed;
        const std::uint32_t count = readU32(p);
        p += 4;
        if (count == 0 || count > InstanceMessage::maxPaths)
            return Status::malformed;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (end - p < 4)
                return Status::malformed;
            const std::uint32_t size = readU32(p);
            p += 4;
            // Comparing with the bytes left before moving p keeps the reads inside the payload,
            // whatever length the sender claims.
            if (size == 0 || size > InstanceMessage::maxPathBytes || std::uint32_t(end - p) < size)
                return Status::malformed;
            QByteArray path(p, qsizetype(size));
            p += size;
            if (!validPath(path))
                return Status::malformed;
            message.paths.append(std::move(path));
        }
        // The count and lengths must use up the payload exactly; leftover bytes mean they disagree
        // with the header.
        if (p != end)
            return Status::malformed;
    }
    // Stored only when the whole message has passed, so message() doesn't expose a half-read path
    // list.
    m_message = std::move(message);
    m_buffer.clear();
    return Status::done;
}

InstancePaths InstancePaths::check(const QList<QByteArray> &paths)
{
    InstancePaths result;
    for (const QByteArray &bytes : paths) {
        const QString path = QFile::decodeName(bytes);
        // A path ending in a slash, such as "/home/", has an empty file name, so the sentence
        // shows the whole path instead.
        const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
        if (!validPath(bytes)) {
            result.problems.append(tr("“%1” isn’t a full path.", name));
            continue;
        }
        // Bytes that don't decode cleanly come back different when encoded again, and the QString
        // would then name another file.
        if (QFile::encodeName(path) != bytes) {
            result.problems.append(tr("“%1” has a name that isn’t valid text, which this program can’t open.", name));
            continue;
        }
        struct stat info
        {
        };
        // stat follows links, so a link is judged by its target and a broken one counts as
        // missing.
        if (::stat(bytes.constData(), &info) != 0) {
            result.problems.append(tr("“%1” doesn’t exist.", name));
            continue;
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            result.problems.append(tr("“%1” isn’t a file or a folder.", name));
            continue;
        }
        // A folder needs read permission to list its entries and execute permission to reach them;
        // a file needs only read.
        if (::access(bytes.constData(), S_ISDIR(info.st_mode) ? R_OK | X_OK : R_OK) != 0) {
            result.problems.append(tr("“%1” couldn’t be read.", name));
            continue;
        }
        // A path sent twice is kept once, at its first position.
        if (!result.paths.contains(path))
            result.paths.append(path);
    }
    return result;
}

} // namespace tovi
