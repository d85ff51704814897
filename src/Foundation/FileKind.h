#pragma once

#include <QString>

namespace tovi {

class ContentType;

// What a dropped or selected file is, as far as formats and tools care.
enum class FileKind {
    image,
    pdf,
    document,
    spreadsheet,
    presentation,
    audio,
    video,
    subtitle,
    ebook,
    archive,
    folder,
    other
};

// A path as the classifier sees it: where it leads once symbolic links are
// followed, and what is there. One lstat for a clean absolute path that is not
// a link (what file managers hand over); realpath and stat otherwise.
struct FileTarget
{
    QString path;
    bool exists = false;
    bool isDirectory = false;
    // Only regular files are ever opened by the probes.
    bool isRegular = false;

    static FileTarget of(const QString &path);
};

namespace FileKinds {

// The kind of the file or folder at `path`. Never fails: reads at most the
// file's status, 189 bytes of a ".ts" file and 16 bytes when sniffing.
FileKind of(const QString &path);
FileKind of(const FileTarget &target);
// The kind of a content type (no file access).
FileKind kind(const ContentType &type);
// The case name ("image", "folder", …).
QString name(FileKind kind);

// The path with every symbolic link resolved; the cleaned absolute path when
// it cannot be resolved (a missing file).
QString resolvedPath(const QString &path);
// Text after the last dot of the last path component, as written (empty for
// none, for a leading dot and for a trailing dot).
QString pathExtension(const QString &path);

} // namespace FileKinds
} // namespace tovi
