#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi::FileActions {

// The total size in bytes of the files; nothing when any path is a folder
// (checked in order: the first folder ends the walk). A path that cannot be
// read adds 0. Symbolic links are followed.
std::optional<qint64> totalFileSize(const QStringList &paths);

// A byte count as the file manager shows it, in decimal units: "Zero KB",
// "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB" (KB without decimals, MB
// with one, larger units with two, trailing zeros dropped).
QString formatFileSize(qint64 bytes, const QLocale &locale = QLocale());

} // namespace tovi::FileActions
