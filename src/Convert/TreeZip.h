#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace tovi {

// Writes a zip archive of files, folders and symbolic links read from disk,
// compressing on several threads at once: small files whole, one per worker;
// large files in chunks of 256 KiB, each primed with the 32 KiB before it and
// joined into one deflate stream. Entries are written in the order given.
namespace TreeZip {

struct Item
{
    // Where it is read from, as the file system spells it.
    QByteArray path;
    // Its entry name, '/'-separated, kept as the bytes they are (flagged as
    // UTF-8 when they are UTF-8 and not ASCII).
    QByteArray name;
};

struct Options
{
    // Workers; 0 = what the thread budget gives.
    int threads = 0;
    // zlib's level.
    int level = 6;
};

// Bytes of regular files read so far, of all there are to read.
using Progress = std::function<void(qint64 done, qint64 total)>;

// Writes the archive of `items` to `fd`, a new regular file open for writing
// at its start (`output` names it in errors). A folder becomes a "name/"
// entry, a symbolic link an entry holding its target (never followed), a
// regular file a deflated entry (stored when deflating would not shrink it);
// FIFOs, sockets and devices are left out. Modes and times are kept (Unix
// attributes, the DOS time and the extended time stamp). Past 4 GiB or 65,534
// entries the archive takes ZIP64 records, as do entries of 4 GiB or more.
//
// Throws ConversionError::unreadable for an item that cannot be read (or
// shrank while being read), SaveError for a failed write, Cancelled (checked
// between chunks of at most 1 MiB). Every thread it starts has ended when it
// returns or throws; after a throw the file is no archive.
void write(int fd, const QString &output, const std::vector<Item> &items, const Progress &progress,
           const CancelToken &cancel, const Options &options = {});

} // namespace TreeZip
} // namespace tovi
