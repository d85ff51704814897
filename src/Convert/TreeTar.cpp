/*
 * Writes a list of paths on disk as one GNU tar stream, plain or gzipped. write() sets up one sink
 * and hands it to a Writer, which takes the items in order: it stats each one, puts a header, with
 * long-name records before it where needed, and reads a regular file's data straight into memory
 * lent by the sink. The sink counts the tar bytes as they pass, and the closing padding is worked
 * out from that count, so the end comes once, after the last item. Beside this, a second thread
 * sums file sizes for the progress report and shares one atomic with the writer.
 */
#include "Convert/TreeTar.h"
#include "Convert/ArchiveFileOut.h"

#include "Foundation/ConversionError.h"
#include "Foundation/SaveError.h"
#include "Foundation/ZipWriter.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tovi::TreeTar {

namespace {

constexpr qsizetype block = 512;
// 20 * 512 = 10240 bytes. Only the end of the stream is padded to this; members are padded to a
// block.
constexpr qsizetype record = 20 * block;
// The plain sink's buffer size, and also the fill at which the gzip sink writes out.
constexpr qsizetype plainBufferBytes = 1 << 20;

QString displayed(const QByteArray &path)
{
    return QFile::decodeName(path);
}

// Where the tar stream goes, written in place: space() gives room, commit()
// takes what was written into it.
class Sink
{
public:
    virtual ~Sink() = default;
    char *space(qsizetype &available) { return room(available); }
    // Counts tar bytes before any compression, so the padding follows the position in the tar
    // stream and not the size of the output.
    void commit(qsizetype length)
    {
        m_total += length;
        take(length);
    }
    virtual void finish() = 0;
    // Bytes of the tar stream so far.
    qint64 total() const { return m_total; }

    void put(QByteArrayView bytes)
    {
        // The room lent may be shorter than what is left to write: with 200 bytes free, a 512-byte
        // header goes in as 200 and then 312.
        while (!bytes.isEmpty()) {
            qsizetype room = 0;
            char *to = space(room);
            const qsizetype n = std::min(room, bytes.size());
            std::memcpy(to, bytes.data(), size_t(n));
            commit(n);
            bytes = bytes.sliced(n);
        }
    }

    void zeros(qsizetype length)
    {
        while (length > 0) {
            qsizetype room = 0;
            char *to = space(room);
            const qsizetype n = std::min(room, length);
            std::memset(to, 0, size_t(n));
            commit(n);
            length -= n;
        }
    }

protected:
    virtual char *room(qsizetype &available) = 0;
    virtual void take(qsizetype length) = 0;

private:
    qint64 m_total = 0;
};

class PlainSink final : public Sink
{
public:
    explicit PlainSink(ArchiveFileOut &out)
        : m_out(out)
        , m_buffer(plainBufferBytes, Qt::Uninitialized)
    {}

    void finish() override { flush(); }

protected:
    char *room(qsizetype &available) override
    {
        // Flushing a full buffer here keeps `available` above zero. With no room, put() and
        // zeros() would loop forever, and a read of 0 bytes would look like a file that shrank.
        if (m_filled == m_buffer.size())
            flush();
        available = m_buffer.size() - m_filled;
        return m_buffer.data() + m_filled;
    }

    void take(qsizetype length) override { m_filled += length; }

private:
    void flush()
    {
        m_out.write(QByteArrayView(m_buffer.constData(), m_filled));
        m_filled = 0;
    }

