/*
 * Adds the directories of an EXIF block to an existing classic TIFF without moving its pixels.
 * amendment() reads the file's header and first directory through a callback, merges them with the
 * block's entries and returns the bytes to append together with the offset of the new first
 * directory; it writes nothing itself. attach() supplies the callback for a file descriptor,
 * appends those bytes and then redirects the header to them. The old first directory stays in the
 * file, no longer referred to by the header. Values are converted to the file's byte order while
 * the block is parsed, so later steps work in that order alone.
 */
#include "Image/TiffExif.h"

#include "Image/ImageMetadataEdit.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tovi::TiffExif {

namespace {

// Tags whose value is the offset of another directory. Such offsets count from the start of the
// structure that holds them, so they cannot be copied from the block into the file and have to be
// made anew.
constexpr quint16 exifPointer = 34665;
constexpr quint16 gpsPointer = 34853;
constexpr quint16 interopPointer = 40965;

// Tags of a camera's first directory that describe the picture rather than
// lay out its pixels.
constexpr quint16 descriptive[] = {270, 271, 272, 305, 306, 315, 316, 33432};

// Directories bigger than this are taken for damage.
constexpr quint32 maximumEntries = 1000;
// EXIF blocks bigger than this are left out.
constexpr qsizetype maximumBlock = 16 << 20;

// Bytes per element of a TIFF field type. Zero marks an unknown type, whose length cannot be
// worked out; directory() skips such entries.
int elementSize(quint16 type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        return 0;
    }
}

// The swapped unit of a type: rationals are two 4-byte numbers.
int unitSize(quint16 type)
{
    return type == 5 || type == 10 ? 4 : elementSize(type);
}

// Bytes together with the order their numbers are stored in.
struct Bytes
{
    QByteArray data;
    bool bigEndian = false;

    // Reads an unsigned number of up to 4 bytes. There is no range check here, so callers make
    // sure that at + size lies within the data. The bytes 2A 00 give 42 in little-endian order, as
    // do 00 2A in big-endian order.
    quint32 number(qsizetype at, int size) const
    {
        quint32 value = 0;
        for (int i = 0; i < size; ++i) {
            const quint32 byte = quint8(data[at + i]);
            value |= bigEndian ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
        }
        return value;
    }
};

void put(QByteArray &out, quint32 value, int size, bool bigEndian)
{
    for (int i = 0; i < size; ++i) {
        const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
        out.append(char((value >> shift) & 0xFF));
    }
}

// One directory entry; `value` in the output's byte order.
struct Entry
{
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    // Holds count elements at full length, even where the file would store only an offset. It is
    // empty when raw is set.
    QByteArray value;
    // The 12 bytes of an entry kept as the file has it.
    QByteArray raw;
};

// Reverses each unit separately, so a rational keeps its numerator before its denominator. Text
// and undefined bytes have a unit of 1 and pass through unchanged.
QByteArray reordered(const QByteArray &value, quint16 type, bool swap)
{
    const int unit = unitSize(type);
    if (!swap || unit <= 1)
        return value;
    QByteArray out = value;
    for (qsizetype at = 0; at + unit <= out.size(); at += unit)
        std::reverse(out.begin() + at, out.begin() + at + unit);
    return out;
}

// The entries of the block's directory at `offset`; none when it cannot be
// read.
std::optional<std::vector<Entry>> directory(const Bytes &block, quint32 offset, bool outputBigEndian)
{
    const qsizetype size = block.data.size();
    // The first 8 bytes are the header, so no directory can start there.
    if (offset < 8 || qsizetype(offset) + 2 > size)
        return std::nullopt;
    const quint32 count = block.number(offset, 2);
    // Each entry takes 12 bytes after the 2-byte count. Once this holds, the number() calls in the
    // loop stay inside the block.
    if (count > maximumEntries || qsizetype(offset) + 2 + 12 * qsizetype(count) > size)
        return std::nullopt;
    std::vector<Entry> entries;
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(offset) + 2 + 12 * qsizetype(i);
        Entry e;
        e.tag = quint16(block.number(at, 2));
        e.type = quint16(block.number(at + 2, 2));
        e.count = block.number(at + 4, 4);
        const int element = elementSize(e.type);
        // An unusable entry is skipped alone and the others are kept. Even at one byte per
        // element, a count above the block's size could not fit.
        if (element == 0 || e.count == 0 || e.count > quint32(size))
            continue;
        const qint64 length = qint64(e.count) * element;
        qsizetype from = at + 8;
        // Values of up to 4 bytes sit in the entry itself; longer ones are stored elsewhere, and
        // the field holds their offset. Two SHORTs stay inline, while one RATIONAL needs an
        // offset.
        if (length > 4) {
            from = block.number(at + 8, 4);
            if (from < 8 || from + length > size)
                continue;
        }
        e.value = reordered(block.data.mid(from, qsizetype(length)), e.type, block.bigEndian != outputBigEndian);
        entries.push_back(std::move(e));
    }
    return entries;
}

