/*
 * Converts one subtitle source through SubtitleConversion, with claims() and offers() both resting
 * on the subtitle kind.
 */
#include "Convert/Route.h"
#include "Convert/SubtitleConversion.h"

// SRT and WebVTT subtitles to each other or plain text.
namespace tovi::Routes {

namespace {

bool claims(const SourceFacts &source, OutputFormat)
{
    return source.kind == FileKind::subtitle;
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (source.kind != FileKind::subtitle)
        return std::nullopt;
    using F = OutputFormat;
    return Offer{{F::txt, F::srt, F::vtt}};
}

QStringList run(const ConversionRequest &request)
{
    // convert() is given no cancel token, so a cancelled job has to stop here, before the
    // conversion starts.
    throwIfCancelled(request.cancel);
    return {SubtitleConversion::convert(request.source(), request.target)};
}

} // namespace

extern const Route subtitleRoute{"subtitle", claims, offers, run};

} // namespace tovi::Routes
