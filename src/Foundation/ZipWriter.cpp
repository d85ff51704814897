/*
 * Writes ZIP archives to a descriptor or into memory, deflating on several threads.
 * FileArchive::add compresses a batch of entries through runJobs; begin, append and end stream one
 * entry through a DeflateStream and fill in its header afterwards. Both ways cut the input into
 * chunks that Deflater turns into consecutive parts of one raw deflate stream, and addPiece joins
 * their checksums. Headers and data go out through put as they come, while the central directory
 * collects in memory until finish writes it. One entry must end before another begins or the
 * archive is finished; failures and cancellation surface as exceptions.
 */
#include "Foundation/ZipWriter.h"

#include "Foundation/ThreadBudget.h"

#include <QDate>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTime>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::ZipWriter {

namespace {

// 0xFFFFFFFF and 0xFFFF in a size, offset or count field mean "see the ZIP64
// record", which this writer never makes: stay below them.
constexpr quint64 maxField32 = 0xFFFFFFFEu;
constexpr qsizetype maxEntries = 0xFFFE;
// The name length field has 16 bits and counts UTF-8 bytes, not characters.
constexpr qsizetype maxNameBytes = 0xFFFF;

// How far back deflate can refer. Each chunk after the first gets this much of the input before it
// as a dictionary.
constexpr qsizetype window = 32 << 10;
// The level FileArchive compresses at. maximumCompressionFlag tells readers of it, so the two must
// change together.
constexpr int archiveLevel = 9;
// zlib's memory level: 9 at level 9 (no slower than 8 there, a little smaller
// on long pieces); 8 below, as gzip and pigz use, some 5 % faster at level 6
// on 128 KiB pieces.
constexpr int memLevelFor(int level)
{
    return level >= 9 ? 9 : 8;
}

// putU32 writes the low byte first, so this lands in the file as 50 4B 03 04.
constexpr quint32 localSignature = 0x04034b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint16 versionNeeded = 20;
constexpr quint16 versionMadeBy = (3 << 8) | 20; // Unix, 2.0: the external attributes hold a mode
constexpr quint16 utf8Flag = 1 << 11;
constexpr quint16 maximumCompressionFlag = 1 << 1; // deflate option bits 01 = level 9
constexpr quint32 regularFile0644 = 0100644u << 16;
// The signature's 4 bytes and the 26 that putHeader writes; the name comes after them.
constexpr qsizetype localHeaderBytes = 30;

// A piece of one entry: compressed (or, for stored entries, only checksummed)
// by one worker.
struct Job
{
    // With piece, the slot for the result. No two jobs share a slot, so workers write to it
    // without a lock.
    qsizetype entry = 0;
    qsizetype piece = 0;
    qsizetype begin = 0;
    qsizetype end = 0;
    bool deflate = false;
    bool last = false;
};

// What is kept of a piece once it is run. The CRC and length are those of the uncompressed bytes;
// deflated stays empty for a stored entry.
struct Piece
{
    QByteArray deflated;
    uLong crc = 0;
    qsizetype length = 0;
};

} // namespace

struct Deflater::Stream
{
    z_stream z{};
};

