#pragma once

#include "Convert/Route.h"

#include <QString>
#include <QStringList>

namespace tovi {

// Hands a conversion to the first route of the table that claims it.
namespace Converter {

// Runs the request on its route; a pair no route claims fails as unsupported,
// naming the source's own extension. Every route error passes through unchanged.
// Blocking; any thread.
QStringList run(const ConversionRequest &request);

// One source to one target.
QStringList run(const QString &source, OutputFormat target, const OutputSettings &settings, const Progress &progress,
                const CancelToken &cancel);

// The localized word for one page of output ("Page").
QString pageLabel();

} // namespace Converter
} // namespace tovi