    ArchiveFileOut &m_out;
    QByteArray m_buffer;
    qsizetype m_filled = 0;
};

// One gzip member, as gzip -6 would hold it: its deflate stream made in
// chunks of 128 KiB on the deflate workers, each primed with the 32 KiB
// before it.
class GzipSink final : public Sink
{
public:
    GzipSink(ArchiveFileOut &out, const CancelToken &cancel, const Options &options)
        : m_out(out)
    {
        // send() appends first and checks the size afterwards, so the extra 256 KiB lets a piece
        // land on a nearly full buffer without a reallocation.
        m_buffer.reserve(plainBufferBytes + (256 << 10));
        // Magic, deflate, no flags, no time, no extra flags, Unix.
        send(QByteArrayView("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
        ZipWriter::Options deflate;
        deflate.level = options.level;
        deflate.threads = options.threads;
        deflate.chunkBytes = 128 << 10;
        deflate.callerDeflates = false;
        // The callback holds `this`, so the sink must stay where it was built. The gzip header is
        // sent before the stream exists and so comes ahead of its output.
        m_stream.emplace([this](QByteArrayView bytes) { send(bytes); }, cancel, deflate);
    }

    void finish() override
    {
        // This has to come before the trailer, which follows the deflate data and needs the CRC
        // and length of all the input.
        const ZipWriter::Deflated done = m_stream->finish();
        char trailer[8];
        // Both numbers go lowest byte first, and the length keeps only its low 32 bits: 5 GiB
        // (5368709120) is stored as 1073741824.
        for (int i = 0; i < 4; ++i) {
            trailer[i] = char(done.crc >> (8 * i));
            trailer[4 + i] = char(quint64(done.size) >> (8 * i));
        }
        send(QByteArrayView(trailer, 8));
        m_out.write(m_buffer);
        m_buffer.resize(0);
    }

protected:
    char *room(qsizetype &available) override { return m_stream->space(available); }
    void take(qsizetype length) override { m_stream->commit(length); }

private:
    void send(QByteArrayView bytes)
    {
        m_buffer.append(bytes.data(), bytes.size());
        if (m_buffer.size() >= plainBufferBytes) {
            m_out.write(m_buffer);
            m_buffer.resize(0); // keeps its memory
        }
    }

    ArchiveFileOut &m_out;
    QByteArray m_buffer;
    std::optional<ZipWriter::DeflateStream> m_stream; // last: its workers end first
};

// ---------------------------------------------------------------- headers

// Octal digits filling a field but its last byte (a NUL); a value too large
// for them is written in base 256, as GNU tar reads it.
void putNumber(char *field, int size, qint64 value)
{
    // Negative values become 0, so a time before 1970 is stored as 1970.
    value = std::max<qint64>(value, 0);
    const int digits = size - 1;
    // Each octal digit holds 3 bits: a 12-byte field has 11 digits and takes sizes up to 8 GiB -
    // 1, an 8-byte field has 7 and takes ids up to 2097151. The first test keeps the shift below
    // 63 bits.
    if (digits * 3 >= 63 || value < (qint64(1) << (digits * 3))) {
        for (int i = digits - 1; i >= 0; --i) {
            field[i] = char('0' + (value & 7));
            value >>= 3;
        }
        field[digits] = '\0';
        return;
    }
    for (int i = size - 1; i >= 0; --i) {
        field[i] = char(value & 0xff);
        value >>= 8;
    }
    // The top bit of the first byte marks base 256. The value is at most 2^63 - 1, so even in an
    // 8-byte field that bit is still free.
    field[0] = char(uchar(field[0]) | 0x80);
}

// One member's metadata before it is laid out as a block. Name and link are held whole here;
// fill() cuts them to their fields, so a longer one needs putLong() first.
struct Header
{
    QByteArray name;
    QByteArray link;
    char type = '0';
    mode_t mode = 0;
    qint64 uid = 0;
    qint64 gid = 0;
    qint64 size = 0;
    qint64 modified = 0;
    QByteArray user;
    QByteArray group;
    unsigned major = 0;
    unsigned minor = 0;
};

// Lays the header out in `h`, which must have room for a whole block. The zeroing supplies the
// padding after each text; a name of exactly 100 bytes fills its field with no NUL after it.
void fill(char *h, const Header &header)
{
    std::memset(h, 0, size_t(block));
    std::memcpy(h, header.name.constData(), size_t(std::min<qsizetype>(header.name.size(), 100)));
    // Only the permission, setuid, setgid and sticky bits go here; the kind of file is told by the
    // type byte.
    putNumber(h + 100, 8, header.mode & 07777);
    putNumber(h + 108, 8, header.uid);
    putNumber(h + 116, 8, header.gid);
    putNumber(h + 124, 12, header.size);
    putNumber(h + 136, 12, header.modified);
    h[156] = header.type;
    std::memcpy(h + 157, header.link.constData(), size_t(std::min<qsizetype>(header.link.size(), 100)));
    // GNU tar's magic and version.
    std::memcpy(h + 257, "ustar  ", 8);
    // At most 31 bytes of the 32 in the field, so a NUL always ends the name. The group below is
    // cut the same way.
    std::memcpy(h + 265, header.user.constData(), size_t(std::min<qsizetype>(header.user.size(), 31)));
    std::memcpy(h + 297, header.group.constData(), size_t(std::min<qsizetype>(header.group.size(), 31)));
    if (header.type == '3' || header.type == '4') {
        putNumber(h + 329, 8, header.major);
        putNumber(h + 337, 8, header.minor);
    }
    // The checksum is summed with its own field read as eight spaces, so it is computed after all
    // other fields are set. The sum is at most 512 * 255 = 130560, which fits the six octal digits
    // written below, followed by a NUL and a space.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (qsizetype i = 0; i < block; ++i)
        sum += uchar(h[i]);
    putNumber(h + 148, 7, sum);
    h[155] = ' ';
}

// A name or link target past the 100 bytes of its field: a record of its own
// before the header.
void putLong(Sink &sink, char type, const QByteArray &value)
{
    Header longName;
    longName.name = "././@LongLink";
    longName.type = type;
    // The size counts the NUL that ends the value.
    longName.size = value.size() + 1;
    longName.user = "root";
    longName.group = "root";
    char h[block];
    fill(h, longName);
    sink.put(QByteArrayView(h, block));
    sink.put(value);
    // The NUL and the padding in one go: a 120-byte name has size 121 and gets 1 + 391 = 392
    // zeros, which makes 512 bytes.
    sink.zeros(1 + ((block - (value.size() + 1) % block) % block));
}

// The long records must stand directly before the header they belong to. A value of exactly 100
// bytes still fits its field and needs none.
void putHeader(Sink &sink, const Header &header)
{
    if (header.link.size() > 100)
        putLong(sink, 'K', header.link);
    if (header.name.size() > 100)
        putLong(sink, 'L', header.name);
    char h[block];
    fill(h, header);
    sink.put(QByteArrayView(h, block));
}

// User and group names by id, looked up once each.
class Owners
{
public:
    // The reference returned points into the map and stays valid as more users are added, since an
    // unordered_map does not move its elements.
    const QByteArray &user(uid_t id)
    {
        const auto found = m_users.find(id);
        if (found != m_users.end())
            return found->second;
        QByteArray name;
        std::vector<char> buffer(4096);
        passwd entry{};
        passwd *result = nullptr;
        // An unknown id or a failed lookup leaves the name empty. That is remembered as well, so
        // the lookup is not repeated, and the header still carries the number.
        if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
            name = result->pw_name;
        return m_users.emplace(id, name).first->second;
    }

    // Works as user() does, with a map of its own because user and group ids are separate numbers.
    const QByteArray &group(gid_t id)
    {
        const auto found = m_groups.find(id);
        if (found != m_groups.end())
            return found->second;
        QByteArray name;
        std::vector<char> buffer(4096);
        group_t entry{};
        group_t *result = nullptr;
        if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &result) == 0 && result)
            name = result->gr_name;
        return m_groups.emplace(id, name).first->second;
    }

private:
    using group_t = struct group;
    std::unordered_map<uid_t, QByteArray> m_users;
    std::unordered_map<gid_t, QByteArray> m_groups;
};

// ---------------------------------------------------------------- writing

class Writer
{
public:
    Writer(Sink &sink, const std::atomic<qint64> &total, const Progress &progress, const CancelToken &cancel)
        : m_sink(sink)
        , m_total(total)
        , m_progress(progress)
        , m_cancel(cancel)
    {}

