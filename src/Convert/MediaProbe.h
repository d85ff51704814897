#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

class HeaderFile;

// Answers about ISO base media files (MP4, MOV, M4A) without opening them as
// media: a bounded walk over the top-level boxes.
namespace MediaProbe {

// Largest movie box payload read into memory.
inline constexpr quint64 movieBoxLimit = 64ull << 20;
// Top-level boxes examined before the walk gives up (a file of millions of
// tiny boxes must not stall the caller).
inline constexpr int maxTopLevelBoxes = 10000;

// Whether the movie box lists a sound handler; nullopt when the file cannot be
// read or has no usable movie box.
std::optional<bool> hasAudioTrack(const QString &path);
// Same, on an open file.
std::optional<bool> hasAudioTrack(const HeaderFile &file);

// The payload of the first top-level box of this four-letter type, or nullopt
// (missing, malformed walk, payload above `limit`, read failure). A payload cut
// short by the end of the file is returned as far as it goes.
std::optional<QByteArray> topLevelBox(const char (&type)[5], const HeaderFile &file, quint64 limit);
// Every handler type ("vide", "soun", "meta"…) of the "hdlr" boxes in a movie
// box payload, at any depth, in file order.
QStringList handlerTypes(const QByteArray &movieBox);

} // namespace MediaProbe
} // namespace tovi
