#pragma once

#include "Foundation/ContentType.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovi {

// The content type that a file's leading bytes announce.
namespace FileSniffer {

// Reads at most the first 16 bytes of the file; nullopt when it cannot be read
// or the bytes announce nothing known.
std::optional<ContentType> type(const QString &path);
// The type the leading bytes announce, or nullopt. Pure.
std::optional<ContentType> type(const QByteArray &header);

// Whether the leading bytes are an ISO base media file's type box (HEIF, AVIF,
// MP4, QuickTime…), whatever brand it names. Pure.
bool isIsoMedia(const QByteArray &header);

} // namespace FileSniffer
} // namespace tovi
