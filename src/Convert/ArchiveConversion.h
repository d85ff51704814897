#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tovi {

// Zip, tar and tar.gz archives of the items of one request, written in
// process (see TreeZip and TreeTar), and extraction in process through
// libarchive.
namespace ArchiveConversion {

// Packs the items (files, folders, symbolic links; in request order) into
// "<item name>.zip" or, for several items, "Archive.zip" in the first item's
// folder, numbered when taken. Returns the published path. Errors come back
// as the user should read them (cancellation passes unchanged).
QString zip(const QStringList &sources, const Progress &progress, const CancelToken &cancel);

// The same as a .tar (or .tar.gz when gzip is set) archive.
QString tar(const QStringList &sources, bool gzip, const Progress &progress, const CancelToken &cancel);

// Unpacks an archive next to itself: a bare .gz becomes the file inside it, any
// other archive a folder (its lone top-level folder, or a folder named after
// the archive). Member names keep their bytes. Returns the result's path.
// Members that cannot be unpacked safely are left out: the result is still
// saved, and PartlySaved names them. Errors pass to the caller as they are
// (the queue rewrites them for the user).
QString extract(const QString &archive, const Progress &progress, const CancelToken &cancel);

// Items of one request that share one parent folder; their entry names are
// relative to it.
struct ArchiveGroup
{
    QString directory;
    // Entry paths relative to `directory`, spelled as the file system does:
    // each item's name, then for a folder everything inside it, parents first.
    QList<QByteArray> paths;

    bool operator==(const ArchiveGroup &other) const = default;
};

// The zip entry lists, one group per parent folder in order of first
// appearance. Throws ConversionError when two items share a name.
QList<ArchiveGroup> archiveEntries(const QStringList &items, const CancelToken &cancel = {});

// ".DS_Store", "__MACOSX" or a name starting with "._" (case matters).
bool isMetadataName(const QByteArray &name);

// The archive's name without its last extension, and without ".tar" (any
// case) before it: "backup.tar.gz" and "backup.tgz" give "backup".
QString archiveStem(const QString &archiveName);

// A folder the system shows as one document, such as "Tool.app".
bool isPackage(const QString &path);

// How much free space extraction keeps. Tests replace it; production code
// never changes it.
struct Setup
{
    // Extraction stops once its volume would keep less free space than this,
    // or than half the space free when it started, whichever is smaller.
    qint64 reserveBytes = qint64(1) << 30;
};
Setup setup();
void setSetup(const Setup &setup);

} // namespace ArchiveConversion
} // namespace tovi
