/*
 * Builds a file's offer from the first route in the table that answers for it, and narrows several
 * files to the formats they all share.
 */
#include "Convert/ConversionCatalog.h"

#include "Convert/Route.h"

namespace tovi::ConversionCatalog {

namespace {

constexpr qsizetype cap = 11;

} // namespace

QList<OutputFormat> formats(const QString &path)
{
    const SourceFacts source = SourceFacts::of(path);
    Offer offer;
    for (const Route *route : Routes::table()) {
        if (std::optional<Offer> offered = route->offers(source)) {
            offer = std::move(*offered);
            break;
        }
    }
    // A closed offer goes out as it stands, without the cap or the added zip.
    if (offer.closed)
        return offer.formats;
    QList<OutputFormat> list = std::move(offer.formats);
    // Removed before the cap, so a file's own format takes no place: 12 formats with its own among
    // them still leave 11.
    list.removeIf([&](OutputFormat f) { return Formats::matchesExtension(f, source.extension); });
    if (list.size() > cap)
        list.resize(cap);
    list.append(OutputFormat::zip);
    return list;
}

QList<OutputFormat> formats(const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    QList<OutputFormat> result = formats(paths.first());
    for (qsizetype i = 1; i < paths.size() && !result.isEmpty(); ++i) {
        const QList<OutputFormat> offered = formats(paths.at(i));
        result.removeIf([&](OutputFormat f) { return !offered.contains(f); });
    }
    return result;
}

} // namespace tovi::ConversionCatalog