Deflater::Deflater(int level)
    : m_stream(std::make_unique<Stream>())
{
    level = std::clamp(level, 1, 9);
    // Window bits of -15 ask zlib for raw deflate without its own header and trailer, the form ZIP
    // entries hold.
    if (deflateInit2(&m_stream->z, level, Z_DEFLATED, -15, memLevelFor(level), Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
}

Deflater::~Deflater()
{
    deflateEnd(&m_stream->z);
}

// Deflates bytes[begin, end) as one part of a longer stream. A part that is not the last ends in a
// sync flush, which stops on a byte boundary without closing the stream, so parts made on
// different threads can be joined end to end. One object can run many parts, but only one at a
// time.
QByteArray Deflater::run(const QByteArray &bytes, qsizetype begin, qsizetype end, bool last)
{
    z_stream &stream = m_stream->z;
    // A reset keeps the level and zlib's memory but forgets earlier input, so parts of different
    // entries can follow each other.
    if (deflateReset(&stream) != Z_OK)
        throw Refused(QStringLiteral("zlib could not reset its stream"));
    if (begin > 0) {
        // A part that begins at 131072 gets the bytes from 98304 on as its dictionary. Matches may
        // then reach back over the cut, and a reader can resolve them because it has just inflated
        // those bytes.
        const qsizetype from = std::max<qsizetype>(0, begin - window);
        if (deflateSetDictionary(&stream, reinterpret_cast<const Bytef *>(bytes.constData() + from), uInt(begin - from))
            != Z_OK)
            throw Refused(QStringLiteral("zlib refused the dictionary"));
    }
    const qsizetype length = end - begin;
    // Only an estimate: the loop below grows the buffer when a flush needs more.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(length))) + 16, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData() + begin));
    stream.avail_in = uInt(length);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int result = ::deflate(&stream, flush);
        if (result == Z_STREAM_END)
            break;
        // Z_BUF_ERROR only means that no progress was possible; the two checks below deal with
        // that.
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw Refused(QStringLiteral("zlib failed to deflate"));
        // As long as zlib fills the output to its end it may have more to give, so only room left
        // over shows that the flush came out whole.
        if (!last && stream.avail_in == 0 && stream.avail_out > 0)
            break; // the flush is complete
        // A full buffer of 1000 bytes becomes 1564. Growing may move the data, so next_out is
        // taken anew.
        if (stream.avail_out == 0) {
            const qsizetype used = out.size();
            out.resize(used + used / 2 + 64);
            stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
            stream.avail_out = uInt(out.size() - used);
        }
    }
    out.truncate(out.size() - qsizetype(stream.avail_out));
    // Pieces wait for the rest of their stream: hold only what they use.
    out.squeeze();
    return out;
}

namespace {

// The name as written, or a reason to refuse it.
QByteArray checkedName(const QString &name)
{
    // Name and reason go in with one arg() call, so a “%2” inside the name is left as it is.
    const auto refuse = [&](const char *why) {
        return Refused(QStringLiteral("The entry name “%1” %2.").arg(name, QLatin1String(why)));
    };
    if (name.isEmpty())
        throw Refused(QStringLiteral("An entry has no name."));
    if (name.startsWith(u'/'))
        throw refuse("is absolute");
    if (name.contains(u'\\') || name.contains(QChar(0)))
        throw refuse("holds a backslash or NUL");
    // “a//b” and “dir/” both have an empty segment and are refused, so no folder entries can be
    // written.
    for (const QStringView segment : QStringView(name).split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            throw refuse("has an empty, “.” or “..” segment");
    }
    QByteArray utf8 = name.toUtf8();
    // 40000 letters “é” make 80000 bytes and are refused here.
    if (utf8.size() > maxNameBytes)
        throw refuse("is too long");
    return utf8;
}

bool isAscii(const QByteArray &bytes)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the test without the
    // cast.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

struct DosTime
{
    quint16 time = 0;
    quint16 date = 0;
};

DosTime dosTime(const QDateTime &when)
{
    // DOS times carry no zone: local time goes in, and an invalid date stands for the current
    // time.
    const QDateTime local = (when.isValid() ? when : QDateTime::currentDateTime()).toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    if (date.year() < 1980)
        return {0, (1 << 5) | 1}; // 1980-01-01 00:00, the earliest a DOS date holds
    // The year has seven bits counted from 1980; later dates become 2107-12-31 23:59:58.
    if (date.year() > 2107)
        return {quint16((23 << 11) | (59 << 5) | 29), quint16((127 << 9) | (12 << 5) | 31)};
    // 13:45:30 on 2024-05-06 gives the time 13 << 11 | 45 << 5 | 15 = 28079 and the date 44 << 9 |
    // 5 << 5 | 6 = 22694. Seconds are halved, so an odd one is lost.
    return {quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2)),
            quint16(((date.year() - 1980) << 9) | (date.month() << 5) | date.day())};
}

// Runs jobs on `threads` workers, the calling thread among them, biggest
// first. Stops early on cancellation or the first failure, which is rethrown
// once every worker has ended.
void runJobs(const std::vector<Job> &jobs, std::vector<std::vector<Piece>> &pieces, const std::vector<Entry> &entries,
             int threads, const CancelToken &cancel)
{
    std::vector<size_t> order(jobs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Starting with the longest pieces keeps one of them from being left to run alone at the end.
    // Results go to the slot each job names, so this order does not show in the archive.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return jobs[a].end - jobs[a].begin > jobs[b].end - jobs[b].begin; });

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    // An exception that left a thread would end the process, so the catch below keeps the first
    // one for the caller.
    const auto work = [&]() noexcept {
        try {
            // Made at the first job that deflates and then reused; a worker that meets only stored
            // pieces sets up no zlib state.
            std::optional<Deflater> deflater;
            for (;;) {
                if (failed.load(std::memory_order_relaxed) || cancel.stop_requested())
                    return;
                // Hands each index to one worker. Relaxed order is enough, because the results are
                // read only after the threads are joined.
                const size_t index = next.fetch_add(1, std::memory_order_relaxed);
                if (index >= order.size())
                    return;
                const Job &job = jobs[order[index]];
                const QByteArray &bytes = entries[size_t(job.entry)].bytes;
                Piece &piece = pieces[size_t(job.entry)][size_t(job.piece)];
                piece.length = job.end - job.begin;
                piece.crc =
                    crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData() + job.begin), z_size_t(piece.length));
                if (job.deflate) {
                    if (!deflater)
                        deflater.emplace(archiveLevel);
                    piece.deflated = deflater->run(bytes, job.begin, job.end, job.last);
                }
            }
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };

    {
        std::vector<std::jthread> pool;
        // The calling thread works too, so one fewer is asked for: 8 threads and 3 jobs ask for 2
        // helpers, and no jobs ask for none.
        const ThreadBudget::Lease lease =
            ThreadBudget::acquire(int(std::min(size_t(std::max(threads, 1)), std::max<size_t>(jobs.size(), 1)) - 1));
        const size_t helpers = size_t(lease.count());
        pool.reserve(helpers);
        for (size_t i = 0; i < helpers; ++i) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error &) {
                break; // fewer threads will do
            }
        }
        work();
    } // joins the pool
    // A failure is reported ahead of a cancellation. The check after it is needed because workers
    // that see a stop leave pieces undone without raising an error.
    if (failure)
        std::rethrow_exception(failure);
    throwIfCancelled(cancel);
}

