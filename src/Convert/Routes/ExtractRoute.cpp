/*
 * Claims the extract target for any source but offers it for archives alone, and hands the
 * unpacking to ArchiveConversion.
 */
#include "Convert/ArchiveConversion.h"
#include "Convert/Route.h"

// Archives unpacked next to themselves.
namespace tovi::Routes {

namespace {

bool claims(const SourceFacts &, OutputFormat target)
{
    return target == OutputFormat::extract;
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (source.kind != FileKind::archive)
        return std::nullopt;
    // The closed flag keeps the wheel to this single entry, with no zip added.
    return Offer{{OutputFormat::extract}, true};
}

QStringList run(const ConversionRequest &request)
{
    return {ArchiveConversion::extract(request.source(), request.progress, request.cancel)};
}

} // namespace

extern const Route extractRoute{"extract", claims, offers, run};

} // namespace tovi::Routes
