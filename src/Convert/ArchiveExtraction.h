#pragma once

#include "Foundation/ConversionError.h"
#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>
#include <vector>

namespace tovi {

// Unpacking of archives in process through libarchive, for the extraction
// route: member names stay the bytes the archive holds, each member that
// cannot be unpacked is known by name, and nothing is written outside the
// folder given.
namespace ArchiveExtraction {

// Why one member was left out.
enum class Refusal {
    Unsafe,      // its path, or a link it needs, leads outside the folder
    Special,     // a device, a FIFO or a socket
    NameTooLong, // its path does not fit the file system
    Damaged,     // its header or data could not be read
    Unwritable,  // the file system refused it
};

struct Skipped
{
    QByteArray member; // its name in the archive
    Refusal reason;
};

// What the unpacking watches while it writes.
struct Watch
{
    // Stop (with the free-space error) once the output's volume has less than
    // this many bytes free; negative: no limit.
    qint64 spaceLimit = -1;
    // Bytes of the archive read so far, of its size.
    std::function<void(qint64 read, qint64 size)> progress;
    CancelToken cancel;
};

// An archive file opened for reading: a regular file only, opened without
// blocking (a FIFO or a device named like an archive is refused, never read).
class Source
{
public:
    // Throws ConversionError::unreadable when it cannot be opened, and the
    // not-an-archive error for anything but a regular file.
    explicit Source(const QString &path);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    int fd() const { return m_fd; }
    qint64 size() const { return m_size; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};

// Unpacks every member it can into `folder`, an empty private folder whose
// path holds no symbolic link. Members are left out (and listed) when their
// path leads outside the folder, through a symbolic link or past PATH_MAX,
// when they are devices, FIFOs or sockets, or when they are damaged or cannot
// be written. Files get the running user as owner and the archive's
// permissions without set-id bits, masked by the umask.
// Throws the damaged-archive error (unreadable as an archive: damaged,
// truncated, not an archive), the password error, the free-space error and
// Cancelled; then the folder holds whatever was written so far.
std::vector<Skipped> unpack(const Source &source, const QString &folder, const Watch &watch);

// Decompresses a gzip file into `output` (an open descriptor of a file in
// `outputFolder`). Throws as unpack() does, and SaveError when writing fails.
void gunzip(const Source &source, int output, const QString &outputFolder, const Watch &watch);

// The texts of the failures above.
ConversionError damaged(const QString &archive);
ConversionError passwordProtected(const QString &archive);
ConversionError notEnoughSpace();
// The failure of a job whose result was saved without the members listed.
QString skippedText(const QString &archive, const std::vector<Skipped> &skipped);

// The process's umask, read without changing it (022 when it cannot be read).
mode_t currentUmask();

} // namespace ArchiveExtraction
} // namespace tovi
