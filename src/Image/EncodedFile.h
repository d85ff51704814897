#pragma once

#include "Foundation/Work.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tovi::EncodedFile {

// Checks that `destination`'s folder takes a new file, encodes, and publishes
// the bytes under `destination` or the next free name beside it. Progress
// reaches 1 only once the file is in place. Returns the path written.
QString write(const QString &destination, const std::function<QByteArray()> &encode, const CancelToken &cancel,
              const Progress &progress);

} // namespace tovi::EncodedFile
