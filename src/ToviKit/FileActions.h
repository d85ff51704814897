#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tovi::FileActions {

// The total size in bytes of the files; nothing when any path is a folder
// (checked in order: the first folder ends the walk). A path that cannot be
// read adds 0. Symbolic links are followed.
std::optional<qint64> totalFileSize(const QStringList &paths);

} // namespace tovi::FileActions
