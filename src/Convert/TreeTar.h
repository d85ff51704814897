#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace tovi {

// Writes a tar stream in GNU tar's format of files, folders and links read
// from disk, plain or as one gzip member deflated on several threads. File
// data is read straight into the compressor's input, a chunk at a time.
namespace TreeTar {

struct Item
{
    // Where it is read from, as the file system spells it.
    QByteArray path;
    // Its member name, kept as the bytes they are (a long one goes in a
    // long-name record).
    QByteArray name;
};

struct Options
{
    bool gzip = false;
    // Deflate workers; 0 = what the thread budget gives.
    int threads = 0;
    // zlib's level.
    int level = 6;
};

// Bytes of regular files read so far, of all there are to read.
using Progress = std::function<void(qint64 done, qint64 total)>;

// Writes the tar of `items`, in the order given, to `fd`, a new regular file
// open for writing (`output` names it in errors). A folder becomes a "name/"
// entry, a symbolic link a link entry (never followed), a regular file seen
// before under another name a hard link to that name; FIFOs and devices are
// stored as such, sockets left out. Modes, owners and times are kept. The
// stream ends with two zero blocks and is padded to 10 KiB records.
//
// Throws ConversionError::unreadable for an item that cannot be read (or
// shrank while being read), SaveError for a failed write, Cancelled (checked
// between reads of at most 128 KiB). Every thread it starts has ended when it
// returns or throws; after a throw the file is no archive.
void write(int fd, const QString &output, const std::vector<Item> &items, const Progress &progress,
           const CancelToken &cancel, const Options &options = {});

} // namespace TreeTar
} // namespace tovi