    // Uses lstat(), so a symbolic link is described itself and not what it points to. Regular
    // files go on to addFile(); the other kinds are a header alone, with size 0.
    void add(const Item &item)
    {
        throwIfCancelled(m_cancel);
        struct stat st;
        if (::lstat(item.path.constData(), &st) != 0)
            throw ConversionError::unreadable(displayed(item.path));
        Header header;
        header.name = item.name;
        header.mode = st.st_mode;
        header.uid = st.st_uid;
        header.gid = st.st_gid;
        header.modified = st.st_mtime;
        header.user = m_owners.user(st.st_uid);
        header.group = m_owners.group(st.st_gid);

        if (S_ISREG(st.st_mode)) {
            addFile(item, header);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            header.type = '5';
            if (!header.name.endsWith('/'))
                header.name += '/';
        } else if (S_ISLNK(st.st_mode)) {
            header.type = '2';
            // readlink() adds no NUL and returns the length, so the buffer is cut to that length
            // afterwards.
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlink(item.path.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                throw ConversionError::unreadable(displayed(item.path));
            target.truncate(n);
            header.link = target;
        } else if (S_ISFIFO(st.st_mode)) {
            header.type = '6';
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            header.type = S_ISCHR(st.st_mode) ? '3' : '4';
            header.major = major(st.st_rdev);
            header.minor = minor(st.st_rdev);
        } else {
            return; // a socket has no tar entry
        }
        putHeader(m_sink, header);
    }

    // The end: two zero blocks, then zeros to the end of a record.
    void end()
    {
        // After 1536 bytes the two zero blocks reach 2560, so 7680 more zeros are added and the
        // stream ends at 10240.
        const qsizetype tail = 2 * block + (record - (m_sink.total() + 2 * block) % record) % record;
        m_sink.zeros(tail);
        m_sink.finish();
    }

private:
    void addFile(const Item &item, Header &header)
    {
        // The path may have changed since lstat(): O_NOFOLLOW refuses a symbolic link, and
        // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat() then turns away.
        const int fd = ::open(item.path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw ConversionError::unreadable(displayed(item.path));
        // Closes the descriptor on every way out, exceptions included.
        struct Closer
        {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw ConversionError::unreadable(displayed(item.path));

        // A file linked under another name written before is a link to it.
        if (st.st_nlink > 1) {
            // Device and inode together identify the file. If "a" and "b" are the same file, "a"
            // is stored with its data and "b" becomes a type '1' header that names "a".
            const auto [at, added] = m_linked.try_emplace({st.st_dev, st.st_ino}, header.name);
            if (!added) {
                header.type = '1';
                header.link = at->second;
                putHeader(m_sink, header);
                return;
            }
        }

        // The size is fixed from here on: a file that grows meanwhile is read only up to it.
        header.size = st.st_size;
        putHeader(m_sink, header);
        if (st.st_size >= (1 << 20))
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        qint64 left = st.st_size;
        while (left > 0) {
            throwIfCancelled(m_cancel);
            qsizetype room = 0;
            char *to = m_sink.space(room);
            const ssize_t n = ::read(fd, to, size_t(std::min<qint64>(room, left)));
            // An interrupted read is tried again; commit(0) first gives back the room that was
            // lent, so space() and commit() stay paired.
            if (n < 0 && errno == EINTR) {
                m_sink.commit(0);
                continue;
            }
            if (n <= 0) {
                m_sink.commit(0);
                // It shrank, or a read failed: the header's size would lie.
                throw ConversionError::unreadable(displayed(item.path));
            }
            m_sink.commit(n);
            left -= n;
            m_read += n;
            if (m_progress) {
                if (const qint64 total = m_total.load(std::memory_order_relaxed); total >= 0)
                    m_progress(m_read, total);
            }
        }
        // Fills the last block: 1000 bytes of data get 24 zeros, a multiple of 512 gets none.
        m_sink.zeros((block - st.st_size % block) % block);
    }

    Sink &m_sink;
    const std::atomic<qint64> &m_total; // -1 until measured
    const Progress &m_progress;
    const CancelToken &m_cancel;
    Owners m_owners;
    // The member name under which each file with several links was first written.
    std::map<std::pair<dev_t, ino_t>, QByteArray> m_linked;
    qint64 m_read = 0;
};

} // namespace

void write(int fd, const QString &output, const std::vector<Item> &items, const Progress &progress,
           const CancelToken &cancel, const Options &options)
{
    // The bytes there are to read, summed beside the writing for progress.
    std::atomic<qint64> total{-1};
    // Declared after `total`, so it is destroyed first: its destructor asks for a stop and joins
    // before the atomic goes away, also when the writing throws.
    std::jthread measure;
    if (progress) {
        measure = std::jthread([&items, &total](std::stop_token stop) {
            qint64 sum = 0;
            for (size_t i = 0; i < items.size(); ++i) {
                if ((i & 0xff) == 0 && stop.stop_requested())
                    return;
                struct stat st;
                // An item that cannot be read is passed over here; the writer reports it when it
                // gets there.
                if (::lstat(items[i].path.constData(), &st) == 0 && S_ISREG(st.st_mode))
                    sum += st.st_size;
            }
            // Stored once, when the sum is complete, so the writer sees either -1 or the final
            // number.
            total = sum;
        });
    }

    // Declared before the sinks, which hold a reference to it, and so destroyed after them.
    ArchiveFileOut out(fd, output);
    std::optional<PlainSink> plain;
    std::optional<GzipSink> gzip;
    Sink *sink = nullptr;
    if (options.gzip)
        sink = &gzip.emplace(out, cancel, options);
    else
        sink = &plain.emplace(out);
    Writer writer(*sink, total, progress, cancel);
    for (const Item &item : items)
        writer.add(item);
    writer.end();
    // A cancel that arrived during the last writes still ends in an exception and not in a normal
    // return.
    throwIfCancelled(cancel);
}

} // namespace tovi::TreeTar