qsizetype even(qsizetype n)
{
    return n + (n & 1);
}

// Must agree byte for byte with what serialized() produces, because amendment() places the
// directories by this size before writing them. A raw entry and one with a 5-byte value take 2 +
// 24 + 4 + 6 = 36 bytes.
qsizetype directorySize(const std::vector<Entry> &entries)
{
    qsizetype size = 2 + 12 * qsizetype(entries.size()) + 4;
    for (const Entry &e : entries) {
        if (e.raw.isEmpty() && e.value.size() > 4)
            size += even(e.value.size());
    }
    return size;
}

// The directory at `at`, its long values after it.
QByteArray serialized(std::vector<Entry> entries, quint32 at, quint32 next, bool bigEndian)
{
    // TIFF requires the entries of a directory in ascending tag order. The vector is a copy, so
    // the caller's order does not change.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    QByteArray head;
    QByteArray values;
    quint32 valuesAt = at + 2 + 12 * quint32(entries.size()) + 4;
    put(head, quint32(entries.size()), 2, bigEndian);
    for (const Entry &e : entries) {
        // A raw entry goes back untouched. An offset in it still points at the file's own data,
        // which stays where it was.
        if (!e.raw.isEmpty()) {
            head.append(e.raw);
            continue;
        }
        put(head, e.tag, 2, bigEndian);
        put(head, e.type, 2, bigEndian);
        put(head, e.count, 4, bigEndian);
        if (e.value.size() <= 4) {
            // Short values are left-aligned in the 4-byte field in either byte order, with zeros
            // after them.
            head.append(e.value);
            head.append(QByteArray(4 - e.value.size(), '\0'));
        } else {
            put(head, valuesAt + quint32(values.size()), 4, bigEndian);
            values.append(e.value);
            // Padding to an even length keeps the next value on an even offset, as TIFF asks, and
            // matches even() in directorySize().
            if (values.size() & 1)
                values.append('\0');
        }
    }
    put(head, next, 4, bigEndian);
    head.append(values);
    return head;
}

// A single LONG holding an offset. Its size is the same for any offset, so it can be created with
// 0 and filled in once the layout is known.
Entry pointer(quint16 tag, quint32 offset, bool bigEndian)
{
    Entry e;
    e.tag = tag;
    e.type = 4;
    e.count = 1;
    put(e.value, offset, 4, bigEndian);
    return e;
}

template <typename Predicate> void removeIf(std::vector<Entry> &entries, Predicate predicate)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(), predicate), entries.end());
}

} // namespace

