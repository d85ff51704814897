#pragma once

#include "Foundation/FileKind.h"
#include "Foundation/OutputFormat.h"
#include "Foundation/OutputSettings.h"
#include "Foundation/Work.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace tovi {

// What the routes know of one source, worked out once per source.
struct SourceFacts
{
    QString path;              // as given
    QString extension;         // of the given path, lower case
    FileTarget target;         // where links lead and what is there
    QString resolvedExtension; // after links, lower case
    FileKind kind = FileKind::other;

    static SourceFacts of(const QString &path);
};

// One conversion handed to a route.
struct ConversionRequest
{
    // The job's files: one, or every file of the request for zip, tar and tgz.
    QStringList sources;
    OutputFormat target = OutputFormat::zip;
    OutputSettings settings;
    Progress progress;
    CancelToken cancel;

    const QString &source() const { return sources.front(); }
    void report(double fraction) const
    {
        if (progress)
            progress(fraction);
    }
};

// What a route offers the Convert wheel for one source.
struct Offer
{
    // In the wheel's order, before the source's own format is taken out.
    QList<OutputFormat> formats;
    // Offered exactly as listed: nothing taken out, no cap, no zip added.
    bool closed = false;
};

// A way from sources to targets: one file under Convert/Routes/ and one line of
// the table in RouteTable.cpp. Plain function pointers, so every route is
// constant-initialized and the table is ready before main().
struct Route
{
    const char *name;
    // Whether this route converts `source` to `target`; the first route of the
    // table that claims the pair runs it.
    bool (*claims)(const SourceFacts &source, OutputFormat target);
    // What the Convert wheel offers for the source through this route, or none when
    // the source is not this route's; the catalog takes the first route that offers.
    std::optional<Offer> (*offers)(const SourceFacts &source);
    // Converts; returns the paths saved. Blocking, on a worker thread; checks
    // request.cancel between steps and throws Cancelled or an Error.
    QStringList (*run)(const ConversionRequest &request);
    // Whether converting the source to the target runs faster on transparent huge
    // pages than the memory they hold costs; null means it does.
    bool (*gainsFromHugePages)(const SourceFacts &source, OutputFormat target) = nullptr;
};

namespace Routes {

// Every route, in the order they are asked.
std::span<const Route *const> table();
// The route that converts the source to the target, if any.
const Route *find(const SourceFacts &source, OutputFormat target);
// Whether converting the source to the target gains from huge pages, as the
// route that runs it says (true when no route does).
bool gainsFromHugePages(const SourceFacts &source, OutputFormat target);

// Whether converting the source to the target keeps to about one thread, so that
// several such jobs may run at once: pictures encoded as PNG, JPEG, WebP, TIFF or
// BMP, and audio encoded as audio.
bool keepsToOneThread(const SourceFacts &source, OutputFormat target);

// "This conversion isn’t supported: <what> to <FMT>."
[[noreturn]] void unsupported(const QString &what, OutputFormat target);
// The same, naming the source by its own extension in upper case ("this kind of
// file" when it has none).
[[noreturn]] void unsupported(const SourceFacts &source, OutputFormat target);

} // namespace Routes
} // namespace tovi
