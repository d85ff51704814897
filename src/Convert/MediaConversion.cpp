#include "Convert/MediaConversion.h"

#include "Convert/NativeAudioConversion.h"
#include "Foundation/ConversionError.h"
#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/MediaFormats.h"
#include "Foundation/OutputNaming.h"
#include "Foundation/UnreadableMediaError.h"
#include "Media/MediaToolError.h"
#include "Media/MediaTools.h"
#include "Media/VideoCompressionPlan.h"
#include "Media/VideoGIF.h"
#include "Media/VideoSourceInfo.h"

#include <QFileInfo>

namespace tovi::MediaConversion {

namespace {

[[noreturn]] void unsupported(OutputFormat target)
{
    throw ConversionError::unsupported(tr("media to %1", Formats::label(target)));
}

void requireAudio(const QString &source, const CancelToken &cancel)
{
    // A file whose tracks cannot be listed passes: the writer reports its own failure.
    if (MediaTools::hasAudio(source, cancel) == false)
        throw ConversionError::failed(tr("“%1” has no audio track.", QFileInfo(source).fileName()));
}

QString convertNatively(const QString &source, OutputFormat target, const QString &destination,
                        const OutputSettings &settings, const Progress &progress, const CancelToken &cancel)
{
    using MediaTools::FileType;
    switch (target) {
    case OutputFormat::gif:
        return VideoGIF::write(source, destination, settings.gif, progress, cancel);
    case OutputFormat::mp4:
    case OutputFormat::mov: {
        const FileType type = target == OutputFormat::mp4 ? FileType::mpeg4 : FileType::quickTimeMovie;
        if (!settings.reencodesVideo())
            return MediaTools::exportHighestQuality(source, type, destination, progress, cancel);
        const VideoSourceInfo info = VideoSourceInfo::loadWithFFmpeg(source, cancel);
        const VideoCompressionPlan plan(info, settings);
        return MediaTools::encode(source, info, plan, type, destination, progress, cancel);
    }
    case OutputFormat::m4a:
        if (settings.audio.kbps)
            return MediaTools::encodeAAC(source, *settings.audio.kbps, destination, progress, cancel);
        return MediaTools::exportM4A(source, destination, progress, cancel);
    case OutputFormat::wav:
    case OutputFormat::aiff:
    case OutputFormat::flac:
        return NativeAudioConversion::convert(source, target, destination, progress, cancel);
    default:
        unsupported(target);
    }
}

} // namespace

QString convert(const QString &source, OutputFormat target, const OutputSettings &settings, const Progress &progress,
                const CancelToken &cancel)
{
    if (target == OutputFormat::extract)
        unsupported(target);
    const QString destination = OutputNaming::destination(source, {}, Formats::fileExtension(target));
    const QString resolved = QFileInfo(source).canonicalFilePath();
    const QString extension = QFileInfo(resolved.isEmpty() ? source : resolved).suffix().toLower();
    if (MediaFormats::cannotRead(extension))
        throw UnreadableMediaError(source);
    if (Formats::isAudioOnly(target))
        requireAudio(source, cancel);
    try {
        return convertNatively(source, target, destination, settings, progress, cancel);
    } catch (const MediaLibraryError &error) {
        // Writers leave nothing behind themselves; only the error is classified.
        if (!cancel.stop_requested() && MediaRead::isUnopenable(error.code()))
            throw UnreadableMediaError::of(source, error.code());
        throw;
    }
}

} // namespace tovi::MediaConversion