// Merges in three stages: parse the file and the block, choose the entries, then lay out the new
// directories behind the file's end. It returns nullopt when either structure is unusable, when
// there is nothing to add or when offsets would not fit into 32 bits.
std::optional<Amendment> amendment(const Reader &read, quint64 fileSize, const QByteArray &exif)
{
    if (exif.size() > maximumBlock)
        return std::nullopt;
    // The file: a classic TIFF's header and first directory.
    Bytes file{read(0, 8)};
    if (file.data.size() != 8 || fileSize > 0xFFFFFFFFull)
        return std::nullopt;
    if (file.data.startsWith("MM"))
        file.bigEndian = true;
    else if (!file.data.startsWith("II"))
        return std::nullopt;
    // 42 identifies classic TIFF with 32-bit offsets; BigTIFF has 43 here and is turned away.
    if (file.number(2, 2) != 42)
        return std::nullopt;
    const bool big = file.bigEndian;
    const quint32 first = file.number(4, 4);
    const Bytes countBytes{read(first, 2), big};
    if (countBytes.data.size() != 2)
        return std::nullopt;
    const quint32 fileEntries = countBytes.number(0, 2);
    if (fileEntries > maximumEntries)
        return std::nullopt;
    const Bytes directoryBytes{read(first + 2, int(12 * fileEntries + 4)), big};
    if (directoryBytes.data.size() != qsizetype(12 * fileEntries + 4))
        return std::nullopt;
    std::vector<Entry> top;
    for (quint32 i = 0; i < fileEntries; ++i) {
        Entry e;
        // The file's entries are kept as raw bytes, so even types unknown to elementSize() survive
        // unchanged. Only the tag is decoded, for comparing and sorting.
        e.raw = directoryBytes.data.mid(12 * qsizetype(i), 12);
        e.tag = quint16(directoryBytes.number(12 * qsizetype(i), 2));
        top.push_back(std::move(e));
    }
    // Offset of the file's following directory, carried over to the new first one so that further
    // pages stay reachable.
    const quint32 next = directoryBytes.number(12 * qsizetype(fileEntries), 4);

    // The block: a TIFF structure of its own.
    Bytes block{ImageMetadataEdit::exifWithoutHeader(exif)};
    if (block.data.size() < 8)
        return std::nullopt;
    if (block.data.startsWith("MM"))
        block.bigEndian = true;
    else if (!block.data.startsWith("II"))
        return std::nullopt;
    if (block.number(2, 2) != 42)
        return std::nullopt;
    const auto blockTop = directory(block, block.number(4, 4), big);
    if (!blockTop)
        return std::nullopt;
    // Follows a pointer entry to its directory in the block. The pointer's value was already
    // converted by directory(), so it is read in the file's order, not the block's. A missing or
    // unreadable directory simply yields no entries.
    auto subdirectory = [&](const std::vector<Entry> &in, quint16 tag) -> std::vector<Entry> {
        for (const Entry &e : in) {
            if (e.tag == tag && (e.type == 4 || e.type == 13) && e.count == 1) {
                const Bytes value{e.value, big};
                if (auto entries = directory(block, value.number(0, 4), big))
                    return *entries;
            }
        }
        return {};
    };
    std::vector<Entry> exifEntries = subdirectory(*blockTop, exifPointer);
    std::vector<Entry> interop = subdirectory(exifEntries, interopPointer);
    std::vector<Entry> gps = subdirectory(*blockTop, gpsPointer);
    // The old pointer holds an offset within the block, which means nothing in the file; a fresh
    // one is added below when there are interop entries.
    removeIf(exifEntries, [](const Entry &e) { return e.tag == interopPointer; });
    removeIf(interop, [](const Entry &e) { return e.tag == interopPointer || e.tag == exifPointer; });
    removeIf(gps, [](const Entry &e) { return e.tag == gpsPointer || e.tag == exifPointer; });

    // The file's own tags win; pointers it had are replaced.
    removeIf(top, [](const Entry &e) { return e.tag == exifPointer || e.tag == gpsPointer; });
    std::vector<Entry> added;
    for (const Entry &e : *blockTop) {
        const bool wanted = std::find(std::begin(descriptive), std::end(descriptive), e.tag) != std::end(descriptive);
        // Looking through added as well keeps only the first of several block entries with the
        // same tag, so the merge introduces no duplicates.
        const bool present = std::any_of(top.begin(), top.end(), [&](const Entry &t) { return t.tag == e.tag; })
                             || std::any_of(added.begin(), added.end(), [&](const Entry &t) { return t.tag == e.tag; });
        if (wanted && !present)
            added.push_back(e);
    }
    if (exifEntries.empty() && gps.empty() && added.empty())
        return std::nullopt;

    Amendment out;
    // Directories have to begin on an even offset: a file of 1001 bytes gets its first new
    // directory at 1002. The field serves as that start for now and is set to the real file size
    // at the end.
    out.appendAt = quint32(even(qsizetype(fileSize)));
    std::vector<Entry> newTop = top;
    newTop.insert(newTop.end(), added.begin(), added.end());
    // The pointers go in before anything is measured, since each adds 12 bytes to its directory.
    // Their offsets remain 0 until point() fills them in.
    if (!exifEntries.empty())
        newTop.push_back(pointer(exifPointer, 0, big));
    if (!gps.empty())
        newTop.push_back(pointer(gpsPointer, 0, big));
    if (!interop.empty())
        exifEntries.push_back(pointer(interopPointer, 0, big));

    // The directories follow each other as top, EXIF, interop and GPS, an absent one taking no
    // space. With the top directory at 1002 and three entries without long values, it takes 2 + 36
    // + 4 = 42 bytes and EXIF starts at 1044.
    const quint64 topAt = out.appendAt;
    const quint64 exifAt = topAt + quint64(directorySize(newTop));
    const quint64 interopAt = exifAt + (exifEntries.empty() ? 0 : quint64(directorySize(exifEntries)));
    const quint64 gpsAt = interopAt + (interop.empty() ? 0 : quint64(directorySize(interop)));
    const quint64 end = gpsAt + (gps.empty() ? 0 : quint64(directorySize(gps)));
    if (end > 0xFFFFFFFFull)
        return std::nullopt;
    // Replacing the 4-byte placeholder leaves the directory sizes as measured, so the offsets
    // computed above stay valid. Raw entries are passed over, as their bytes belong to the file.
    auto point = [&](std::vector<Entry> &entries, quint16 tag, quint64 at) {
        for (Entry &e : entries) {
            if (e.tag == tag && e.raw.isEmpty()) {
                e.value.clear();
                put(e.value, quint32(at), 4, big);
            }
        }
    };
    point(newTop, exifPointer, exifAt);
    point(newTop, gpsPointer, gpsAt);
    point(exifEntries, interopPointer, interopAt);

    // The byte that fills an odd file up to the even start is part of the appended data, which is
    // why appendAt goes back to the unrounded size below.
    if (fileSize & 1)
        out.bytes.append('\0');
    // The order of these appends has to match the offsets computed above. Only the top directory
    // continues the file's chain; the others end with 0.
    out.bytes += serialized(newTop, quint32(topAt), next, big);
    if (!exifEntries.empty())
        out.bytes += serialized(exifEntries, quint32(exifAt), 0, big);
    if (!interop.empty())
        out.bytes += serialized(interop, quint32(interopAt), 0, big);
    if (!gps.empty())
        out.bytes += serialized(gps, quint32(gpsAt), 0, big);
    out.appendAt = quint32(fileSize);
    out.firstDirectory = quint32(topAt);
    return out;
}

