#pragma once

#include <QByteArray>
#include <QFileDevice>

namespace tovi {

// Reads an open file from its position up to `limit` bytes and one more, so a
// caller can tell a file that is too long. The buffer follows the file's size,
// never the limit: a small file never costs a buffer of the limit. A file that
// grows while it is read is still read up to the limit.
QByteArray readAtMost(QFileDevice &file, qint64 limit);

} // namespace tovi