int threadCount(const Options &options)
{
    if (options.threads > 0)
        return options.threads;
    return ThreadBudget::size();
}

// Entries are cut every `chunk` bytes from the start, so that a stream of
// unknown length is cut at the same places.
qsizetype chunkSize(const Options &options)
{
    // From 64 KiB to 64 MiB. The lower end keeps a chunk longer than the window holdFull() copies
    // from its end; the upper one keeps its length within zlib's uInt.
    return std::clamp<qsizetype>(options.chunkBytes, 64 << 10, 64 << 20);
}

// The size and CRC-32 of the pieces joined.
void addPiece(Deflated &to, const Piece &piece)
{
    // Works from the two checksums and the second length, without the bytes. Pieces must be added
    // in stream order.
    to.crc = quint32(crc32_combine(to.crc, piece.crc, z_off_t(piece.length)));
    to.size += piece.length;
}

} // namespace

// A chunk of the stream: its input (the window before it first) and, once
// run, its piece.
struct Chunk
{
    QByteArray input; // may be longer than `end`
    // Input before primed is the dictionary; from primed to end is the chunk itself. With chunks
    // of 64 KiB the first runs from 0 to 65536 and a later full one from 32768 to 98304.
    qsizetype primed = 0;
    qsizetype end = 0;
    Piece piece;
    bool done = false; // under the stream's mutex
};

// The calling thread cuts the input and hands out results; workers take chunks from the queue, run
// them and mark them done. The mutex is not recursive, and run, fail, takeBuffer, giveBack,
// handOut and close may lock it, so call them without holding it.
struct DeflateStream::State
{
    CancelToken cancel;
    qsizetype chunk = 0;
    int level = archiveLevel;
    ThreadBudget::Lease lease;
    size_t maxWorkers = 1;
    // How many chunks may be queued or running before submit() keeps the caller from producing
    // more, which bounds the memory a fast producer takes.
    size_t maxInFlight = 2;
    // Whether submit() may run queued chunks on the calling thread. The last chunk runs there in
    // either case, and so does each one while there is no worker.
    bool callerDeflates = true;

    // Touched by the calling thread only.
    QByteArray pending; // window + chunk bytes: the window before the uncut input, then that input
    qsizetype primed = 0;
    qsizetype filled = 0; // of pending
    // A full chunk not yet submitted: only a byte after it tells whether it
    // ends the stream.
    std::unique_ptr<Chunk> held;
    QByteArray discard; // space() once cancelled or failed
    bool discarding = false;
    qint64 size = 0;
    bool finished = false;
    std::optional<Deflater> ownDeflater;

    std::mutex mutex;
    std::condition_variable queued;            // to the workers: a chunk to run, or closing
    std::condition_variable ran;               // to the caller: a chunk is done
    std::deque<std::unique_ptr<Chunk>> chunks; // in stream order; added and taken by the caller
    std::function<void(QByteArrayView)> out;
    Deflated handedOut;
    std::deque<Chunk *> queue;
    // Chunks queued or being run; finish() waits for zero.
    size_t unfinished = 0;
    bool closing = false;
    std::exception_ptr failure;
    // Tells that failure is set, for checks made without the mutex.
    std::atomic<bool> failed{false};
    std::vector<std::jthread> workers;
    std::vector<QByteArray> spare; // input buffers of chunks run, for new pending input

    qsizetype bufferBytes() const { return window + chunk; }

    // An input buffer of bufferBytes(), reused when one is spare.
    QByteArray takeBuffer()
    {
        {
            const std::lock_guard lock(mutex);
            if (!spare.empty()) {
                QByteArray buffer = std::move(spare.back());
                spare.pop_back();
                return buffer;
            }
        }
        return QByteArray(bufferBytes(), Qt::Uninitialized);
    }

    void giveBack(QByteArray &&buffer)
    {
        if (buffer.size() != bufferBytes())
            return;
        const std::lock_guard lock(mutex);
        // Enough for the chunks in flight, the held one and pending; further buffers are freed.
        if (spare.size() < maxInFlight + 2)
            spare.push_back(std::move(buffer));
    }

    // Moves the full pending input into `held`; the next input starts with
    // the window before it.
    void holdFull()
    {
        auto chunkNow = std::make_unique<Chunk>();
        chunkNow->input = std::move(pending);
        chunkNow->primed = primed;
        chunkNow->end = filled;
        pending = takeBuffer();
        // Copied while the chunk is still held: once it is submitted, its buffer may be given back
        // and reused.
        std::memcpy(pending.data(), chunkNow->input.constData() + filled - window, size_t(window));
        primed = window;
        filled = window;
        held = std::move(chunkNow);
    }

