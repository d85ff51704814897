/*
 * Packs the job's sources into an archive. The target alone decides claims(), whatever the source
 * is, while offers() looks only at the source's kind and names archives just for ebooks, folders
 * and other files.
 */
#include "Convert/ArchiveConversion.h"
#include "Convert/Route.h"

// Zip, tar and tar.gz of every file of the job, whatever they are.
namespace tovi::Routes {

namespace {

bool claims(const SourceFacts &, OutputFormat target)
{
    return Formats::isArchive(target);
}

std::optional<Offer> offers(const SourceFacts &source)
{
    switch (source.kind) {
    case FileKind::ebook:
    case FileKind::folder:
    case FileKind::other:
        return Offer{{OutputFormat::zip, OutputFormat::tar, OutputFormat::tgz}, true};
    default:
        return std::nullopt;
    }
}

QStringList run(const ConversionRequest &request)
{
    if (request.target == OutputFormat::zip)
        return {ArchiveConversion::zip(request.sources, request.progress, request.cancel)};
    // Any target but zip comes here; the flag is true for tgz alone.
    return {
        ArchiveConversion::tar(request.sources, request.target == OutputFormat::tgz, request.progress, request.cancel)};
}

} // namespace

extern const Route packRoute{"pack", claims, offers, run};

} // namespace tovi::Routes
