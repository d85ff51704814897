#include "Convert/Route.h"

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
    // Subtitle conversion comes with the media engine.
    unsupported(SourceFacts::of(request.source()), request.target);
}

} // namespace

extern const Route subtitleRoute{"subtitle", claims, offers, run};

} // namespace tovi::Routes
