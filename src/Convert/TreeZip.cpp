/*
 * Packs files, folders and symbolic links into a zip archive, deflating on several threads while
 * the calling thread writes. write() first plans: it stats the items and cuts the regular files
 * into jobs, one for a small file, chunks for a large one. A Pool runs the jobs and hands back
 * results in job order, so the writing loop must walk the items in the planned order and take
 * exactly as many results as each file has jobs. Output keeps the running offset that the central
 * directory records, and writeEnd() closes the archive from the entries gathered on the way.
 */
#include "Convert/TreeZip.h"
#include "Convert/ArchiveFileOut.h"

#include "Foundation/ConversionError.h"
#include "Foundation/SaveError.h"
#include "Foundation/ThreadBudget.h"
#include "Foundation/ZipWriter.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::TreeZip {

namespace {

using namespace std::chrono_literals;

// The piece size for files above wholeFileBytes.
constexpr qint64 chunkBytes = 256 << 10;
// Files up to this size are compressed whole by one worker.
constexpr qint64 wholeFileBytes = 1 << 20;
// Deflate refers back at most 32 KiB, so a chunk primed with that much of the data before it loses
// no matches at its start.
constexpr qint64 window = 32 << 10;
// A file this large gets ZIP64 sizes in its local header: deflating never
// grows data by the 16 MiB left below 4 GiB.
constexpr qint64 zip64FileBytes = 0xFF000000LL;
// Also the marker: a 32-bit field holding this value means that the real number is in a ZIP64
// field. maxEntries16 does the same for the entry counts.
constexpr quint64 max32 = 0xFFFFFFFFu;
constexpr quint64 maxEntries16 = 0xFFFF;

constexpr quint32 localSignature = 0x04034b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint16 madeBy = (3 << 8) | 45; // Unix: the external attributes hold a mode
constexpr quint16 utf8Flag = 1 << 11;
constexpr quint16 zip64Tag = 0x0001;
constexpr quint16 timeTag = 0x5455;

enum class Kind { Folder, Link, File, Other };

// What the first pass learned of an item. firstJob and jobs give a regular file's run in the job
// list; the other kinds have no jobs.
struct Planned
{
    Kind kind = Kind::Other;
    mode_t mode = 0;
    qint64 size = 0;
    time_t modified = 0;
    QByteArray target; // a link's
    qint64 firstJob = 0;
    qint64 jobs = 0;
};

// A piece of a regular file for one worker: the whole file, or one chunk.
struct Job
{
    qsizetype item = 0;
    qint64 offset = 0;
    qint64 length = 0;
    // True for the piece that ends the file and with it the deflate stream.
    bool last = false;
};

// What a worker leaves for the writer. An exception is carried in `failure` and thrown again on
// the writing thread; the CRC covers this piece only, before compression.
struct Result
{
    bool ready = false;
    QByteArray data;
    quint32 crc = 0;
    bool stored = false;
    std::exception_ptr failure;
};

// What the central directory says of one entry.
struct Central
{
    QByteArray name;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 size = 0;
    quint64 offset = 0;
    quint32 attributes = 0;
    qint64 modified = 0;
    // Set when the local header was written with ZIP64 sizes, so that the central entry uses them
    // too, however small the compressed size turned out.
    bool zip64Sizes = false;
};

void put16(QByteArray &out, quint16 value)
{
    // Lowest byte first whatever the machine's own order, as zip wants it; the wider ones do the
    // same.
    const char bytes[2] = {char(value), char(value >> 8)};
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    out.append(bytes, 4);
}

void put64(QByteArray &out, quint64 value)
{
    put32(out, quint32(value));
    put32(out, quint32(value >> 32));
}

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

bool isUtf8(const QByteArray &bytes)
{
    // Bytes that are no valid UTF-8 decode to replacement characters or encode back differently. A
    // name that really contains U+FFFD is refused too and merely goes without the flag.
    const QString decoded = QString::fromUtf8(bytes);
    return !decoded.contains(QChar::ReplacementCharacter) && decoded.toUtf8() == bytes;
}

std::pair<quint16, quint16> dosTime(time_t when)
{
    struct tm local
    {
    };
    if (!::localtime_r(&when, &local) || local.tm_year < 80)
        return {0, (1 << 5) | 1}; // 1980-01-01, the earliest a DOS date holds
    // The year has 7 bits counted from 1980, so 2107 is the last; later times become its final
    // moment.
    if (local.tm_year > 207)
        return {quint16((23 << 11) | (59 << 5) | 29), quint16((127 << 9) | (12 << 5) | 31)};
    // Seconds are kept in steps of two. 2024-03-15 10:30:45 gives the time 20480 + 960 + 22 =
    // 21462 and the date 22528 + 96 + 15 = 22639.
    return {quint16((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            quint16(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

// The extended time stamp: the modification time in seconds (32 bits).
void putTime(QByteArray &out, qint64 modified)
{
    // Nine bytes in all: tag, length, one flag byte saying that only the modification time
    // follows, and the time. localHeader() counts on that length.
    put16(out, timeTag);
    put16(out, 5);
    out.append(char(1));
    put32(out, quint32(qint32(std::clamp<qint64>(modified, INT_MIN, INT_MAX))));
}

QString displayed(const QByteArray &path)
{
    return QFile::decodeName(path);
}

// Reads `length` bytes at `offset` of the regular file at `path` into
// `bytes` (whose memory is reused from piece to piece).
void readPiece(const QByteArray &path, qint64 offset, qint64 length, QByteArray &bytes)
{
    // Each piece opens the file anew, so workers share no descriptor. O_NOFOLLOW refuses a path
    // that has become a symbolic link, and O_NONBLOCK keeps a FIFO from blocking the open until
    // fstat() rejects it.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ConversionError::unreadable(displayed(path));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ConversionError::unreadable(displayed(path));
    }
    bytes.resize(length);
    qint64 done = 0;
    while (done < length) {
        // pread() may return less than asked, so it goes on from `done`. A return of 0 means that
        // the file is now shorter than planned, which ends in the exception below.
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    if (done < length)
        throw ConversionError::unreadable(displayed(path));
}

// The archive file, written through a buffer; headers written earlier are
// patched in place.
class Output
{
public:
    Output(int fd, const QString &name)
        : m_fd(fd)
        , m_name(name)
    {}

    // Counts the bytes handed to write(), buffered or not, so it is the place in the archive where
    // the next piece will land.
    qint64 offset() const { return m_offset; }

    void write(QByteArrayView bytes)
    {
        m_offset += bytes.size();
        // The buffer is flushed before a large piece goes out, or the small pieces written earlier
        // would land after it.
        if (bytes.size() >= (256 << 10)) {
            // Large pieces go out as they are, without a copy.
            flush();
            writeAll(bytes);
            return;
        }
        m_buffer.append(bytes.data(), bytes.size());
        if (m_buffer.size() >= (1 << 20))
            flush();
    }

    // Overwrites bytes already written. The flush comes first because the old header may still be
    // in the buffer and would later replace the patch. pwrite() leaves the file position alone, so
    // writing goes on at the end.
    void patch(qint64 at, const QByteArray &bytes)
    {
        flush();
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(m_fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw SaveError::fromErrno(n < 0 ? errno : EIO, m_name);
            done += n;
        }
    }

    void flush()
    {
        writeAll(m_buffer);
        m_buffer.resize(0); // keeps its memory
    }

private:
    void writeAll(QByteArrayView bytes) { m_out.write(bytes); }

    int m_fd;
    QString m_name;
    QByteArray m_buffer;
    qint64 m_offset = 0;
    // Built from m_fd and m_name, so it must stay declared after them.
    ArchiveFileOut m_out{m_fd, m_name};
};

// Workers running the jobs in order, at most `ahead` jobs past the one the
// writer takes next; results wait in a ring of that many slots.
class Pool
{
public:
    Pool(const std::vector<Item> &items, const std::vector<Job> &jobs, int level, int workers,
         const CancelToken &cancel)
        : m_items(items)
        , m_jobs(jobs)
        , m_level(level)
        , m_cancel(cancel)
        , m_ahead(std::size_t(4 * workers + 8))
        , m_slots(m_ahead)
    {
        // No more threads than jobs, and none at all for an empty job list.
        const std::size_t count = std::min(std::size_t(std::max(workers, 1)), std::max<std::size_t>(jobs.size(), 1));
        for (std::size_t i = 0; i < count && !jobs.empty(); ++i) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                if (m_threads.empty())
                    throw;
                break; // fewer workers will do
            }
        }
    }

    ~Pool()
    {
        {
            // Set under the lock, so a worker that has just tested the condition and is about to
            // wait cannot miss it.
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_toWorkers.notify_all();
        // Joins the workers. Each finishes the job it is on and then sees m_stopping.
        m_threads.clear();
    }

    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // The result of the next job in order, once ready. Throws Cancelled.
    Result take()
    {
        std::unique_lock lock(m_mutex);
        // Job k has slot k % m_ahead: with 4 workers there are 24 slots, and job 25 uses slot 1.
        Result &slot = m_slots[std::size_t(m_taken) % m_ahead];
        while (!slot.ready) {
            if (m_cancel.stop_requested())
                break;
            // The wait is timed because a cancel does not signal this condition; it is noticed
            // within about 20 ms.
            m_toWriter.wait_for(lock, 20ms);
        }
        if (!slot.ready)
            throw Cancelled();
        // Emptying the slot and advancing m_taken happen under one lock: from then on the slot
        // belongs to the job m_ahead places later.
        Result result = std::exchange(slot, Result{});
        ++m_taken;
        lock.unlock();
        m_toWorkers.notify_all();
        return result;
    }

private:
    // Runs on each worker until the jobs run out or the pool stops. The deflater and the input
    // buffer are the worker's own and are kept from job to job. Whatever a job throws goes into
    // its result, since nothing may leave a noexcept function.
    void work() noexcept
    {
        std::optional<ZipWriter::Deflater> deflater;
        QByteArray input;
        for (;;) {
            qint64 index = 0;
            {
                std::unique_lock lock(m_mutex);
                // The last test keeps a worker from overwriting a result that is still waiting.
                // With 24 slots and 3 results taken, job 26 may start, but job 27 needs slot 3,
                // which job 3 still holds.
                m_toWorkers.wait(lock, [&] {
                    return m_stopping || m_next >= qint64(m_jobs.size()) || m_next < m_taken + qint64(m_ahead);
                });
                if (m_stopping || m_next >= qint64(m_jobs.size()))
                    return;
                index = m_next++;
            }
            Result result;
            // After a cancel the job still gets a result, so the slot never stays empty for a
            // writer waiting on it.
            if (m_cancel.stop_requested()) {
                result.failure = std::make_exception_ptr(Cancelled());
            } else {
                try {
                    run(m_jobs[std::size_t(index)], result, deflater, input);
                } catch (...) {
                    result.failure = std::current_exception();
                }
            }
            result.ready = true;
            {
                const std::lock_guard lock(m_mutex);
                m_slots[std::size_t(index) % m_ahead] = std::move(result);
            }
            m_toWriter.notify_one();
        }
    }

    void run(const Job &job, Result &result, std::optional<ZipWriter::Deflater> &deflater, QByteArray &input)
    {
        const QByteArray &path = m_items[std::size_t(job.item)].path;
        // The chunk at offset 262144 is read from 229376 on, 32 KiB early. Those bytes only prime
        // the deflater and are left out of the CRC; the first chunk has none.
        const qint64 primed = std::min(job.offset, window);
        readPiece(path, job.offset - primed, primed + job.length, input);
        result.crc =
            quint32(crc32_z(0, reinterpret_cast<const Bytef *>(input.constData() + primed), z_size_t(job.length)));
        if (!deflater)
            deflater.emplace(m_level);
        // Only the last piece ends the stream, so the chunks of a file written one after another
        // form a single deflate stream.
        result.data = deflater->run(input, qsizetype(primed), input.size(), job.last);
        // A whole file that deflating would not shrink is stored.
        if (job.offset == 0 && job.last && result.data.size() >= job.length) {
            // Copied, because the worker reads its next job into the same buffer. An empty file
            // comes this way too, as its deflated form cannot be smaller than 0 bytes.
            result.data = QByteArray(input.constData(), input.size());
            result.stored = true;
        }
    }

    const std::vector<Item> &m_items;
    const std::vector<Job> &m_jobs;
    const int m_level;
    const CancelToken m_cancel;
    const std::size_t m_ahead;

    std::mutex m_mutex;
    std::condition_variable m_toWorkers;
    std::condition_variable m_toWriter;
    std::vector<Result> m_slots;
    qint64 m_next = 0;
    qint64 m_taken = 0;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads; // last: joined first
};

// Looks at the item itself without following a link. Anything but a folder, link or regular file
// stays Kind::Other and gets no entry.
Planned plan(const Item &item)
{
    struct stat st;
    if (::lstat(item.path.constData(), &st) != 0)
        throw ConversionError::unreadable(displayed(item.path));
    Planned planned;
    planned.mode = st.st_mode;
    planned.modified = st.st_mtime;
    if (S_ISDIR(st.st_mode)) {
        planned.kind = Kind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        planned.kind = Kind::Link;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(item.path.constData(), target.data(), std::size_t(target.size()));
        if (n < 0)
            throw ConversionError::unreadable(displayed(item.path));
        target.truncate(n);
        planned.target = target;
    } else if (S_ISREG(st.st_mode)) {
        planned.kind = Kind::File;
        planned.size = st.st_size;
    }
    return planned;
}

// The length depends only on the name and `zip64`, never on the sizes or the CRC. This lets
// write() put a header first and later patch it with one of equal length.
QByteArray localHeader(const Central &entry, quint16 needed, bool zip64)
{
    QByteArray header;
    put32(header, localSignature);
    put16(header, needed);
    put16(header, entry.flags);
    put16(header, entry.method);
    put16(header, entry.dosTime);
    put16(header, entry.dosDate);
    put32(header, entry.crc);
    put32(header, zip64 ? quint32(max32) : quint32(entry.compressed));
    put32(header, zip64 ? quint32(max32) : quint32(entry.size));
    put16(header, quint16(entry.name.size()));
    // The time stamp takes 9 bytes, the ZIP64 field 20: a 4-byte head and two 8-byte sizes.
    put16(header, quint16((zip64 ? 20 : 0) + 9));
    header += entry.name;
    if (zip64) {
        put16(header, zip64Tag);
        put16(header, 16);
        // The plain size comes first here, the other way round from the fixed fields above.
        put64(header, entry.size);
        put64(header, entry.compressed);
    }
    putTime(header, entry.modified);
    return header;
}

QByteArray centralHeader(const Central &entry)
{
    const bool bigSizes = entry.zip64Sizes || entry.size >= max32 || entry.compressed >= max32;
    const bool bigOffset = entry.offset >= max32;
    QByteArray extra;
    if (bigSizes || bigOffset) {
        put16(extra, zip64Tag);
        // Holds just the values whose 32-bit fields carry the marker, sizes before offset: 16
        // bytes for the sizes, 8 for the offset, 24 for both.
        put16(extra, quint16((bigSizes ? 16 : 0) + (bigOffset ? 8 : 0)));
        if (bigSizes) {
            put64(extra, entry.size);
            put64(extra, entry.compressed);
        }
        if (bigOffset)
            put64(extra, entry.offset);
    }
    putTime(extra, entry.modified);

    QByteArray header;
    put32(header, centralSignature);
    put16(header, madeBy);
    // The zip version needed to extract: 4.5 for ZIP64, 2.0 for deflate, 1.0 for stored data.
    put16(header, bigSizes || bigOffset ? 45 : entry.method == 8 ? 20 : 10);
    put16(header, entry.flags);
    put16(header, entry.method);
    put16(header, entry.dosTime);
    put16(header, entry.dosDate);
    put32(header, entry.crc);
    put32(header, bigSizes ? quint32(max32) : quint32(entry.compressed));
    put32(header, bigSizes ? quint32(max32) : quint32(entry.size));
    put16(header, quint16(entry.name.size()));
    put16(header, quint16(extra.size()));
    put16(header, 0); // comment
    put16(header, 0); // disk
    put16(header, 0); // internal attributes
    put32(header, entry.attributes);
    put32(header, bigOffset ? quint32(max32) : quint32(entry.offset));
    header += entry.name;
    header += extra;
    return header;
}

void writeEnd(Output &out, const std::vector<Central> &entries)
{
    const qint64 start = out.offset();
    for (const Central &entry : entries)
        out.write(centralHeader(entry));
    const quint64 size = quint64(out.offset() - start);
    const quint64 count = entries.size();
    QByteArray end;
    // The limits themselves count as too large because they are the markers: 65535 entries already
    // need the ZIP64 records.
    if (count >= maxEntries16 || quint64(start) >= max32 || size >= max32) {
        const quint64 record = quint64(out.offset());
        put32(end, zip64EndSignature);
        // The bytes of this record after the length field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(end, 44);
        put16(end, madeBy);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, size);
        put64(end, quint64(start));
        put32(end, zip64LocatorSignature);
        put32(end, 0);
        // Where the ZIP64 end record starts. It was taken before anything of `end` was written,
        // and that record is the first thing in it.
        put64(end, record);
        put32(end, 1);
    }
    put32(end, endSignature);
    put16(end, 0);
    put16(end, 0);
    // A number too large for its field becomes the marker, which sends the reader to the ZIP64
    // record.
    put16(end, quint16(std::min(count, maxEntries16)));
    put16(end, quint16(std::min(count, maxEntries16)));
    put32(end, quint32(std::min(size, max32)));
    put32(end, quint32(std::min(quint64(start), max32)));
    put16(end, 0);
    out.write(end);
    // The end records are small and may still sit in the buffer.
    out.flush();
}

} // namespace

void write(int fd, const QString &output, const std::vector<Item> &items, const Progress &progress,
           const CancelToken &cancel, const Options &options)
{
    throwIfCancelled(cancel);
    std::vector<Planned> planned;
    planned.reserve(items.size());
    std::vector<Job> jobs;
    qint64 total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if ((i & 0x3ff) == 0x3ff)
            throwIfCancelled(cancel);
        // The length field has 16 bits; the limit also leaves room for the slash that a folder's
        // name gets.
        if (items[i].name.isEmpty() || items[i].name.size() > 0xFFF0)
            throw ConversionError::unreadable(displayed(items[i].path));
        Planned entry = plan(items[i]);
        if (entry.kind == Kind::File) {
            entry.firstJob = qint64(jobs.size());
            // A piece of at least 1 keeps the loop below moving for an empty file, which gets one
            // job of length 0. A file of 1100000 bytes gets four chunks of 262144 and a last one
            // of 51424.
            const qint64 piece = entry.size <= wholeFileBytes ? std::max<qint64>(entry.size, 1) : chunkBytes;
            for (qint64 at = 0; at == 0 || at < entry.size; at += piece)
                jobs.push_back({qsizetype(i), at, std::min(piece, entry.size - at), at + piece >= entry.size});
            entry.jobs = qint64(jobs.size()) - entry.firstJob;
            total += entry.size;
        }
        planned.push_back(std::move(entry));
    }

    const int threads = options.threads > 0 ? options.threads : ThreadBudget::size();
    // The calling thread counts as one, so one less is asked for and one is added back for the
    // pool. The lease is declared before the pool and so is given back only after the workers have
    // ended.
    const ThreadBudget::Lease lease = ThreadBudget::acquire(threads - 1);
    // The pool keeps references to `items` and `jobs`, so neither may change from here on.
    Pool pool(items, jobs, options.level, lease.count() + 1, cancel);

    Output out(fd, output);
    std::vector<Central> central;
    central.reserve(items.size());
    qint64 done = 0;
    if (progress)
        progress(0, total);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Planned &entry = planned[i];
        // These have no jobs, so skipping them does not put the results out of step with the
        // items.
        if (entry.kind == Kind::Other)
            continue;
        throwIfCancelled(cancel);
        Central record;
        record.name = items[i].name;
        if (entry.kind == Kind::Folder)
            record.name += '/';
        if (!isAscii(record.name) && isUtf8(record.name))
            record.flags |= utf8Flag;
        std::tie(record.dosTime, record.dosDate) = dosTime(entry.modified);
        record.modified = entry.modified;
        // The upper half holds the Unix mode with its file type bits, which is what marks a
        // symbolic link as one.
        record.attributes = quint32(entry.mode & 0xFFFF) << 16;
        if (entry.kind == Kind::Folder)
            record.attributes |= 0x10; // the DOS folder bit
        record.offset = quint64(out.offset());

        if (entry.kind != Kind::File) {
            // A link's data is its target. A folder has an empty one, which gives size 0 and CRC
            // 0.
            const QByteArray &data = entry.target;
            record.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(data.constData()), z_size_t(data.size())));
            record.size = record.compressed = quint64(data.size());
            out.write(localHeader(record, 10, false));
            out.write(data);
            central.push_back(std::move(record));
            continue;
        }

