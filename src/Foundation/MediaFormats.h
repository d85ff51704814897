#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace tovi {

// Extension sets of the media layer and the transport-stream sniff.
namespace MediaFormats {

// Lower-case video extensions classified as video by extension alone (their
// content types are ambiguous or unknown): mkv, webm, avi, … ts, vob, rm, rmvb.
const QSet<QString> &unreadableVideoExtensions();
// Lower-case audio extensions classified as audio by extension alone: ogg, oga, opus, …
const QSet<QString> &unreadableAudioExtensions();
// Lower-case extensions that the media layer cannot read at all (empty today:
// FFmpeg reads every extension of the two sets above).
const QSet<QString> &cannotReadExtensions();
// Whether the media layer cannot read files with this lower-case extension.
bool cannotRead(const QString &extension);

// Whether the file starts like an MPEG transport stream (sync byte 0x47 at 0
// and, when the file is longer than one packet, at 188). Reads at most 189
// bytes; nullopt when the file cannot be opened or read.
std::optional<bool> isTransportStream(const QString &path);
// The same test on the first bytes of a file.
bool isTransportStreamHeader(const QByteArray &header);

} // namespace MediaFormats
} // namespace tovi