    // Deflates one chunk unless the work is cancelled or has failed already;
    // a failure is kept for finish().
    void run(Chunk &chunk, std::optional<Deflater> &deflater, bool last) noexcept
    {
        // A chunk skipped here is still marked done by whoever called run(), so unfinished reaches
        // zero and finish() does not wait forever.
        if (failed.load(std::memory_order_relaxed) || cancel.stop_requested())
            return;
        try {
            const qsizetype length = chunk.end - chunk.primed;
            chunk.piece.length = length;
            chunk.piece.crc =
                crc32_z(0, reinterpret_cast<const Bytef *>(chunk.input.constData() + chunk.primed), z_size_t(length));
            if (!deflater)
                deflater.emplace(level);
            chunk.piece.deflated = deflater->run(chunk.input, chunk.primed, chunk.end, last);
        } catch (...) {
            fail();
        }
        // Only the deflated bytes have to wait for their turn; the input buffer is free for new
        // input.
        giveBack(std::exchange(chunk.input, QByteArray()));
    }

    void work() noexcept
    {
        std::optional<Deflater> deflater;
        std::unique_lock lock(mutex);
        for (;;) {
            queued.wait(lock, [&] { return closing || !queue.empty(); });
            if (closing)
                return;
            Chunk *chunk = queue.front();
            queue.pop_front();
            lock.unlock();
            // Not the last chunk: one reaches the queue only after a byte has followed it. The
            // lock is released meanwhile so that the other threads go on.
            run(*chunk, deflater, false);
            lock.lock();
            // Set under the lock, with the results complete. Once the lock is released the caller
            // may free the chunk, so it is not touched again.
            chunk->done = true;
            --unfinished;
            ran.notify_all();
        }
    }

    // Hands a full chunk to the workers, starting one more while there are
    // fewer than chunks; runs it here when no thread can be started.
    void submit(std::unique_ptr<Chunk> chunk)
    {
        // The deque owns the chunk from here on. The pointer stays valid until handOut() pops it,
        // which takes done and happens on this same thread.
        Chunk *raw = chunk.get();
        std::unique_lock lock(mutex);
        chunks.push_back(std::move(chunk));
        // Adds a worker with each chunk up to maxWorkers, so a short stream starts few threads.
        if (workers.size() < maxWorkers) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                // the workers there are will do
            }
        }
        if (workers.empty()) {
            lock.unlock();
            run(*raw, ownDeflater, false);
            raw->done = true;
            handOut();
            return;
        }
        queue.push_back(raw);
        ++unfinished;
        queued.notify_one();
        // While more chunks wait in the queue than there are workers, this
        // thread deflates one too: the workers still find one each waiting,
        // so none of them runs dry meanwhile (and it waits while too many are
        // in flight).
        while (unfinished > maxInFlight || (callerDeflates && queue.size() > workers.size())) {
            // With 4 workers the limit is 12. A caller that deflates takes a chunk as soon as 5
            // are queued; one that does not waits here at 13 unfinished until a worker brings them
            // down to 12.
            if (queue.empty() || !callerDeflates) {
                ran.wait(lock);
                continue;
            }
            Chunk *chunk = queue.front();
            queue.pop_front();
            lock.unlock();
            run(*chunk, ownDeflater, false);
            lock.lock();
            chunk->done = true;
            --unfinished;
            ran.notify_all();
        }
        lock.unlock();
        handOut();
    }

    void fail() noexcept
    {
        const std::lock_guard lock(mutex);
        // Call this from a catch block, where there is a current exception to keep. The first one
        // wins.
        if (!failure)
            failure = std::current_exception();
        failed = true;
    }

    // Gives the chunks done at the front of the stream to `out`, in order.
    void handOut()
    {
        // Without a receiver the deflated chunks stay in the deque until finish() joins them.
        if (!out)
            return;
        for (;;) {
            {
                const std::lock_guard lock(mutex);
                // A chunk that is done early waits for those before it: with the second done and
                // the first not, nothing goes out.
                if (chunks.empty() || !chunks.front()->done)
                    return;
            }
            // Read without the mutex: nobody writes to a chunk that is done, and only this thread
            // adds to or takes from the deque. The workers can go on while out runs.
            const Piece &piece = chunks.front()->piece;
            if (!failed.load(std::memory_order_relaxed) && !cancel.stop_requested()) {
                try {
                    out(QByteArrayView(piece.deflated));
                    addPiece(handedOut, piece);
                } catch (...) {
                    // What out throws, such as put() refusing an archive too large, is kept and
                    // comes out of finish().
                    fail();
                }
            }
            const std::lock_guard lock(mutex);
            // Chunks are dropped after a failure or a stop too, without reaching out.
            chunks.pop_front();
        }
    }

    // Stops the workers after the chunks they are running and joins them.
    void close() noexcept
    {
        // The threads are joined outside the lock, since a worker needs the mutex to finish its
        // chunk. Clearing this vector joins them, and a second close() finds it empty.
        std::vector<std::jthread> joining;
        {
            const std::lock_guard lock(mutex);
            closing = true;
            // Queued chunks will not be run, so they are taken off here; those being run count
            // themselves off.
            unfinished -= queue.size();
            queue.clear();
            joining.swap(workers);
        }
        queued.notify_all();
        joining.clear();
    }
};

