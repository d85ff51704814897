#include "Convert/Route.h"

#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"

#include <iterator>

// Every route, in the order they are asked: targets that take any source first
// (archives), then iWork documents by their resolved extension, then file kinds.
// Adding a route: one file under Routes/ defining `const Route <name>Route`, and
// one line here.
#define TOVI_ROUTES(X)                                                                                                 \
    X(pack)                                                                                                            \
    X(extract)                                                                                                         \
    X(iwork)                                                                                                           \
    X(image)                                                                                                           \
    X(pdf)                                                                                                             \
    X(document)                                                                                                        \
    X(spreadsheet)                                                                                                     \
    X(media)                                                                                                           \
    X(subtitle)

namespace tovi::Routes {

#define TOVI_DECLARE_ROUTE(name) extern const Route name##Route;
TOVI_ROUTES(TOVI_DECLARE_ROUTE)
#undef TOVI_DECLARE_ROUTE

namespace {
#define TOVI_ROUTE_ENTRY(name) &name##Route,
constexpr const Route *routes[] = {TOVI_ROUTES(TOVI_ROUTE_ENTRY)};
#undef TOVI_ROUTE_ENTRY
} // namespace

std::span<const Route *const> table()
{
    return {std::begin(routes), std::end(routes)};
}

const Route *find(const SourceFacts &source, OutputFormat target)
{
    for (const Route *route : table()) {
        if (route->claims(source, target))
            return route;
    }
    return nullptr;
}

void unsupported(const QString &what, OutputFormat target)
{
    throw ConversionError::unsupported(ConversionError::unsupportedPair(what, Formats::label(target)));
}

void unsupported(const SourceFacts &source, OutputFormat target)
{
    unsupported(FileKinds::pathExtension(source.path).toUpper(), target);
}

} // namespace tovi::Routes

namespace tovi {

SourceFacts SourceFacts::of(const QString &path)
{
    SourceFacts facts;
    facts.path = path;
    facts.extension = FileKinds::pathExtension(path).toLower();
    facts.target = FileTarget::of(path);
    facts.resolvedExtension = FileKinds::pathExtension(facts.target.path).toLower();
    facts.kind = FileKinds::of(facts.target);
    return facts;
}

} // namespace tovi
