/*
 * Decides which settings matter for a conversion, from the output format and the kinds of its
 * sources. Paths are first reduced to their distinct kinds; one source of a fitting kind is enough
 * to turn a flag on, even in a mixed batch.
 */
#include "Foundation/FileKind.h"
#include "Foundation/OutputSettings.h"

namespace tovi {

OutputOptions::OutputOptions(OutputFormat format, const QStringList &paths)
{
    QList<FileKind> kinds;
    for (const QString &path : paths) {
        const FileKind kind = FileKinds::of(path);
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    *this = OutputOptions(format, kinds);
}

OutputOptions::OutputOptions(OutputFormat format, const QList<FileKind> &kinds)
{
    const bool image = kinds.contains(FileKind::image);
    const bool media = kinds.contains(FileKind::video) || kinds.contains(FileKind::audio);
    switch (format) {
    // A PDF source turns on the quality but not the metadata choice, which needs an image.
    case OutputFormat::jpg:
        imageQuality = image || kinds.contains(FileKind::pdf);
        imageMetadata = image;
        break;
    case OutputFormat::webp:
        imageQuality = image;
        break;
    case OutputFormat::heic:
    case OutputFormat::avif:
        imageQuality = imageMetadata = image;
        break;
    case OutputFormat::gif:
        gif = media;
        break;
    case OutputFormat::mp4:
    case OutputFormat::mov:
        videoCodec = video = audioBitRate = media;
        break;
    case OutputFormat::m4a:
        audioBitRate = media;
        break;
    // The other formats leave the flags at their defaults.
    default:
        break;
    }
}

} // namespace tovi