DeflateStream::DeflateStream(const CancelToken &cancel, const Options &options)
    : m_state(std::make_unique<State>())
{
    m_state->cancel = cancel;
    m_state->chunk = chunkSize(options);
    m_state->level = std::clamp(options.level, 1, 9);
    // The caller keeps producing input; the workers deflate it.
    m_state->lease = ThreadBudget::acquire(threadCount(options));
    m_state->callerDeflates = options.callerDeflates;
    // With a lease of none and a caller that deflates there are no workers, and submit() runs each
    // chunk in place.
    m_state->maxWorkers = size_t(m_state->lease.count());
    // With 8 threads asked for, a lease of 7 makes 8 workers, and a lease of 8 stays at 8.
    if (!options.callerDeflates) // the caller's own share, within the threads asked for
        m_state->maxWorkers = std::min(m_state->maxWorkers + 1, size_t(threadCount(options)));
    m_state->maxInFlight = 3 * std::max<size_t>(m_state->maxWorkers, 1);
}

DeflateStream::DeflateStream(std::function<void(QByteArrayView)> out, const CancelToken &cancel, const Options &options)
    : DeflateStream(cancel, options)
{
    m_state->out = std::move(out);
}

DeflateStream::~DeflateStream()
{
    // Must come before the members go: spare is declared after workers and would be destroyed
    // first, while a worker may still give a buffer back.
    m_state->close();
}

void DeflateStream::append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        qsizetype room = 0;
        // There is room after each call, since a full chunk is moved aside first, so the loop
        // ends.
        char *to = space(room);
        const qsizetype n = std::min(room, bytes.size());
        std::memcpy(to, bytes.data(), size_t(n));
        commit(n);
        bytes = bytes.sliced(n);
    }
}

// Gives the place where the next input can be written directly and how much fits; commit() then
// tells how much was written. The pointer is good until the next space() or finish().
char *DeflateStream::space(qsizetype &available)
{
    State &s = *m_state;
    Q_ASSERT(!s.finished);
    // Decided once here and read by commit(), so a stop arriving between the two does not change
    // where the bytes are taken to be.
    s.discarding = s.failed.load(std::memory_order_relaxed) || s.cancel.stop_requested();
    if (s.discarding) {
        // After a stop or a failure the caller can go on writing into this scratch memory;
        // finish() then reports the reason.
        if (s.discard.isEmpty())
            s.discard = QByteArray(64 << 10, Qt::Uninitialized);
        available = s.discard.size();
        return s.discard.data();
    }
    if (s.pending.isEmpty())
        s.pending = s.takeBuffer();
    else if (s.filled == s.primed + s.chunk)
        s.holdFull();
    available = s.primed + s.chunk - s.filled;
    return s.pending.data() + s.filled;
}

void DeflateStream::commit(qsizetype length)
{
    State &s = *m_state;
    Q_ASSERT(!s.finished);
    // Counts discarded bytes too; finish() compares the sum only after success.
    s.size += length;
    if (s.discarding || length <= 0)
        return;
    s.filled += length;
    // A byte follows the held chunk: it does not end the stream.
    if (s.held)
        s.submit(std::exchange(s.held, nullptr));
}

Deflated DeflateStream::finish()
{
    State &s = *m_state;
    Q_ASSERT(!s.finished);
    s.finished = true;
    Chunk tail;
    if (s.held) {
        // Nothing followed the held chunk: it ends the stream.
        tail = std::move(*s.held);
        s.held.reset();
    } else {
        // Empty when nothing was written; the result is still a complete deflate stream, made of
        // one empty final block.
        tail.input = std::move(s.pending);
        tail.primed = s.primed;
        tail.end = s.filled;
    }
    s.pending = QByteArray();
    // The last chunk is deflated here while the workers finish the others; it only has to be
    // joined after them.
    s.run(tail, s.ownDeflater, true);
    {
        std::unique_lock lock(s.mutex);
        // Only this thread submits chunks, so the count cannot rise again.
        s.ran.wait(lock, [&] { return s.unfinished == 0; });
    }
    s.close();
    if (s.out) {
        s.handOut();
        // Tested after handOut(), which may itself have failed; the tail must not follow a gap.
        if (!s.failed && !s.cancel.stop_requested()) {
            try {
                s.out(QByteArrayView(tail.piece.deflated));
                addPiece(s.handedOut, tail.piece);
            } catch (...) {
                s.fail();
            }
        }
    }
    // The workers are joined, so failure is read without the mutex. It is reported ahead of a
    // cancellation.
    if (s.failure)
        std::rethrow_exception(s.failure);
    throwIfCancelled(s.cancel);
    if (s.out) {
        Q_ASSERT(s.handedOut.size == s.size);
        return s.handedOut;
    }

    Deflated out;
    // Summed first so that the joined stream is allocated in one go.
    qsizetype total = tail.piece.deflated.size();
    for (const auto &chunk : s.chunks)
        total += chunk->piece.deflated.size();
    out.data.reserve(total);
    for (const auto &chunk : s.chunks) {
        out.data += chunk->piece.deflated;
        addPiece(out, chunk->piece);
    }
    out.data += tail.piece.deflated;
    addPiece(out, tail.piece);
    s.chunks.clear();
    Q_ASSERT(out.size == s.size);
    return out;
}

