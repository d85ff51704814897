#include "Convert/MediaConversion.h"
#include "Convert/MediaProbe.h"
#include "Convert/Route.h"
#include "Foundation/MediaFormats.h"

// Audio and video to other containers, audio alone, or an animated GIF.
namespace tovi::Routes {

namespace {

bool isMedia(const SourceFacts &source)
{
    return source.kind == FileKind::audio || source.kind == FileKind::video;
}

bool claims(const SourceFacts &source, OutputFormat)
{
    return isMedia(source);
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (!isMedia(source))
        return std::nullopt;
    if (MediaFormats::cannotRead(source.resolvedExtension))
        return Offer{};
    using F = OutputFormat;
    if (source.kind == FileKind::audio)
        return Offer{{F::m4a, F::wav, F::aiff, F::flac}};
    QList<OutputFormat> formats{F::mp4, F::mov, F::m4a, F::gif};
    // A video known to have no sound track cannot give audio alone.
    if (source.target.isRegular && MediaProbe::hasAudioTrack(source.target.path) == false)
        formats.removeIf([](OutputFormat f) { return Formats::isAudioOnly(f); });
    return Offer{formats};
}

QStringList run(const ConversionRequest &request)
{
    return {
        MediaConversion::convert(request.source(), request.target, request.settings, request.progress, request.cancel)};
}

} // namespace

extern const Route mediaRoute{"media", claims, offers, run};

} // namespace tovi::Routes