// Needs a descriptor open for both reading and writing; pread and pwrite leave its file position
// alone. The flag tells a failed write, after which appended bytes may remain, from a false
// returned before anything was written.
bool attach(int fd, const QByteArray &exif, bool *writeFailed)
{
    if (writeFailed)
        *writeFailed = false;
    struct stat status;
    if (exif.isEmpty() || ::fstat(fd, &status) != 0)
        return false;
    const Reader read = [fd](quint32 offset, int length) {
        QByteArray out(length, '\0');
        qsizetype done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, out.data() + done, size_t(length - done), off_t(offset) + done);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file or an error gives a shorter result instead of a separate signal;
            // amendment() compares the length with what it asked for.
            if (n <= 0)
                break;
            done += n;
        }
        out.truncate(done);
        return out;
    };
    const auto change = amendment(read, quint64(status.st_size), exif);
    if (!change)
        return false;
    auto writeAt = [&](const QByteArray &bytes, off_t at) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // A write may take only part of the data, so the loop goes on from where it stopped.
            const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), at + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    };
    QByteArray header;
    // The offset has to be written in the byte order the file's own header announces. It occupies
    // bytes 4 to 7, hence the write at 4 below.
    const bool big = read(0, 2) == "MM";
    put(header, change->firstDirectory, 4, big);
    // The new directories first: until the header points at them the file
    // is the one libvips wrote.
    if (!writeAt(change->bytes, off_t(change->appendAt)) || !writeAt(header, 4)) {
        if (writeFailed)
            *writeFailed = true;
        return false;
    }
    return true;
}

} // namespace tovi::TiffExif
