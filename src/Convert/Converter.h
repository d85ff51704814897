#pragma once

#include "Convert/OutputFormat.h"
#include "Convert/OutputSettings.h"
#include "Convert/Work.h"

#include <QString>
#include <QStringList>

namespace tovi {

// Hands one source and one target to the converter of the pair.
namespace Converter {

// Archive targets first, then iWork documents (by the extension of the
// resolved path), then the source's kind. Returns the paths written; every
// converter error passes through unchanged. Blocking; any thread.
QStringList run(const QString &source, OutputFormat target, const OutputSettings &settings, const Progress &progress,
                const CancelToken &cancel);

// The localized word for one page of output ("Page").
QString pageLabel();

} // namespace Converter
} // namespace tovi
