#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tovi {

// Everything a conversion can produce, in wheel order. zip, tar and tgz stand
// together and are handled as one range by the queue.
enum class OutputFormat {
    png,
    jpg,
    webp,
    heic,
    tiff,
    avif,
    bmp,
    gif,
    pdf,
    docx,
    txt,
    rtf,
    html,
    md,
    xlsx,
    csv,
    tsv,
    mp4,
    mov,
    m4a,
    wav,
    aiff,
    flac,
    srt,
    vtt,
    zip,
    tar,
    tgz,
    extract,
};

namespace Formats {

inline constexpr int count = 29;
// Every case in order.
const std::array<OutputFormat, count> &all();

// The case name ("tgz", "extract" included).
QString rawValue(OutputFormat format);
// The case whose name equals the text exactly.
std::optional<OutputFormat> fromRawValue(const QString &raw);
// Extension of written files: the raw value, "tar.gz" for tgz, empty for extract.
QString fileExtension(OutputFormat format);
// How texts name the format: upper-cased raw value, "TAR.GZ", "UNZIP".
QString label(OutputFormat format);
// m4a, wav, aiff and flac.
bool isAudioOnly(OutputFormat format);
// zip, tar or tgz.
bool isArchive(OutputFormat format);
// Whether a source extension (any case) names this same format.
bool matchesExtension(OutputFormat format, const QString &extension);

} // namespace Formats
} // namespace tovi
