/*
 * Joins separately encoded horizontal JPEG strips into one picture by copying bytes, without
 * decoding any coefficients. Each strip is first walked segment by segment into a record of
 * offsets plus the header bytes that must match; the splice then compares these records and
 * assembles the output from the first strip's headers and every strip's entropy-coded data. The
 * offsets point into the byte arrays they were read from, so those must stay unchanged until the
 * output is built. Choosing strip heights is a separate step done before encoding, and it keeps to
 * the same restart interval limit that the splice enforces.
 */
#include "Image/JpegStrips.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tovi::JpegStrips {

namespace {

constexpr quint8 sof0 = 0xC0;
constexpr quint8 dht = 0xC4;
constexpr quint8 eoi = 0xD9;
constexpr quint8 sos = 0xDA;
constexpr quint8 dqt = 0xDB;
constexpr quint8 dri = 0xDD;
constexpr quint8 com = 0xFE;
// The restart interval segment stores its count of MCUs in two bytes.
constexpr int maximumInterval = 65535;

bool isApplication(quint8 marker)
{
    return marker >= 0xE0 && marker <= 0xEF;
}

// What splicing needs of one strip.
struct Strip
{
    // The frame header's marker, the scan header's marker, the entropy-coded
    // data (up to the end-of-image marker).
    qsizetype sofAt = 0;
    // Everything before this offset is copied as the header, and the restart interval segment is
    // inserted here.
    qsizetype sosAt = 0;
    qsizetype dataAt = 0;
    qsizetype dataEnd = 0;
    int width = 0;
    int height = 0;
    // MCU size in pixels.
    int mcuWidth = 0;
    int mcuHeight = 0;
    // The tables, frame header (height zeroed) and scan header in order: what
    // must be alike in every strip.
    QByteArray coding;
    // Where EXIF blocks (APP1 bodies after "Exif\0\0"'s marker and length) lie.
    std::vector<std::pair<qsizetype, qsizetype>> exifBodies;
};

// The marker at `at` (past fill bytes); none when there is no marker there.
std::optional<qsizetype> markerAt(const quint8 *data, qsizetype size, qsizetype at)
{
    if (at >= size || data[at] != 0xFF)
        return std::nullopt;
    // Stops on the last 0xFF of a run, so that the byte after the result is the marker code: for
    // FF FF DA at 10 the result is 11.
    while (at + 1 < size && data[at + 1] == 0xFF)
        ++at;
    if (at + 1 >= size)
        return std::nullopt;
    return at;
}

// The frame header's MCU size and the single scan's agreement with it;
// false when they are not what a baseline encode of one scan writes.
bool readFrame(const quint8 *body, int length, Strip &strip)
{
    // The length counts its own two bytes, so 8 guarantees the six fixed body bytes, including the
    // component count read next.
    if (length < 8)
        return false;
    const int components = body[5];
    if (body[0] != 8 || components < 1 || components > 4 || length != 8 + 3 * components)
        return false;
    strip.height = (body[1] << 8) | body[2];
    strip.width = (body[3] << 8) | body[4];
    // A height of 0 would mean that it is stated later in the file, which the adding up of heights
    // cannot use.
    if (strip.width == 0 || strip.height == 0)
        return false;
    int hMax = 0;
    int vMax = 0;
    for (int c = 0; c < components; ++c) {
        const int h = body[7 + 3 * c] >> 4;
        const int v = body[7 + 3 * c] & 0x0F;
        if (h < 1 || h > 4 || v < 1 || v > 4)
            return false;
        hMax = std::max(hMax, h);
        vMax = std::max(vMax, v);
    }
    // One component is coded block by block whatever its sampling.
    strip.mcuWidth = components == 1 ? 8 : 8 * hMax;
    // With luma sampled 2 × 2 and chroma 1 × 1 an MCU is 16 × 16 pixels.
    strip.mcuHeight = components == 1 ? 8 : 8 * vMax;
    return true;
}

// Accepts only a scan that carries all the frame's components at once. `frame` is the body of a
// frame header that readFrame has accepted, and the caller makes sure that the count in body[0]
// can be read.
bool readScan(const quint8 *body, int length, const quint8 *frame)
{
    const int components = body[0];
    if (length != 6 + 2 * components || components != frame[5])
        return false;
    for (int c = 0; c < components; ++c) {
        bool inFrame = false;
        for (int f = 0; f < frame[5]; ++f)
            inFrame = inFrame || frame[6 + 3 * f] == body[1 + 2 * c];
        if (!inFrame)
            return false;
    }
    const quint8 *tail = body + 1 + 2 * components;
    // Spectral selection 0 to 63, no successive approximation.
    return tail[0] == 0 && tail[1] == 63 && tail[2] == 0;
}

// The end of the entropy-coded data from `at`: the first 0xFF that is not a
// stuffed zero. None when a restart comes first or the data runs to the end.
std::optional<qsizetype> dataEnd(const quint8 *data, qsizetype size, qsizetype at)
{
    while (at < size) {
        const void *found = std::memchr(data + at, 0xFF, std::size_t(size - at));
        if (!found)
            return std::nullopt;
        at = static_cast<const quint8 *>(found) - data;
        if (at + 1 >= size)
            return std::nullopt;
        // A restart marker stops the search here too; read then turns the strip down, because it
        // accepts only the end-of-image marker after the data.
        if (data[at + 1] != 0x00)
            return at;
        // FF 00 stands for a data byte 0xFF, so both bytes are passed over.
        at += 2;
    }
    return std::nullopt;
}

// Walks the segments from behind the start-of-image marker to the single scan. Tables are gathered
// in file order, so strips match only when their encoders wrote the same tables in the same order.
std::optional<Strip> read(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    Strip strip;
    bool framed = false;
    qsizetype at = 2;
    while (true) {
        const auto marker = markerAt(data, size, at);
        if (!marker)
            return std::nullopt;
        at = *marker;
        const quint8 code = data[at + 1];
        if (at + 4 > size)
            return std::nullopt;
        const int length = (data[at + 2] << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            return std::nullopt;
        const quint8 *body = data + at + 4;
        // The length leaves out the two marker bytes, hence the 2 added here and in the copies
        // below.
        const qsizetype next = at + 2 + length;
        if (code == dqt || code == dht) {
            strip.coding.append(bytes.constData() + at, 2 + length);
        } else if (code == sof0) {
            if (framed || !readFrame(body, length, strip))
                return std::nullopt;
            framed = true;
            strip.sofAt = at;
            QByteArray frame(bytes.constData() + at, 2 + length);
            // The height lies behind the marker (2), the length (2) and the precision (1). Zeroing
            // it lets a shorter last strip still compare equal to the first.
            frame[5] = 0;
            frame[6] = 0;
            strip.coding.append(frame);
        } else if (code == sos) {
            // The frame must come first, since readScan looks up component ids in it. A length of
            // 3 is the least that holds the component count.
            if (!framed || length < 3 || !readScan(body, length, data + strip.sofAt + 4))
                return std::nullopt;
            strip.coding.append(bytes.constData() + at, 2 + length);
            strip.sosAt = at;
            strip.dataAt = next;
            const auto end = dataEnd(data, size, next);
            if (!end || *end == next)
                return std::nullopt;
            strip.dataEnd = *end;
            const auto last = markerAt(data, size, *end);
            // The end of the picture, and nothing after it.
            if (!last || data[*last + 1] != eoi || *last + 2 != size)
                return std::nullopt;
            return strip;
        } else if (code == 0xE1 && length >= 8 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            // The offsets stay valid in the spliced picture, because nothing is inserted ahead of
            // the scan header.
            strip.exifBodies.emplace_back(at + 4, length - 2);
        } else if (!isApplication(code) && code != com) {
            // Restart intervals, other coding processes, a second image…
            return std::nullopt;
        }
        at = next;
    }
}

// Reads and writes the numbers of a TIFF structure in its byte order, every
// access checked against its end.
struct Tiff
{
    // Points into the caller's buffer, which must outlive this object.
    quint8 *data;
    qsizetype size;
    bool big;

    std::optional<quint32> u16(qsizetype at) const
    {
        if (at < 0 || at + 2 > size)
            return std::nullopt;
        return big ? (quint32(data[at]) << 8) | data[at + 1] : (quint32(data[at + 1]) << 8) | data[at];
    }
    std::optional<quint32> u32(qsizetype at) const
    {
        const auto a = u16(at);
        const auto b = u16(at + 2);
        if (!a || !b)
            return std::nullopt;
        return big ? (*a << 16) | *b : (*b << 16) | *a;
    }
    // Does not check the range itself: call it only for the value field of an entry that entry()
    // found, whose 12 bytes are known to be inside. 1080 (0x0438) in two bytes becomes 04 38 in
    // big-endian order and 38 04 in little-endian.
    void put(qsizetype at, quint32 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
            data[at + i] = quint8((value >> shift) & 0xFF);
        }
    }
    // The entry of `tag` in the directory at `ifd`: its offset, or 0 when the
    // directory holds none; none when the directory cannot be read.
    std::optional<qsizetype> entry(quint32 ifd, quint16 tag) const
    {
        const auto count = u16(ifd);
        if (!count)
            return std::nullopt;
        for (quint32 i = 0; i < *count; ++i) {
            // A directory is a two-byte count followed by entries of 12 bytes: tag (2), type (2),
            // count (4), value or offset (4).
            const qsizetype at = qsizetype(ifd) + 2 + qsizetype(i) * 12;
            const auto found = u16(at);
            if (!found || at + 12 > size)
                return std::nullopt;
            if (*found == tag)
                return at;
        }
        // Zero cannot be mistaken for an entry, as the first one lies at least 2 bytes in.
        return 0;
    }
};

} // namespace

