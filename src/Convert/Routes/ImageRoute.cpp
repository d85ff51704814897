#include "Convert/ImageConversion.h"
#include "Convert/Route.h"

// Pictures to other pictures, a PDF or a DOCX.
namespace tovi::Routes {

namespace {

bool claims(const SourceFacts &source, OutputFormat)
{
    return source.kind == FileKind::image;
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (source.kind != FileKind::image)
        return std::nullopt;
    using F = OutputFormat;
    return Offer{{F::png, F::jpg, F::webp, F::heic, F::tiff, F::avif, F::bmp, F::pdf, F::docx}};
}

QStringList run(const ConversionRequest &request)
{
    return {ImageConversion::convert(request.source(), request.target, request.settings.image, request.cancel,
                                     request.progress)};
}

// libvips works in small tiles, and each arena its threads touch keeps a huge page.
bool hugePages(const SourceFacts &, OutputFormat)
{
    return false;
}

} // namespace

extern const Route imageRoute{"image", claims, offers, run, hugePages};

} // namespace tovi::Routes
