/*
 * Expands one list of route names into a constant table and answers questions about a source and
 * target by walking it. The lookup is the base of the rest: the huge-page and threading questions
 * first find the route that would run the pair, then judge by that route. The facts the routes are
 * asked with are also gathered here from a path, and pairs that cannot be converted end in a
 * thrown ConversionError.
 */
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

// A const object at namespace scope has internal linkage by default, so extern is needed here and
// at each definition for the table to link.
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
    // Order decides, because claims overlap: an image with target extract is claimed by both the
    // extract and image routes, and extract wins by standing earlier.
    for (const Route *route : table()) {
        if (route->claims(source, target))
            return route;
    }
    return nullptr;
}

bool gainsFromHugePages(const SourceFacts &source, OutputFormat target)
{
    const Route *route = find(source, target);
    // A route that leaves the pointer null, as extract and iwork do, counts as gaining; image
    // always answers false.
    return !route || !route->gainsFromHugePages || route->gainsFromHugePages(source, target);
}

bool keepsToOneThread(const SourceFacts &source, OutputFormat target)
{
    using F = OutputFormat;
    const Route *route = find(source, target);
    if (!route)
        return false;
    // Matches the name string in the route's own definition; renaming it there without changing it
    // here would make this answer false.
    if (std::strcmp(route->name, "image") == 0)
        return target == F::png || target == F::jpg || target == F::webp || target == F::tiff || target == F::bmp;
    // Both ends must be audio, so taking the sound out of a video gives false.
    if (std::strcmp(route->name, "media") == 0)
        return source.kind == FileKind::audio && Formats::isAudioOnly(target);
    return false;
}

void unsupported(const QString &what, OutputFormat target)
{
    throw ConversionError::unsupported(ConversionError::unsupportedPair(what, Formats::label(target)));
}

namespace {

// How an unsupported text names a source without an extension (a folder, a
// file named ".md"): by its kind.
QString kindName(FileKind kind)
{
    // There is no default case, so compilers that check enum switches can point out a kind added
    // later.
    switch (kind) {
    case FileKind::image:
        return tr("image");
    case FileKind::pdf:
        return tr("PDF");
    case FileKind::document:
        return tr("document");
    case FileKind::spreadsheet:
        return tr("spreadsheet");
    case FileKind::presentation:
        return tr("presentation");
    case FileKind::audio:
        return tr("audio");
    case FileKind::video:
        return tr("video");
    case FileKind::subtitle:
        return tr("subtitle");
    case FileKind::ebook:
        return tr("e-book");
    case FileKind::archive:
        return tr("archive");
    case FileKind::folder:
        return tr("folder");
    case FileKind::other:
        break;
    }
    return tr("file");
}

} // namespace

void unsupported(const SourceFacts &source, OutputFormat target)
{
    // Uses the path as given, so a link is named by its own extension and not by that of the file
    // it leads to.
    const QString extension = FileKinds::pathExtension(source.path).toUpper();
    unsupported(extension.isEmpty() ? kindName(source.kind) : extension, target);
}

} // namespace tovi::Routes

namespace tovi {

// The target has to be filled in before the last two facts, which are read from it. For a link
// a.TXT leading to b.Pages, extension is txt and resolvedExtension is pages.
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
