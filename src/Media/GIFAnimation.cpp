/*
 * Builds animated GIFs by joining separately encoded pieces: header(), one block per frame, then
 * trailer(). frame() takes a complete GIF file and cuts out its first image as a self-contained
 * block with its own colour table and delay, so frames can be prepared apart and then appended in
 * order. singleImage() produces such a complete file from palette indices with the LZW encoder
 * here. Writer puts the pieces on a file descriptor: header on construction, then append() for the
 * frames and finish() for the end, in that order.
 */
#include "Media/GIFAnimation.h"

#include "Foundation/Localized.h"
#include "Foundation/SaveError.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tovi::GIFAnimation {

namespace {

// GIF stores numbers low byte first: 300 becomes 2C 01. Bits above the lowest 16 are dropped, so
// callers must keep values within 0 to 65535.
void put16(QByteArray &out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Skips data sub-blocks from `at` through their zero-length terminator;
// returns the position after it, or -1 when the bytes end first.
qsizetype skipSubBlocks(const QByteArray &bytes, qsizetype at)
{
    const qsizetype n = bytes.size();
    while (at < n) {
        const int length = uint8_t(bytes[at]);
        ++at;
        if (length == 0)
            return at;
        // May jump past the end when a block is cut short; the loop then stops and the result is
        // -1, so no byte beyond the array is read.
        at += length;
    }
    return -1;
}

// Variable-width LZW of GIF with the classic open-addressed string table
// (5003 slots for 4096 codes), emitting codes exactly as decoders expect:
// the code width grows after a code is written once the next free code no
// longer fits, and a full table is cleared.
class LzwEncoder
{
public:
    // Codes below the clear code stand for single indices, the next two are clear and end, and
    // strings start after them. For a minimum size of 8 that is clear 256, end 257, first string
    // 258, with codes starting 9 bits wide.
    LzwEncoder(int minimumCodeSize, QByteArray &out)
        : m_initialWidth(minimumCodeSize + 1)
        , m_clear(1 << minimumCodeSize)
        , m_end(m_clear + 1)
        , m_out(out)
    {
        m_keys.fill(-1);
        m_width = m_initialWidth;
        m_next = m_end + 1;
    }

    // Grows the current string while the table knows it, and otherwise writes its code and starts
    // anew from the last index. With a minimum size of 8, the indices 7 7 7 give 256 (clear), 7,
    // then 258 for the pair just learnt, then 257 (end). Indices must lie below the clear code, or
    // they would be read as control codes.
    void encode(std::span<const uint8_t> indices, int width, int height, int stride)
    {
        put(m_clear);
        // Negative means no string has begun; this holds only until the first pixel, and for an
        // image without pixels.
        int prefix = -1;
        for (int y = 0; y < height; ++y) {
            // The stride may exceed the width; the bytes between rows are skipped, while the
            // string carries on across rows.
            const uint8_t *row = indices.data() + size_t(y) * size_t(stride);
            for (int x = 0; x < width; ++x) {
                const int c = row[x];
                if (prefix < 0) {
                    prefix = c;
                    continue;
                }
                // The prefix is below 4096 and so fits in 12 bits. The key is thus unique for each
                // pair of index and prefix, and never negative, which leaves -1 free to mark an
                // empty slot.
                const int key = (c << 12) | prefix;
                // With an index of at most 255 and a prefix below 4096 this stays below 4096,
                // inside the table. Index 7 after prefix 7 gives 112 ^ 7 = 119.
                int slot = (c << 4) ^ prefix;
                if (m_keys[size_t(slot)] == key) {
                    prefix = m_codes[size_t(slot)];
                    continue;
                }
                if (m_keys[size_t(slot)] >= 0) {
                    // The probe distance depends on the first slot. As the table size is prime,
                    // the steps reach every slot, and with at most 4096 codes for 5003 slots an
                    // empty one ends the search. From slot 5 the step is 4998, and the next slot
                    // is 5 - 4998 + 5003 = 10.
                    const int step = slot == 0 ? 1 : tableSize - slot;
                    bool found = false;
                    do {
                        slot -= step;
                        if (slot < 0)
                            slot += tableSize;
                        if (m_keys[size_t(slot)] == key) {
                            found = true;
                            break;
                        }
                    } while (m_keys[size_t(slot)] >= 0);
                    if (found) {
                        prefix = m_codes[size_t(slot)];
                        continue;
                    }
                }
                // The code is written before the new string is entered, because the width check in
                // put() must see the table as it was; entering it first would widen codes one too
                // early for the decoder.
                put(prefix);
                prefix = c;
                if (m_next < maxCodes) {
                    // The probe has left the slot at an empty place, so the new string goes where
                    // a later search for its key will look.
                    m_codes[size_t(slot)] = m_next++;
                    m_keys[size_t(slot)] = key;
                } else {
                    // The table is full, so learning starts over. Only the keys need clearing,
                    // since codes are read only after a key has matched. The flag makes put()
                    // write the clear code at the old width and return to the initial width
                    // afterwards. The current prefix is a plain index, so it stays valid.
                    m_keys.fill(-1);
                    m_next = m_end + 1;
                    m_clearing = true;
                    put(m_clear);
                }
            }
        }
        // The last string is still pending when the pixels run out.
        if (prefix >= 0)
            put(prefix);
        put(m_end);
        // Fewer than 8 bits can be left over; the unused high bits of this last byte are zero.
        if (m_count > 0)
            byte(uint8_t(m_bits & 0xFF));
        flushBlock();
        // An empty sub-block ends the image data.
        m_out.append('\0');
    }

private:
    static constexpr int maxCodes = 4096;
    static constexpr int tableSize = 5003;

    // Packs codes from the lowest bit up. At most 7 bits wait between calls and a code has at most
    // 12, so 19 bits is the most the 32-bit store holds.
    void put(int code)
    {
        m_bits |= uint32_t(code) << m_count;
        m_count += m_width;
        while (m_count >= 8) {
            byte(uint8_t(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
        if (m_clearing) {
            m_width = m_initialWidth;
            m_clearing = false;
        } else if (m_width < 12 && m_next > (1 << m_width) - 1) {
            ++m_width;
        }
    }

    void byte(uint8_t b)
    {
        m_block[size_t(m_blockSize++)] = b;
        // The length of a sub-block is a single byte, so 255 is the most one can carry.
        if (m_blockSize == 255)
            flushBlock();
    }

    void flushBlock()
    {
        // A block of length zero would be taken as the end of the data, so nothing is written when
        // nothing waits.
        if (m_blockSize == 0)
            return;
        m_out.append(char(m_blockSize));
        m_out.append(reinterpret_cast<const char *>(m_block.data()), m_blockSize);
        m_blockSize = 0;
    }

    const int m_initialWidth;
    const int m_clear;
    const int m_end;
    QByteArray &m_out;
    int m_width = 0;
    int m_next = 0;
    bool m_clearing = false;
    uint32_t m_bits = 0;
    int m_count = 0;
    std::array<int, tableSize> m_keys{};
    std::array<int, tableSize> m_codes{};
    std::array<uint8_t, 255> m_block{};
    int m_blockSize = 0;
};

} // namespace

QString FormatError::description() const
{
    return tr("A frame couldn’t be encoded as GIF.");
}

// The screen carries no colour table of its own, which is why frame() gives each image a local
// one. The NETSCAPE extension holds the loop count, where 0 means endless looping.
QByteArray header(int width, int height, int loopCount)
{
    QByteArray out("GIF89a");
    put16(out, width);
    put16(out, height);
    // Flags, background index and pixel aspect: all zero, so no global colour table follows.
    out.append("\x00\x00\x00", 3);
    out.append("\x21\xFF\x0B", 3);
    out.append("NETSCAPE2.0");
    out.append("\x03\x01", 2);
    put16(out, loopCount);
    out.append('\0');
    return out;
}

// Takes the first image of a GIF file and drops everything else in it, extensions included. The
// compressed data is copied as it is, without being decoded, so the colours keep their indices.
// Throws FormatError when a block is cut short or isn't what the layout expects.
QByteArray frame(const QByteArray &bytes, int delay)
{
    const qsizetype n = bytes.size();
    if (n < 14 || !bytes.startsWith("GIF"))
        throw FormatError();
    const int screenPacked = uint8_t(bytes[10]);
    // The 6-byte signature and the 7-byte screen description come first; a global colour table or
    // the first block follows at 13.
    qsizetype at = 13;
    QByteArray globalTable;
    if (screenPacked & 0x80) {
        // The low three bits hold the table's size as an exponent: 7 means 2^8 = 256 colours of 3
        // bytes, 768 in all.
        const qsizetype size = 3 * (qsizetype(1) << ((screenPacked & 7) + 1));
        if (13 + size > n)
            throw FormatError();
        globalTable = bytes.mid(13, size);
        at = 13 + size;
    }
    for (;;) {
        if (at >= n)
            throw FormatError();
        const uint8_t block = uint8_t(bytes[at]);
        if (block == 0x21) {
            // Two bytes, the introducer and the label, come before the sub-blocks. The source's
            // own delay and transparency are skipped here and replaced by the control block
            // written below.
            at = skipSubBlocks(bytes, at + 2);
            if (at < 0)
                throw FormatError();
            continue;
        }
        if (block == 0x2C)
            break;
        throw FormatError();
    }
    const qsizetype descriptor = at;
    if (descriptor + 10 > n)
        throw FormatError();
    const int packed = uint8_t(bytes[descriptor + 9]);
    QByteArray table;
    int newPacked = 0;
    qsizetype data = descriptor + 10;
    // A local table takes precedence over the global one, as in GIF itself, and its flags can be
    // kept unchanged.
    if (packed & 0x80) {
        const qsizetype size = 3 * (qsizetype(1) << ((packed & 7) + 1));
        if (data + size > n)
            throw FormatError();
        table = bytes.mid(data, size);
        newPacked = packed;
        data += size;
    } else {
        if (globalTable.isEmpty())
            throw FormatError();
        table = globalTable;
        // The global table becomes a local one: the top bit announces it and its size comes from
        // the screen flags, while the interlace bit must stay, because the order of the rows in
        // the data depends on it. An interlaced image with a 256-colour global table gives 80 | 40
        // | 07 = C7 in hex.
        newPacked = 0x80 | (packed & 0x40) | (screenPacked & 7);
    }
    if (data >= n)
        throw FormatError();
    // One byte, the minimum code size, comes before the sub-blocks; it is copied along with them.
    const qsizetype end = skipSubBlocks(bytes, data + 1);
    if (end < 0)
        throw FormatError();

    QByteArray out;
    out.reserve(8 + 10 + table.size() + (end - data));
    // A graphic control extension of 4 bytes, whose flags leave the frame in place after display
    // and declare no transparent colour.
    out.append("\x21\xF9\x04\x04", 4);
    // In hundredths of a second. The lower bound turns a delay of 0 or 1 into 20 ms, and the upper
    // one is the most 16 bits can hold.
    put16(out, std::clamp(delay, 2, 65535));
    out.append("\x00\x00", 2);
    // The separator, position and size are taken over; the tenth byte of the descriptor, the
    // flags, is replaced to match the table that follows.
    out.append(bytes.constData() + descriptor, 9);
    out.append(char(newPacked));
    out.append(table);
    out.append(bytes.constData() + data, end - data);
    return out;
}

const QByteArray &trailer()
{
    static const QByteArray bytes(1, '\x3B');
    return bytes;
}

// Writes a one-image GIF with a global colour table, a layout that frame() can take apart. The
// span must hold rows of stride bytes with at least width indices in each. A transparent value
// outside 0 to 255 means no transparency.
QByteArray singleImage(std::span<const uint8_t> indices, int width, int height, int stride,
                       std::span<const uint8_t> rgbPalette, int colors, int transparent)
{
    colors = std::clamp(colors, 1, 256);
    // A colour table's size must be a power of two: 5 colours need 3 bits and a table of 8
    // entries, 24 bytes.
    int bits = 1;
    while ((1 << bits) < colors)
        ++bits;
    QByteArray out("GIF89a");
    put16(out, width);
    put16(out, height);
    out.append(char(0x80 | (bits - 1)));
    out.append("\x00\x00", 2);
    // Entries beyond the palette given stay black, and a palette longer than the colour count is
    // cut to it.
    QByteArray table(3 * (1 << bits), '\0');
    std::copy_n(rgbPalette.begin(), std::min<size_t>(rgbPalette.size(), size_t(3 * colors)), table.begin());
    out.append(table);
    if (transparent >= 0 && transparent < 256) {
        out.append("\x21\xF9\x04\x01\x00\x00", 6);
        out.append(char(transparent));
        out.append('\0');
    }
    out.append('\x2C');
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    out.append('\0');
    // GIF requires at least 2 here, even for an image of two colours that needs a single bit.
    const int minimumCodeSize = std::max(2, bits);
    out.append(char(minimumCodeSize));
    LzwEncoder(minimumCodeSize, out).encode(indices, width, height, stride);
    out.append(trailer());
    return out;
}

// Reports errors under the name given, which needn't be the path that was opened.
Writer::Writer(int fd, const QString &reportedAs, int width, int height, int loopCount)
    : m_reportedAs(reportedAs)
{
    m_fd = fd;
    // A negative descriptor means the caller's open failed. The reason is taken from errno, so no
    // other system call may come between the open and this constructor.
    if (m_fd < 0)
        throw SaveError::fromErrno(errno, reportedAs);
    write(header(width, height, loopCount));
}

Writer::~Writer()
{
    close();
}

// The system may accept only part of the bytes, so the rest is offered again until nothing is
// left. A signal that interrupts before anything was written isn't an error.
void Writer::write(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw SaveError::fromErrno(errno, m_reportedAs);
        }
        data += written;
        left -= written;
    }
}

void Writer::append(const QByteArray &frameBlock)
{
    write(frameBlock);
    // Reached only when the whole block was written, since write() throws otherwise; the count
    // never includes a frame that failed.
    ++m_frameCount;
}

// Ends the GIF but leaves the descriptor open; close() or the destructor does that. No frame may
// be appended afterwards, because decoders stop at the trailer.
void Writer::finish()
{
    write(trailer());
}

void Writer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the descriptor as gone, so the destructor can follow an explicit close() without
    // closing a number the system may have given to another file since.
    m_fd = -1;
}

} // namespace tovi::GIFAnimation