std::optional<QByteArray> exifWithPixelHeight(const QByteArray &exif, quint32 height)
{
    QByteArray out = exif;
    // Offsets in a TIFF structure count from its byte order mark, so the prefix is stepped over.
    const qsizetype base = out.startsWith(QByteArray("Exif\0\0", 6)) ? 6 : 0;
    if (out.size() - base < 8)
        return std::nullopt;
    // data() detaches the copy, so the caller's block is not written to.
    auto *start = reinterpret_cast<quint8 *>(out.data()) + base;
    Tiff tiff{start, out.size() - base, false};
    if (start[0] == 'M' && start[1] == 'M')
        tiff.big = true;
    else if (start[0] != 'I' || start[1] != 'I')
        return std::nullopt;
    const auto first = tiff.u32(4);
    if (tiff.u16(2) != 42u || !first)
        return std::nullopt;
    const auto pointer = tiff.entry(*first, 0x8769);
    if (!pointer)
        return std::nullopt;
    if (*pointer == 0)
        return exif;
    const auto exifIfd = tiff.u32(*pointer + 8);
    if (!exifIfd || tiff.u32(*pointer + 4) != 1u)
        return std::nullopt;
    const auto found = tiff.entry(*exifIfd, 0xA003);
    if (!found)
        return std::nullopt;
    if (*found == 0)
        return exif;
    const auto type = tiff.u16(*found + 2);
    if (tiff.u32(*found + 4) != 1u)
        return std::nullopt;
    // A two-byte value fills the first half of the field in either byte order. A height above
    // 65535 does not fit this type and ends in none.
    if (type == 3u && height <= 0xFFFF)
        tiff.put(*found + 8, height, 2);
    else if (type == 4u)
        tiff.put(*found + 8, height, 4);
    else
        return std::nullopt;
    return out;
}

