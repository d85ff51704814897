#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

class HeaderFile;

// Lists the entry names of a ZIP file from its central directory alone: the
// file's tail and the directory are read, never an entry's data.
namespace ZipDirectory {

// The end record lies in the last 22 + 65,535 bytes.
inline constexpr quint64 searchWindow = 65557;
// Largest central directory read into memory (far above any iWork document).
inline constexpr quint64 maxDirectorySize = 32ull << 20;

struct Location
{
    quint64 offset = 0;
    quint64 size = 0;
    int count = 0;
    bool operator==(const Location &) const = default;
};

// Entry names in directory order (folders with their trailing slash), or
// nullopt when the file cannot be read or holds no usable (32-bit) directory.
std::optional<QStringList> entryNames(const QString &path);
std::optional<QStringList> entryNames(const HeaderFile &file);
// Where the directory lies, from the file's tail and total size; nullopt for no
// end record, a ZIP64 marker or a directory beyond the end of the file.
std::optional<Location> centralDirectory(const QByteArray &tail, quint64 fileSize);
// The names of the first `count` records that can be read; stops at the first
// damaged one.
QStringList entryNames(const QByteArray &directory, int count);
// The records' names as stored, for readers that turn names into text and so
// lose their bytes: the Info-ZIP Unicode path where a record carries a valid
// one, else the name field; ordered as the entries lie in the file (by local
// header offset). nullopt as entryNames().
std::optional<QList<QByteArray>> storedNames(const HeaderFile &file);
QList<QByteArray> storedNames(const QByteArray &directory, int count);
// Little-endian 32-bit number at `index` (the caller checks the bounds).
quint32 uint32(const QByteArray &bytes, qsizetype index);

} // namespace ZipDirectory
} // namespace tovi
