#include "Convert/NativeAudioConversion.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Media/MediaTools.h"

namespace tovi::NativeAudioConversion {

QString convert(const QString &source, OutputFormat target, const QString &destination, const Progress &progress,
                const CancelToken &cancel)
{
    using Codec = MediaTools::AudioEncoding::Codec;
    switch (target) {
    case OutputFormat::wav:
        return MediaTools::exportAudio(source, Codec::pcm16LittleEndian, QStringLiteral("wav"), destination, progress,
                                       cancel);
    case OutputFormat::aiff:
        return MediaTools::exportAudio(source, Codec::pcm16BigEndian, QStringLiteral("aiff"), destination, progress,
                                       cancel);
    case OutputFormat::flac:
        return MediaTools::exportAudio(source, Codec::flac, QStringLiteral("flac"), destination, progress, cancel);
    default:
        throw ConversionError::unsupported(tr("media to %1", Formats::label(target)));
    }
}

} // namespace tovi::NativeAudioConversion