namespace {

void putU16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void putU32(QByteArray &out, quint32 value)
{
    putU16(out, quint16(value));
    putU16(out, quint16(value >> 16));
}

// What a local and a central header share, from the version needed on.
struct Header
{
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    bool deflated = false;
};

// Writes the 26 bytes that have the same layout in both headers. A deflated entry “é.txt” gets the
// flags 0x802: a UTF-8 name and level 9.
void putHeader(QByteArray &out, const QByteArray &name, const Header &h, DosTime stamp)
{
    putU16(out, versionNeeded);
    putU16(out, quint16((isAscii(name) ? 0 : utf8Flag) | (h.deflated ? maximumCompressionFlag : 0)));
    putU16(out, h.deflated ? Z_DEFLATED : 0);
    putU16(out, stamp.time);
    putU16(out, stamp.date);
    putU32(out, h.crc);
    putU32(out, h.compressedSize);
    putU32(out, h.size);
    putU16(out, quint16(name.size()));
    putU16(out, 0); // no extra field
}

constexpr qsizetype bufferBytes = 1 << 20;
// The signature takes 4 bytes; version, flags, method, time and date take 2 each.
constexpr qint64 crcFieldOffset = 14; // within a local header

} // namespace

struct FileArchive::State
{
    int fd = -1;
    // Set for an archive in memory; fd, buffer and flushed are then unused.
    QByteArray *memory = nullptr;
    off_t start = 0; // the descriptor's offset where the archive starts
    CancelToken cancel;
    Options options;
    DosTime stamp;

    QByteArray buffer; // written, not yet flushed to fd
    qint64 flushed = 0;
    // The central headers of the entries completed so far.
    QByteArray directory;
    qsizetype count = 0;
    QSet<QByteArray> names;
    bool finished = false;

    // The entry being streamed.
    bool open = false;
    QByteArray openName;
    qint64 headerAt = 0;
    Header openHeader;
    std::optional<DeflateStream> stream;

    // Where the next byte goes. For a descriptor this counts from start, so an archive placed
    // after other data holds offsets from its own beginning.
    qint64 at() const { return memory ? memory->size() : flushed + buffer.size(); }

    void flush()
    {
        qsizetype done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::write(fd, buffer.constData() + done, size_t(buffer.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            // A short write goes on from where it stopped, but zero counts as a failure, or the
            // loop might never end.
            if (n <= 0)
                throw Refused(QStringLiteral("The archive could not be written: %1").arg(qt_error_string(errno)));
            done += n;
        }
        flushed += buffer.size();
        buffer.resize(0); // keeps its memory
    }

    // Adds bytes at the end of the archive, refusing an archive that would
    // pass the 32-bit format.
    void put(QByteArrayView bytes)
    {
        // Checked before anything is added; this also keeps the offsets in the headers within 32
        // bits.
        if (quint64(at()) + quint64(bytes.size()) > maxField32)
            throw Refused(QStringLiteral("The archive is too large without ZIP64."));
        if (memory) {
            memory->append(bytes);
            return;
        }
        buffer.append(bytes);
        if (buffer.size() >= bufferBytes)
            flush();
    }

    // Overwrites bytes written earlier.
    void patch(qint64 offset, const QByteArray &bytes)
    {
        if (memory) {
            std::memcpy(memory->data() + offset, bytes.constData(), size_t(bytes.size()));
            return;
        }
        // put() flushes its buffer whole, so bytes added in one call are either all in the file or
        // all still here.
        if (offset >= flushed) {
            std::memcpy(buffer.data() + (offset - flushed), bytes.constData(), size_t(bytes.size()));
            return;
        }
        flush();
        qsizetype done = 0;
        // pwrite leaves the descriptor's own offset alone, so the next flush goes on after the
        // bytes written last.
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), start + off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw Refused(QStringLiteral("The archive could not be written: %1").arg(qt_error_string(errno)));
            done += n;
        }
    }

    // A new entry's name, checked against the format and the names before.
    QByteArray claimName(const QString &name)
    {
        Q_ASSERT(!finished && !open);
        if (count >= maxEntries)
            throw Refused(QStringLiteral("More than %1 entries need ZIP64.").arg(maxEntries));
        QByteArray utf8 = checkedName(name);
        if (names.contains(utf8))
            throw Refused(QStringLiteral("The entry name “%1” is used twice.").arg(name));
        // Names are compared as UTF-8 bytes, so “a.txt” and “A.txt” differ. A name stays taken and
        // counted even when writing its entry fails later.
        names.insert(utf8);
        ++count;
        return utf8;
    }

    void localHeader(const QByteArray &name, const Header &h)
    {
        QByteArray out;
        out.reserve(localHeaderBytes + name.size());
        putU32(out, localSignature);
        putHeader(out, name, h, stamp);
        out.append(name);
        // Added in one call, which patch() relies on.
        put(out);
    }

    void centralHeader(const QByteArray &name, const Header &h, qint64 offset)
    {
        putU32(directory, centralSignature);
        putU16(directory, versionMadeBy);
        putHeader(directory, name, h, stamp);
        putU16(directory, 0); // no comment
        putU16(directory, 0); // disk 0
        putU16(directory, 0); // internal attributes
        putU32(directory, regularFile0644);
        putU32(directory, quint32(offset));
        directory.append(name);
        if (quint64(directory.size()) > maxField32)
            throw Refused(QStringLiteral("The archive is too large without ZIP64."));
    }
};

