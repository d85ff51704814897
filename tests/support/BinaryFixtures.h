#pragma once

// Small binary files built byte by byte: ISO base media boxes (MP4/MOV) and
// ZIP archives with a central directory. Header-only so that tests, fuzz seed
// generators and benchmarks can share it.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace tovi::test {

inline QByteArray bigEndian(std::uint64_t value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

inline QByteArray littleEndian(std::uint64_t value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A box with a 32-bit size.
inline QByteArray box(const char *type, const QByteArray &payload)
{
    return bigEndian(8 + std::uint64_t(payload.size()), 4) + QByteArray(type, 4) + payload;
}

// A box with the 64-bit size form (size field 1).
inline QByteArray largeBox(const char *type, const QByteArray &payload)
{
    return bigEndian(1, 4) + QByteArray(type, 4) + bigEndian(16 + std::uint64_t(payload.size()), 8) + payload;
}

// The header of a box whose payload of `payloadSize` bytes follows separately.
inline QByteArray boxHeader(const char *type, std::uint64_t payloadSize)
{
    return bigEndian(8 + payloadSize, 4) + QByteArray(type, 4);
}

inline QByteArray fileType(const char *brand = "isom")
{
    return box("ftyp", QByteArray(brand, 4) + bigEndian(512, 4) + QByteArray(brand, 4));
}

// A handler box: version and flags, pre-defined, handler type, reserved, empty name.
inline QByteArray handler(const char *type)
{
    return box("hdlr",
               bigEndian(0, 4) + bigEndian(0, 4) + QByteArray(type, 4) + QByteArray(12, '\0') + QByteArray(1, '\0'));
}

// A track whose media has this handler.
inline QByteArray track(const char *handlerType)
{
    const QByteArray header = box("tkhd", QByteArray(84, '\0'));
    const QByteArray media = box("mdia", box("mdhd", QByteArray(24, '\0')) + handler(handlerType));
    return box("trak", header + media);
}

// The payload of a movie box with one track per handler type, plus an
// optional metadata handler in "udta/meta".
inline QByteArray moviePayload(const QList<const char *> &trackHandlers, bool withMetadata = false)
{
    QByteArray payload = box("mvhd", QByteArray(100, '\0'));
    for (const char *type : trackHandlers)
        payload += track(type);
    if (withMetadata)
        payload += box("udta", box("meta", bigEndian(0, 4) + handler("mdir")));
    return payload;
}

// ftyp, mdat, then moov: the layout of a file written without "fast start".
inline QByteArray movieFile(const QList<const char *> &trackHandlers, bool withMetadata = false,
                            const char *brand = "qt  ", int mediaBytes = 64)
{
    return fileType(brand) + box("mdat", QByteArray(mediaBytes, '\x55'))
           + box("moov", moviePayload(trackHandlers, withMetadata));
}

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
};

// A stored (uncompressed) ZIP archive; CRCs are left zero (listings never read them).
inline QByteArray zipArchive(const QList<ZipEntry> &entries, const QByteArray &comment = {})
{
    QByteArray body;
    QByteArray directory;
    for (const ZipEntry &entry : entries) {
        const std::uint64_t localOffset = std::uint64_t(body.size());
        body += QByteArray("PK\x03\x04", 4) + littleEndian(20, 2) + littleEndian(0, 2) + littleEndian(0, 2)
                + littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(std::uint64_t(entry.data.size()), 4)
                + littleEndian(std::uint64_t(entry.data.size()), 4) + littleEndian(std::uint64_t(entry.name.size()), 2)
                + littleEndian(0, 2) + entry.name + entry.data;
        directory +=
            QByteArray("PK\x01\x02", 4) + littleEndian(20, 2) + littleEndian(20, 2) + littleEndian(0, 2)
            + littleEndian(0, 2) + littleEndian(0, 4) + littleEndian(0, 4)
            + littleEndian(std::uint64_t(entry.data.size()), 4) + littleEndian(std::uint64_t(entry.data.size()), 4)
            + littleEndian(std::uint64_t(entry.name.size()), 2) + littleEndian(0, 2) + littleEndian(0, 2)
            + littleEndian(0, 2) + littleEndian(0, 2) + littleEndian(0, 4) + littleEndian(localOffset, 4) + entry.name;
    }
    const QByteArray end =
        QByteArray("PK\x05\x06", 4) + littleEndian(0, 2) + littleEndian(0, 2)
        + littleEndian(std::uint64_t(entries.size()), 2) + littleEndian(std::uint64_t(entries.size()), 2)
        + littleEndian(std::uint64_t(directory.size()), 4) + littleEndian(std::uint64_t(body.size()), 4)
        + littleEndian(std::uint64_t(comment.size()), 2) + comment;
    return body + directory + end;
}

// An MPEG transport stream of `packets` 188-byte packets (sync byte 0x47 each).
inline QByteArray transportStream(int packets)
{
    QByteArray out;
    for (int i = 0; i < packets; ++i)
        out += QByteArray(1, char(0x47)) + QByteArray(187, '\xFF');
    return out;
}

} // namespace tovi::test
