#pragma once

#include "Convert/SheetGrid.h"
#include "Foundation/OutputFormat.h"
#include "Foundation/Work.h"

#include <QString>
#include <QStringList>

namespace tovi {

// CSV, TSV and XLSX (its first sheet) to CSV, TSV, XLSX or a table PDF, next
// to the source.
namespace SpreadsheetConversion {

// Converts; returns the one path written. A CSV or TSV with more records than
// rowLimit fails before it is decoded when the target is xlsx. Throws
// ConversionError (unsupported, unreadable, failed), the writers' errors and
// Cancelled.
QStringList convert(const QString &source, OutputFormat target, qint64 rowLimit, const CancelToken &cancel = {});

// The grid of a csv, tsv or xlsx file (by its extension, any case). Throws
// ConversionError::unsupported "reading <EXT>" for other extensions,
// ConversionError::unreadable when the file cannot be read or decoded, what
// XlsxReader::firstSheet throws.
SheetGrid read(const QString &source, const CancelToken &cancel = {});

} // namespace SpreadsheetConversion
} // namespace tovi
