/*
 * Recognizes iWork documents by the extension found after following links and converts them from
 * their embedded preview, which also decides the formats on offer.
 */
#include "Convert/IWorkConversion.h"
#include "Convert/IWorkFormat.h"
#include "Convert/Route.h"
#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"

#include <QFileInfo>

// Pages, Numbers and Keynote documents, through the preview stored inside them.
namespace tovi::Routes {

namespace {

bool isIWork(const SourceFacts &source)
{
    return IWorkFormats::fromExtension(source.resolvedExtension).has_value();
}

bool claims(const SourceFacts &source, OutputFormat)
{
    return isIWork(source);
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (!isIWork(source))
        return std::nullopt;
    const std::optional<IWorkPreview> preview = IWorkPreview::find(source.path);
    // Without a preview the offer is empty rather than absent, so the catalog stops here and asks
    // no later route.
    return Offer{preview ? preview->outputs() : QList<OutputFormat>{}, false};
}

QStringList run(const ConversionRequest &request)
{
    // The request carries paths only, so the facts are worked out again; the dereference relies on
    // claims having accepted this source.
    const IWorkFormat kind = *IWorkFormats::fromExtension(SourceFacts::of(request.source()).resolvedExtension);
    const std::optional<IWorkPreview> preview = IWorkPreview::find(request.source());
    if (!preview)
        throw ConversionError::failed(
            tr("“%1” has no preview inside to convert.", QFileInfo(request.source()).fileName()));
    // Needed because claims accepts every target, even ones this preview cannot produce.
    if (!preview->outputs().contains(request.target))
        unsupported(IWorkFormats::displayName(kind), request.target);
    return IWorkConversion::convert(request.source(), kind, *preview, request.target, request.settings,
                                    request.progress, request.cancel);
}

} // namespace

extern const Route iworkRoute{"iwork", claims, offers, run};

} // namespace tovi::Routes
