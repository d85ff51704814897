#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovi {

// The one place that claims output names. Nothing is ever replaced: a taken
// name moves the output to "<name> 2.<ext>", "<name> 3.<ext>"…
namespace OutputFile {

// Jobs run at once claim their names in the order they would claim them one by
// one: the queue gives each job's thread a wait for its turn, called before the
// thread's every claim (publish, writeNew, createFolder; after the flush). The
// wait throws Cancelled when the job is stopped meanwhile. Claims on other
// threads, and threads without a turn, claim at once.
class ClaimTurn
{
public:
    // Sets the calling thread's wait until this object goes.
    explicit ClaimTurn(std::function<void()> wait);
    ~ClaimTurn();
    ClaimTurn(const ClaimTurn &) = delete;
    ClaimTurn &operator=(const ClaimTurn &) = delete;

private:
    std::function<void()> m_wait;
    ClaimTurn *m_previous;
};

// Moves a finished file or folder (`partial`) to `destination` or, when that
// name is taken, to the next numbered name (renameat2 RENAME_NOREPLACE; link +
// unlink where the file system answers EINVAL, for files). `extension` is the
// output extension without dot ("tar.gz" allowed, empty for none). The content
// is flushed to disk before it takes the name, and the folder after. Returns
// the path actually published. Throws SaveError on failure (the partial stays).
QString publish(const QString &partial, const QString &destination, const QString &extension);

// publish() as done where the file system refuses RENAME_NOREPLACE: link +
// unlink for files, an empty folder claimed by mkdir and then replaced for
// folders.
QString publishWithoutRenameat2(const QString &partial, const QString &destination, const QString &extension);

// Writes bytes to a hidden partial file beside the destination and publishes
// it (see Partial::publish for the stop). Returns the published path; a failed
// or stopped write leaves nothing behind.
QString writeNew(const QString &destination, const QString &extension, const QByteArray &bytes,
                 const CancelToken &cancel = {});

// Writes bytes to `path` (created or truncated, mode 0644), flushed to disk
// when `sync`. Failures are SaveErrors about `reportedAs`. Not a claim: use it
// for partial files and private folders.
void writeFile(const QString &path, const QByteArray &bytes, const QString &reportedAs, bool sync = false);

// Creates the destination folder itself (mkdir, numbered on EEXIST); returns
// the path created.
QString createFolder(const QString &destination);

class Writeback;

// When a published name is flushed to its folder: at once, or by the caller
// with syncFolder(), once for a batch of names, before it reports them saved.
enum class FolderSync { now, byCaller };

// Makes the new names in `folder` last across a power loss.
void syncFolder(const QString &folder);

// A hidden partial file ".toviconvert-<uuid>-<name>" beside the destination,
// created O_EXCL with mode 0644 and kept open for writing: writers write
// through fd() or write(), never by reopening the path. Removed by the
// destructor unless published. Throws SaveError if it cannot be created.
class Partial
{
public:
    // How the content comes: a `growing` file is written out to the disk while
    // it grows, by a helper thread; a `small` one, written at once, starts
    // going to the disk with each write() (without waiting for it) and is
    // flushed by flush() or publish(); a `batched` one, written at once and
    // then flushed by flush() on another thread while the next of its batch is
    // made, goes to the disk with that flush, in one go.
    enum class Content { growing, small, batched };

    Partial(const QString &destination, const QString &extension, Content content = Content::growing);
    ~Partial();
    Partial(const Partial &) = delete;
    Partial &operator=(const Partial &) = delete;

    const QString &path() const { return m_path; }
    const QString &destination() const { return m_destination; }
    // The descriptor the partial was created with (write-only); -1 once
    // published or discarded.
    int fd() const { return m_fd; }
    // A new descriptor of the partial with `flags` (O_RDWR for a writer that
    // reads back; never O_TRUNC or O_CREAT), for the caller to close: opened by
    // name without following a link, and only while that name is still the file
    // this object made, so a name swapped for a link or another file is never
    // written. -1 with errno set otherwise (ESTALE for a swapped file).
    int reopen(int flags) const;
    // Appends all of `bytes`; a failure is a SaveError about the destination.
    void write(const QByteArray &bytes);
    // Flushes the content to disk and closes the file, so that publish() has
    // only the name to claim: a batch flushes its partials on several threads,
    // then claims their names in order. A failure is a SaveError about the
    // destination.
    void flush();
    // Flushes (unless flush() did) and closes the file, then publishes it (see
    // publish() above); returns the published path. A stop heard after the
    // flush throws Cancelled before the file takes a name (the partial is
    // then removed).
    QString publish(const CancelToken &cancel = {}, FolderSync folder = FolderSync::now);
    // Removes the partial now.
    void discard();

private:
    QString m_destination;
    QString m_extension;
    QString m_path;
    int m_fd = -1;
    bool m_done = false;
    // The file flush() flushed (device, inode): publish() need not flush it again.
    std::optional<std::pair<quint64, quint64>> m_flushed;
    std::unique_ptr<Writeback> m_writeback;
    bool m_small = false;
};

// Bytes set aside while an output is made, to be read back once: an unnamed file
// (O_TMPFILE, mode 0600) in `folder`, which nobody else can open and which is gone
// with the object or the process; in memory where the file system has no unnamed
// files. Failures are SaveErrors about `reportedAs`.
class Scratch
{
public:
    Scratch(const QString &folder, const QString &reportedAs);
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    void write(const QByteArray &bytes);
    // Everything written, from the start, in pieces of at most `pieceBytes`.
    void readBack(const std::function<void(const QByteArray &)> &piece, qsizetype pieceBytes = 1 << 20);
    // Whether the bytes are in a file (false: in memory).
    bool onDisk() const { return m_fd >= 0; }

private:
    QString m_reportedAs;
    int m_fd = -1;
    QByteArray m_memory;
};

// A hidden staging folder "<prefix><uuid>" (mode 0700) inside parentFolder;
// removed recursively by the destructor unless release()d.
class StagingFolder
{
public:
    StagingFolder(const QString &parentFolder, const QString &prefix);
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const QString &path() const { return m_path; }
    // Keeps the folder (the caller takes it over).
    void release();

private:
    QString m_path;
    bool m_released = false;
};

// Creates a scratch folder of the caller's at `path` (mode 0700), which
// removeUnfinished() removes too until forgotten (its owner removes it itself
// on every other way out). Throws SaveError when it cannot be made.
void createScratch(const QString &path);
void forgetScratch(const QString &path);

// Removes every partial file and staging folder still in the making, for a
// process about to end without unwinding (a second interrupt). Safe to call
// from any thread, never from a signal handler. Each of them is named in the
// process's UnfinishedRecord from before it is created until it is published
// or removed, so that the next start removes what a crash left.
void removeUnfinished();

// The folder for scratch files: TMPDIR when it names a folder, else /tmp.
QString temporaryFolder();

} // namespace OutputFile
} // namespace tovi
