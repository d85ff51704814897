#include "Convert/Converter.h"

#include "Foundation/Localized.h"

namespace tovi::Converter {

QString pageLabel()
{
    return tr("Page");
}

QStringList run(const ConversionRequest &request)
{
    const SourceFacts source = SourceFacts::of(request.source());
    if (const Route *route = Routes::find(source, request.target))
        return route->run(request);
    Routes::unsupported(source, request.target);
}

QStringList run(const QString &source, OutputFormat target, const OutputSettings &settings, const Progress &progress,
                const CancelToken &cancel)
{
    return run(ConversionRequest{{source}, target, settings, progress, cancel});
}

} // namespace tovi::Converter
