#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace tovi {

// Reads an open file from its position up to `limit` bytes and one more, so a
// caller can tell a file that is too long. The buffer follows the file's size,
// never the limit: a small file never costs a buffer of the limit. A file that
// grows while it is read is still read up to the limit.
QByteArray readAtMost(QFileDevice &file, qint64 limit);

// A key's unlocalized value in the [Desktop Entry] group of the desktop entry
// at path, or nothing. Reading stops early on a file too long to be one.
std::optional<QString> desktopEntryValue(const QString &path, const QString &key);

} // namespace tovi
