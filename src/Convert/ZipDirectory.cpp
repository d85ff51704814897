/*
 * Finds a ZIP file's central directory and reads the entry names from it. The file overloads go
 * through directoryOf, which reads the tail, has centralDirectory locate the directory there and
 * loads it; the byte array overloads then walk its records. entryNames gives decoded names in
 * directory order, storedNames raw bytes in the order of the entries' data. Both stop at the first
 * record that does not fit and keep the names found so far.
 */
#include "Convert/ZipDirectory.h"

#include "Foundation/HeaderFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace tovi::ZipDirectory {

namespace {

// Goes through quint8 because a signed char of 0x80 or more would extend its sign into the high
// byte. Callers check the bounds.
quint16 uint16(const QByteArray &bytes, qsizetype index)
{
    return quint16(quint8(bytes.at(index)) | (quint8(bytes.at(index + 1)) << 8));
}

// Sizes of the fixed parts; an archive comment may follow the end record, and name, extra fields
// and comment follow each file header.
constexpr qsizetype endRecordLength = 22;
constexpr qsizetype fileHeaderLength = 46;

} // namespace

quint32 uint32(const QByteArray &bytes, qsizetype index)
{
    return quint32(uint16(bytes, index)) | (quint32(uint16(bytes, index + 2)) << 16);
}

std::optional<Location> centralDirectory(const QByteArray &tail, quint64 fileSize)
{
    const qsizetype n = tail.size();
    if (n < endRecordLength)
        return std::nullopt;
    const char *bytes = tail.constData();
    // Searches backwards, as a comment of unknown length may follow the record. Without one it is
    // found at once: in a tail of 100 bytes, at 78. The first match decides, even when its values
    // are refused.
    for (qsizetype p = n - endRecordLength; p >= 0; --p) {
        if (std::memcmp(bytes + p, "PK\x05\x06", 4) != 0)
            continue;
        const quint16 count = uint16(tail, p + 10);
        const quint32 size = uint32(tail, p + 12);
        const quint32 offset = uint32(tail, p + 16);
        if (count == 0xFFFF || size == 0xFFFFFFFFu || offset == 0xFFFFFFFFu)
            return std::nullopt;
        // Added in 64 bits, since two 32-bit values could wrap round and seem to fit.
        if (fileSize < quint64(offset) + quint64(size))
            return std::nullopt;
        return Location{offset, size, count};
    }
    return std::nullopt;
}

QStringList entryNames(const QByteArray &directory, int count)
{
    QStringList names;
    const qsizetype length = directory.size();
    qsizetype p = 0;
    while (names.size() < count) {
        // The lengths are signed, so a directory shorter than one header gives a negative limit
        // and ends the loop. It also catches a previous record whose extra or comment length led
        // past the end.
        if (p > length - fileHeaderLength)
            break;
        if (std::memcmp(directory.constData() + p, "PK\x01\x02", 4) != 0)
            break;
        const qsizetype nameLength = uint16(directory, p + 28);
        const qsizetype extraLength = uint16(directory, p + 30);
        const qsizetype commentLength = uint16(directory, p + 32);
        if (p + fileHeaderLength + nameLength > length)
            break;
        names.append(QString::fromUtf8(directory.constData() + p + fileHeaderLength, nameLength));
        p += fileHeaderLength + nameLength + extraLength + commentLength;
    }
    return names;
}

QList<QByteArray> storedNames(const QByteArray &directory, int count)
{
    struct Record
    {
        quint32 offset;
        QByteArray name;
    };
    std::vector<Record> records;
    const qsizetype length = directory.size();
    qsizetype p = 0;
    while (qsizetype(records.size()) < count) {
        if (p > length - fileHeaderLength)
            break;
        if (std::memcmp(directory.constData() + p, "PK\x01\x02", 4) != 0)
            break;
        const qsizetype nameLength = uint16(directory, p + 28);
        const qsizetype extraLength = uint16(directory, p + 30);
        const qsizetype commentLength = uint16(directory, p + 32);
        const qsizetype nameStart = p + fileHeaderLength;
        if (nameStart + nameLength > length)
            break;
        QByteArray name = directory.mid(nameStart, nameLength);
        // Extra fields: id, size, data. 0x7075 is version 1, the CRC-32 of the
        // name field, then the name in UTF-8.
        qsizetype extra = nameStart + nameLength;
        // Clamped to the buffer, since the record's own extra length may claim more than there is.
        const qsizetype extraEnd = std::min(extra + extraLength, length);
        while (extra + 4 <= extraEnd) {
            const quint16 id = uint16(directory, extra);
            const qsizetype size = uint16(directory, extra + 2);
            const qsizetype data = extra + 4;
            if (data + size > extraEnd)
                break;
            // The data is a version byte, four CRC bytes and the name, so more than 5 bytes are
            // needed. If the name field was changed without updating this one, the CRC differs and
            // the name field is kept.
            if (id == 0x7075 && size > 5 && quint8(directory.at(data)) == 1
                && uint32(directory, data + 1)
                       == quint32(::crc32(0, reinterpret_cast<const Bytef *>(name.constData()), uInt(name.size())))) {
                name = directory.mid(data + 5, size - 5);
                break;
            }
            extra = data + size;
        }
        records.push_back({uint32(directory, p + 42), std::move(name)});
        p += fileHeaderLength + nameLength + extraLength + commentLength;
    }
    // Stable, so records that share an offset keep their directory order.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &a, const Record &b) { return a.offset < b.offset; });
    QList<QByteArray> names;
    names.reserve(qsizetype(records.size()));
    for (Record &record : records)
        names.append(std::move(record.name));
    return names;
}

namespace {

// Returns the directory's bytes and sets *count on success only. A short read is refused, so the
// walkers get the full size the end record states.
std::optional<QByteArray> directoryOf(const HeaderFile &file, int *count)
{
    const std::optional<quint64> size = file.size();
    if (!size || *size < quint64(endRecordLength))
        return std::nullopt;
    // A file smaller than the window is read whole, from offset 0.
    const quint64 window = std::min(*size, searchWindow);
    const std::optional<QByteArray> tail = file.read(*size - window, window);
    if (!tail)
        return std::nullopt;
    const std::optional<Location> location = centralDirectory(*tail, *size);
    // The cap is tested before reading, so a huge stated size costs no memory.
    if (!location || location->size > maxDirectorySize)
        return std::nullopt;
    std::optional<QByteArray> directory = file.read(location->offset, location->size);
    if (!directory || quint64(directory->size()) != location->size)
        return std::nullopt;
    *count = location->count;
    return directory;
}

} // namespace

std::optional<QList<QByteArray>> storedNames(const HeaderFile &file)
{
    int count = 0;
    const std::optional<QByteArray> directory = directoryOf(file, &count);
    if (!directory)
        return std::nullopt;
    return storedNames(*directory, count);
}

std::optional<QStringList> entryNames(const HeaderFile &file)
{
    int count = 0;
    const std::optional<QByteArray> directory = directoryOf(file, &count);
    if (!directory)
        return std::nullopt;
    return entryNames(*directory, count);
}

std::optional<QStringList> entryNames(const QString &path)
{
    return entryNames(HeaderFile(path));
}

} // namespace tovi::ZipDirectory