std::optional<int> stripRows(int width, int height, int step, int mcu, int threads)
{
    if (width < 1 || height < 1 || step < 1 || mcu < 1)
        return std::nullopt;
    const int perRow = (width + mcu - 1) / mcu;
    // Whole MCU rows that fit an interval, in pixels, rounded down to `step`. For width 4000 with
    // `mcu` and `step` 16: 250 MCUs a row, 65535 / 250 = 262 rows, 4192 pixels. A row of more than
    // 65535 MCUs gives 0 and so none.
    const int highest = maximumInterval / perRow * mcu / step * step;
    if (highest < step)
        return std::nullopt;
    // Rounded up twice, so n strips always cover the height: 3000 rows in 4 strips give 750, then
    // 752 for a step of 16, and the last strip takes 744.
    const auto rowsFor = [&](int n) { return ((height + n - 1) / n + step - 1) / step * step; };
    const int each = std::max(1, threads);
    int count = each;
    // Ends because more strips bring the height down to one step, which is known to fit. With
    // 20000 rows, 4 threads and a highest of 4192, 4 strips would need 5008 rows, so 8 strips of
    // 2512 are taken.
    while (rowsFor(count) > highest)
        count += each;
    return rowsFor(count);
}

std::optional<QByteArray> splice(const QList<QByteArray> &strips, int height)
{
    // The frame header has two bytes for the height.
    if (strips.isEmpty() || height < 1 || height > 0xFFFF)
        return std::nullopt;
    std::vector<Strip> read;
    read.reserve(size_t(strips.size()));
    for (const QByteArray &bytes : strips) {
        // Qualified because the local vector hides the function's name.
        auto strip = JpegStrips::read(bytes);
        if (!strip)
            return std::nullopt;
        read.push_back(std::move(*strip));
    }
    const Strip &first = read.front();
    const int rows = first.height;
    qint64 total = 0;
    for (size_t i = 0; i < read.size(); ++i) {
        const Strip &strip = read[i];
        if (strip.coding != first.coding || strip.width != first.width)
            return std::nullopt;
        const bool last = i + 1 == read.size();
        // A decoder counts the same number of MCUs between restarts throughout, so only the last
        // strip may be shorter.
        if (last ? strip.height > rows : strip.height != rows)
            return std::nullopt;
        total += strip.height;
    }
    if (total != height)
        return std::nullopt;
    // Only the last strip may end in a partial MCU row.
    if (read.size() > 1 && rows % first.mcuHeight != 0)
        return std::nullopt;
    const qint64 across = (qint64(first.width) + first.mcuWidth - 1) / first.mcuWidth;
    // For strips of 4000 × 2512 with MCUs of 16 × 16: 250 × 157 = 39250, written below as 99 52.
    const qint64 interval = across * ((rows + first.mcuHeight - 1) / first.mcuHeight);
    if (interval < 1 || interval > maximumInterval)
        return std::nullopt;

    const QByteArray &head = strips.front();
    QByteArray out;
    // The 6 is the restart interval segment and the 2 the end-of-image marker; each further strip
    // adds its data and a two-byte restart marker.
    qsizetype size = first.dataEnd + 6 + 2;
    for (size_t i = 1; i < read.size(); ++i)
        size += read[i].dataEnd - read[i].dataAt + 2;
    out.reserve(size);
    out.append(head.constData(), first.sosAt);
    out[first.sofAt + 5] = char(height >> 8);
    out[first.sofAt + 6] = char(height & 0xFF);
    for (const auto &[at, length] : first.exifBodies) {
        const auto patched = exifWithPixelHeight(head.mid(at, length), quint32(height));
        // The block must keep its length, or the segment's length field and the offsets behind it
        // would no longer hold.
        if (!patched || patched->size() != length)
            return std::nullopt;
        std::memcpy(out.data() + at, patched->constData(), size_t(length));
    }
    // The interval must be stated before the scan it applies to. The segment's length of 4 covers
    // itself and the two-byte interval.
    const char restart[] = {'\xFF', char(dri), 0, 4, char(interval >> 8), char(interval & 0xFF)};
    out.append(restart, sizeof restart);
    out.append(head.constData() + first.sosAt, first.dataEnd - first.sosAt);
    for (size_t i = 1; i < read.size(); ++i) {
        // Restart markers count D0 to D7 and begin again: strip 1 gets D0, strip 8 gets D7, strip
        // 9 D0. Decoders expect this sequence.
        const char marker[] = {'\xFF', char(0xD0 + (i - 1) % 8)};
        out.append(marker, 2);
        out.append(strips[qsizetype(i)].constData() + read[i].dataAt, read[i].dataEnd - read[i].dataAt);
    }
    const char end[] = {'\xFF', char(eoi)};
    out.append(end, 2);
    return out;
}

} // namespace tovi::JpegStrips