FileArchive::FileArchive(int fd, const CancelToken &cancel, const Options &options)
    : m_state(std::make_unique<State>())
{
    m_state->fd = fd;
    // Fails for a pipe: end() goes back to a header already written, so the descriptor must be
    // seekable.
    m_state->start = ::lseek(fd, 0, SEEK_CUR);
    if (m_state->start < 0)
        throw Refused(QStringLiteral("The archive’s file cannot be written in place."));
    m_state->cancel = cancel;
    m_state->options = options;
    m_state->options.level = archiveLevel; // the headers say level 9
    m_state->stamp = dosTime(options.modified);
}

FileArchive::FileArchive(QByteArray *memory, const CancelToken &cancel, const Options &options)
    : m_state(std::make_unique<State>())
{
    // Not owned: the array must outlive this object. New bytes go after what it already holds.
    m_state->memory = memory;
    m_state->cancel = cancel;
    m_state->options = options;
    m_state->options.level = archiveLevel; // the headers say level 9
    m_state->stamp = dosTime(options.modified);
}

// Neither flushes nor closes the descriptor, which stays the caller's. Without finish() the
// archive has no central directory, and bytes still buffered are dropped.
FileArchive::~FileArchive() = default;

qint64 FileArchive::size() const
{
    return m_state->at();
}

void FileArchive::add(const std::vector<Entry> &entries)
{
    State &s = *m_state;
    // Refuses the whole batch before a name of it is claimed.
    if (s.count + qsizetype(entries.size()) > maxEntries)
        throw Refused(QStringLiteral("More than %1 entries need ZIP64.").arg(maxEntries));
    std::vector<QByteArray> names;
    names.reserve(entries.size());
    for (const Entry &entry : entries) {
        names.push_back(s.claimName(entry.name));
        // An entry deflated beforehand must have no plain bytes, Method::Deflated and a size that
        // is not negative.
        if (entry.deflated && (!entry.bytes.isEmpty() || entry.method != Method::Deflated || entry.deflated->size < 0))
            throw Refused(QStringLiteral("The entry “%1” is deflated already.").arg(entry.name));
        const quint64 size = entry.deflated ? quint64(entry.deflated->size) : quint64(entry.bytes.size());
        if (size > maxField32 || (entry.deflated && quint64(entry.deflated->data.size()) > maxField32))
            throw Refused(QStringLiteral("The entry “%1” is too large without ZIP64.").arg(entry.name));
    }
    throwIfCancelled(s.cancel);

    // Cut every entry into pieces of chunkBytes (stored ones too: their CRCs
    // are computed on the pool as well).
    const qsizetype chunk = chunkSize(s.options);
    std::vector<Job> jobs;
    std::vector<std::vector<Piece>> pieces(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
        const qsizetype size = entries[e].bytes.size();
        // Empty entries and those deflated beforehand need no job.
        if (size == 0)
            continue;
        // Rounds up: 300000 bytes in chunks of 131072 make 3 pieces, the last from 262144 to
        // 300000.
        const qsizetype count = (size + chunk - 1) / chunk;
        // Sized before the workers start, so that the slots do not move under them.
        pieces[e].resize(size_t(count));
        for (qsizetype p = 0; p < count; ++p) {
            jobs.push_back({qsizetype(e), p, p * chunk, std::min(size, (p + 1) * chunk),
                            entries[e].method == Method::Deflated, p == count - 1});
        }
    }
    runJobs(jobs, pieces, entries, threadCount(s.options), s.cancel);

    for (size_t e = 0; e < entries.size(); ++e) {
        Header h;
        if (const std::optional<Deflated> &given = entries[e].deflated) {
            h = {given->crc, quint32(given->data.size()), quint32(given->size), true};
        } else {
            Deflated joined;
            quint64 deflatedSize = 0;
            for (const Piece &piece : pieces[e]) {
                addPiece(joined, piece);
                deflatedSize += quint64(piece.deflated.size());
            }
            const quint64 storedSize = quint64(entries[e].bytes.size());
            // Deflate can make data longer: 100 bytes that come out as 105 are stored as they are.
            // An empty entry is stored too.
            const bool deflated = entries[e].method == Method::Deflated && storedSize > 0 && deflatedSize < storedSize;
            h = {joined.crc, quint32(deflated ? deflatedSize : storedSize), quint32(storedSize), deflated};
        }
        // Taken before the header is written, because the directory points at the local header and
        // not at the data.
        const qint64 offset = s.at();
        s.localHeader(names[e], h);
        if (entries[e].deflated) {
            s.put(entries[e].deflated->data);
        } else if (h.deflated) {
            for (Piece &piece : pieces[e]) {
                s.put(piece.deflated);
                // Freed as soon as it is written, so the batch's memory shrinks as the archive
                // grows.
                piece.deflated = QByteArray();
            }
        } else {
            s.put(entries[e].bytes);
        }
        s.centralHeader(names[e], h, offset);
    }
}

