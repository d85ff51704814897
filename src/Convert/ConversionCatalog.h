#pragma once

#include "Foundation/OutputFormat.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tovi {

// Which formats the Convert wheel offers for files, before the wheel's own ordering.
namespace ConversionCatalog {

// The formats for one file: its kind's list minus its own format, at most 11, then zip.
QList<OutputFormat> formats(const QString &path);
// The formats every one of the files offers, in the first file's order; empty for no files.
QList<OutputFormat> formats(const QStringList &paths);

} // namespace ConversionCatalog
} // namespace tovi
