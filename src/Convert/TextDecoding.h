#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovi {

// Text files of any origin: byte-order marks, UTF-8, UTF-16 without a mark
// (only on evidence), Windows-1252, ISO Latin-1.
namespace TextDecoding {

// The text of a file's bytes, or nullopt when a byte-order mark promises an
// encoding the bytes break. Empty bytes give empty text. Thread-safe, no state.
std::optional<QString> decode(const QByteArray &bytes);

// Strict decoders, also used on their own. nullopt on any invalid sequence.
std::optional<QString> utf8(QByteArrayView bytes);
std::optional<QString> utf16(QByteArrayView bytes, bool littleEndian);
std::optional<QString> windows1252(QByteArrayView bytes);
QString latin1(QByteArrayView bytes);

} // namespace TextDecoding
} // namespace tovi