void FileArchive::begin(const QString &name, Method method)
{
    State &s = *m_state;
    s.openName = s.claimName(name);
    throwIfCancelled(s.cancel);
    s.headerAt = s.at();
    // Checksum and sizes are not known yet; zeros hold their place until end(). The method is
    // settled here, so a streamed entry stays deflated even when storing would be shorter.
    s.openHeader = Header{0, 0, 0, method == Method::Deflated};
    s.localHeader(s.openName, s.openHeader);
    s.open = true;
    if (method == Method::Deflated) {
        s.stream.emplace(
            [this](QByteArrayView bytes) {
                // Runs on the thread that appends or ends the entry, not on a worker, so the
                // archive's state needs no lock.
                m_state->put(bytes);
                m_state->openHeader.compressedSize += quint32(bytes.size());
            },
            s.cancel, s.options);
    }
}

void FileArchive::append(QByteArrayView bytes)
{
    State &s = *m_state;
    Q_ASSERT(s.open);
    // Checked before the sum goes into 32 bits, where it would wrap.
    if (quint64(s.openHeader.size) + quint64(bytes.size()) > maxField32)
        throw Refused(QStringLiteral("The entry “%1” is too large without ZIP64.").arg(QString::fromUtf8(s.openName)));
    s.openHeader.size += quint32(bytes.size());
    if (s.stream) {
        // The stream computes the checksum and notices a stop itself; end() then reports it.
        s.stream->append(bytes);
        return;
    }
    throwIfCancelled(s.cancel);
    s.openHeader.crc =
        quint32(crc32_z(s.openHeader.crc, reinterpret_cast<const Bytef *>(bytes.data()), z_size_t(bytes.size())));
    s.put(bytes);
    s.openHeader.compressedSize += quint32(bytes.size());
}

void FileArchive::end()
{
    State &s = *m_state;
    Q_ASSERT(s.open);
    if (s.stream) {
        // Has to come before the header is patched: the last compressed bytes go out here and
        // complete compressedSize.
        const Deflated done = s.stream->finish();
        s.stream.reset();
        s.openHeader.crc = done.crc;
    }
    QByteArray fields;
    putU32(fields, s.openHeader.crc);
    putU32(fields, s.openHeader.compressedSize);
    putU32(fields, s.openHeader.size);
    // Replaces the 12 bytes from offset 14 to 26 of the local header, in the order putHeader wrote
    // them.
    s.patch(s.headerAt + crcFieldOffset, fields);
    s.centralHeader(s.openName, s.openHeader, s.headerAt);
    s.open = false;
}

void FileArchive::addFile(const QString &name, const QString &path, Method method)
{
    // O_NONBLOCK keeps open() from waiting on a named pipe, which the fstat below then refuses.
    // O_NOFOLLOW makes it fail when the path itself is a symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw Refused(QStringLiteral("“%1” could not be read.").arg(path));
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw Refused(QStringLiteral("“%1” is no regular file.").arg(path));
    begin(name, method);
    // One byte more than the file's size, up to 1 MiB, so the buffer is never empty. The loop goes
    // by what read() returns, not by this size, so a file that grows meanwhile is taken as read.
    QByteArray piece(qsizetype(std::min<off_t>(st.st_size + 1, bufferBytes)), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), size_t(piece.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Refused(QStringLiteral("“%1” could not be read.").arg(path));
        if (n == 0)
            break;
        append(QByteArrayView(piece.constData(), n));
    }
    end();
}

void FileArchive::finish()
{
    State &s = *m_state;
    Q_ASSERT(!s.open && !s.finished);
    throwIfCancelled(s.cancel);
    s.finished = true;
    // Noted before the directory is added, since put() moves the end of the archive.
    const qint64 directoryOffset = s.at();
    s.put(s.directory);
    QByteArray end;
    putU32(end, endSignature);
    putU16(end, 0); // this disk
    putU16(end, 0); // the directory's disk
    // Entries on this disk, then entries in all; the same number, as there is one disk.
    // claimName() keeps it within 16 bits.
    putU16(end, quint16(s.count));
    putU16(end, quint16(s.count));
    putU32(end, quint32(s.directory.size()));
    putU32(end, quint32(directoryOffset));
    putU16(end, 0); // no comment
    s.put(end);
    s.directory = QByteArray();
    // Sends out what is still buffered; the descriptor stays open.
    if (!s.memory)
        s.flush();
}

QByteArray archive(const std::vector<Entry> &entries, const CancelToken &cancel, const Options &options)
{
    QByteArray bytes;
    FileArchive writer(&bytes, cancel, options);
    writer.add(entries);
    writer.finish();
    return bytes;
}

} // namespace tovi::ZipWriter
