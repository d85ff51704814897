#pragma once

#include <QString>

namespace tovi {

class ContentType;

// What a dropped or selected file is, as far as formats and tools care.
enum class FileKind { image, pdf, document, spreadsheet, presentation, audio, video, subtitle, ebook, archive, folder, other };

namespace FileKinds {

// The kind of the file or folder at `path`. Never fails: reads at most the
// file's status, 189 bytes of a ".ts" file and 16 bytes when sniffing.
FileKind of(const QString &path);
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