        record.size = quint64(entry.size);
        // With a single job the CRC, the method and the compressed size are known before the
        // header is written, so no patch is needed.
        if (entry.jobs == 1) {
            Result result = pool.take();
            if (result.failure)
                std::rethrow_exception(result.failure);
            record.method = result.stored ? 0 : 8;
            record.crc = result.crc;
            record.compressed = quint64(result.data.size());
            out.write(localHeader(record, result.stored ? 10 : 20, false));
            out.write(result.data);
        } else {
            // The header goes first; its CRC and compressed size once known.
            record.method = 8;
            // Chosen from the plain size, because the header's length is settled here while the
            // compressed size is still unknown.
            record.zip64Sizes = entry.size >= zip64FileBytes;
            const qint64 at = out.offset();
            out.write(localHeader(record, record.zip64Sizes ? 45 : 20, record.zip64Sizes));
            uLong crc = 0;
            quint64 compressed = 0;
            for (qint64 j = 0; j < entry.jobs; ++j) {
                Result result = pool.take();
                if (result.failure)
                    std::rethrow_exception(result.failure);
                const Job &job = jobs[std::size_t(entry.firstJob + j)];
                // Joins the CRCs of two neighbouring pieces without reading the data again; it
                // needs the plain length of the second one.
                crc = crc32_combine(crc, result.crc, z_off_t(job.length));
                compressed += quint64(result.data.size());
                out.write(result.data);
                done += job.length;
                if (progress)
                    progress(done, total);
            }
            // Takes back what the chunks added, since the line after this branch adds the whole
            // size for either kind of file.
            done -= entry.size;
            // This header has no ZIP64 fields, so a compressed size that reaches the marker cannot
            // be recorded in it.
            if (!record.zip64Sizes && compressed >= max32)
                throw ConversionError::unreadable(displayed(items[i].path));
            record.crc = quint32(crc);
            record.compressed = compressed;
            // Same name and same ZIP64 choice as the first header, so it covers exactly those
            // bytes.
            out.patch(at, localHeader(record, record.zip64Sizes ? 45 : 20, record.zip64Sizes));
        }
        done += entry.size;
        if (progress)
            progress(done, total);
        central.push_back(std::move(record));
    }
    // The last look at the cancel token; once past it, the directory is written to its end.
    throwIfCancelled(cancel);
    writeEnd(out, central);
}

} // namespace tovi::TreeZip
