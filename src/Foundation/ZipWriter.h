#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovi {

// Writes ZIP archives: local headers, data, central directory and end record,
// no extra fields, no folder entries, no ZIP64, no data descriptors. Deflating
// runs in parallel, pigz style: a large entry is cut into chunks that are
// compressed on a few threads (each primed with the 32 KiB before it) and
// joined into one deflate stream; small entries are compressed whole, several
// at once.
//
// archive() builds a whole archive in memory; FileArchive writes one to a file
// entry by entry, so that entries made on the fly (a sheet written row by row,
// pictures saved to files) are never held whole.
namespace ZipWriter {

enum class Method {
    Stored,
    // Deflated at level 9; an entry that deflating would not shrink (an empty
    // one, a JPEG) is stored instead, as zip does.
    Deflated,
};

// A raw deflate stream (no zlib or gzip wrapper) with the CRC-32 and size of
// the bytes it holds.
struct Deflated
{
    QByteArray data;
    quint32 crc = 0;
    qint64 size = 0;
};

struct Entry
{
    // Relative, '/'-separated; written as UTF-8 (flagged when not ASCII).
    QString name;
    QByteArray bytes;
    Method method = Method::Deflated;
    // Data deflated beforehand (see DeflateStream): written as it is, deflated
    // even where storing would be smaller; `bytes` must then be empty and
    // `method` Deflated.
    std::optional<Deflated> deflated = std::nullopt;
};

struct Options
{
    // Worker threads, the calling thread included; 0 = one per hardware
    // thread. Never more than there are chunks to compress.
    int threads = 0;
    // Entries above this are cut into chunks of this size (the last one
    // shorter), clamped to 64 KiB…64 MiB.
    qsizetype chunkBytes = 256 << 10;
    // The entries' time stamp; invalid = now (local time, as zip records it).
    QDateTime modified;
    // zlib's level (1…9) of a DeflateStream on its own; archive() and
    // FileArchive always deflate at 9.
    int level = 9;
    // A DeflateStream's caller also deflates while chunks wait. Off where the
    // caller only feeds it (reading files): one more worker then takes the
    // caller's share, so that deflating never waits on the next read.
    bool callerDeflates = true;
};

// One raw deflate stream (level 1 … 9), reset for every piece: each worker
// keeps its own. Throws Refused when zlib fails.
class Deflater
{
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Deflates bytes[begin, end), primed with the window before `begin`; a last
    // piece ends the stream, any other ends on a byte boundary (sync flush) so
    // that the next piece can follow it.
    QByteArray run(const QByteArray &bytes, qsizetype begin, qsizetype end, bool last);

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
};

// Why entries cannot become an archive: a refused name (empty, absolute, with
// an empty, "." or ".." segment, a backslash or NUL), a name used twice, or a
// size past the 32-bit format (no ZIP64: an entry or the archive reaching
// 0xFFFFFFFF bytes, or 0xFFFF entries or more, since those values mark ZIP64
// records). Also a failure inside zlib.
class Refused : public Error
{
public:
    explicit Refused(QString reason)
        : m_reason(std::move(reason))
    {}
    QString description() const override { return m_reason; }

private:
    QString m_reason;
};

// The archive of `entries`, in the order given. Throws Refused, Cancelled
// (checked between chunks) or std::bad_alloc. Every thread it starts has
// ended when it returns or throws.
QByteArray archive(const std::vector<Entry> &entries, const CancelToken &cancel = {}, const Options &options = {});

// Deflates bytes handed over piece by piece while the caller is still making
// them: every full chunk (Options::chunkBytes) is compressed at once on a
// worker thread, primed with the 32 KiB before it, so that by the end only the
// tail is left. The result is the very stream archive() writes for the same
// bytes and options. Holds only the last 32 KiB of input and the chunks in
// flight (at most twice the worker count before append() waits for the
// oldest). Workers: Options::threads, or one per hardware thread.
//
// Used from one thread. The destructor stops and joins every worker, finished
// or not.
class DeflateStream
{
public:
    explicit DeflateStream(const CancelToken &cancel = {}, const Options &options = {});
    // Hands the stream to `out` in order as its chunks are done (on the
    // calling thread, from append() and finish()) instead of keeping it:
    // finish()'s data is then empty. An exception from `out` fails the stream.
    DeflateStream(std::function<void(QByteArrayView)> out, const CancelToken &cancel, const Options &options);
    ~DeflateStream();
    DeflateStream(const DeflateStream &) = delete;
    DeflateStream &operator=(const DeflateStream &) = delete;

    // Takes a copy of the bytes. Once cancelled, or after a failure, further
    // input is only counted.
    void append(QByteArrayView bytes);
    // Input written in place: space() gives room for `available` (> 0) more
    // bytes, commit() hands over the first `length` of them. Nothing else may
    // be called between the two.
    char *space(qsizetype &available);
    void commit(qsizetype length);
    // Deflates the tail, ending the stream (an empty stream is a valid empty
    // deflate stream), and waits for every chunk. Throws Cancelled, Refused
    // (a failure inside zlib) or std::bad_alloc. Call it once; nothing may be
    // appended after it.
    Deflated finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Writes an archive to a file as its entries come. Each local header goes out
// before its data with the CRC and sizes left zero, and is filled in once the
// entry ends (pwrite), so the descriptor must be a regular file open for
// writing, positioned where the archive starts. The central directory is kept
// until finish(). Holds a small write buffer, the compressed chunks in flight
// and, for add(), the entries given.
//
// Throws Refused as archive() does, and for a failed read or write. Used from
// one thread; after a throw, drop it (the file is then no archive).
class FileArchive
{
public:
    explicit FileArchive(int fd, const CancelToken &cancel = {}, const Options &options = {});
    ~FileArchive();
    FileArchive(const FileArchive &) = delete;
    FileArchive &operator=(const FileArchive &) = delete;

    // Entries at hand, written in the order given: deflated on the workers
    // as archive() deflates them (a Deflated entry that would not shrink is
    // stored).
    void add(const std::vector<Entry> &entries);
    // An entry made in pieces: begin(), append()…, end(). A Deflated one is
    // deflated as it comes (always, even where storing would be smaller).
    void begin(const QString &name, Method method);
    void append(QByteArrayView bytes);
    void end();
    // The regular file at `path` as an entry, read a piece at a time.
    void addFile(const QString &name, const QString &path, Method method);
    // Writes the central directory and the end record, and flushes. Nothing
    // may be added after it.
    void finish();
    // Bytes of the archive so far.
    qint64 size() const;

private:
    friend QByteArray archive(const std::vector<Entry> &, const CancelToken &, const Options &);
    FileArchive(QByteArray *memory, const CancelToken &cancel, const Options &options);

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace ZipWriter
} // namespace tovi
