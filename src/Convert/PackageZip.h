#pragma once

#include "Foundation/Work.h"
#include "Foundation/ZipWriter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovi {

// Assembles ZIP packages (DOCX, XLSX…) in a private workspace and reads
// single entries out of ZIP files.
namespace PackageZip {

// A new empty folder "<tmp>/<name>-<UUID>" (mode 0700). The caller removes it
// and then calls OutputFile::forgetScratch (until then a process ending without
// unwinding removes it).
// Throws SaveError when it cannot be made.
QString makeWorkspace(const QString &name);

// A workspace made by makeWorkspace that is removed, with all it holds, when it
// goes out of scope.
struct Workspace
{
    explicit Workspace(const QString &name)
        : path(makeWorkspace(name))
    {}
    ~Workspace();
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    const QString path;
};

// Writes text as UTF-8 (or bytes) at relativePath inside the workspace,
// creating folders on the way and replacing a file there. Throws SaveError.
void write(const QString &text, const QString &relativePath, const QString &workspace);
void writeBytes(const QByteArray &bytes, const QString &relativePath, const QString &workspace);

// A part of a package held in memory: its name inside the package
// ('/'-separated, relative) and its bytes, or instead (bytes empty) its data
// deflated already, e.g. by a ZipWriter::DeflateStream while it was made.
struct Entry
{
    QString name;
    QByteArray bytes;
    std::optional<ZipWriter::Deflated> deflated = std::nullopt;
};

// Zips the workspace's regular files (in process, see ZipWriter) and publishes
// the archive at `destination` (numbered when taken, never replacing
// anything; nothing is left behind on failure or cancellation). The
// storedFirst top-level names come first, uncompressed, in the order given;
// the rest of the workspace follows sorted, deflated at level 9, folders
// recursed into (their files sorted by relative path), without folder
// entries or extra fields. Returns the published path. Throws SaveError when
// the workspace is missing or the destination's folder cannot take a file,
// Cancelled, and EditableImageError::unwritable(destination) for anything
// else: an empty workspace, a storedFirst name it lacks, a symlink or special
// file in it, a refused name, sizes past the 32-bit ZIP format, a failed write.
QString zip(const QString &workspace, const QString &destination, const QStringList &storedFirst,
            const CancelToken &cancel = {});

// The same from parts already in memory: the entries named in storedFirst (an
// entry of that name, or every entry under that folder name) come first in the
// order given, stored; the rest follow sorted by name, grouped by top-level
// item as in the workspace form, deflated (pre-deflated entries as given).
// Same errors; a name used twice, and a pre-deflated entry that should come
// first stored, are refused.
QString zip(const std::vector<Entry> &entries, const QString &destination, const QStringList &storedFirst,
            const CancelToken &cancel = {});

// The bytes of the entry named exactly `entry`, read through libzip; nullopt
// when the archive or entry is missing, unreadable, or larger than maxBytes;
// ConversionError when libzip cannot be loaded.
std::optional<QByteArray> readEntry(const QString &entry, const QString &archive, qint64 maxBytes = 512 << 20);

} // namespace PackageZip
} // namespace tovi
