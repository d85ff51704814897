/*
 * Converts sheets through SpreadsheetConversion, claiming the whole spreadsheet kind but offering
 * formats only where readsSheets() knows the extension.
 */
#include "Convert/DelimitedText.h"
#include "Convert/Route.h"
#include "Convert/SpreadsheetConversion.h"

// CSV, TSV and XLSX sheets; other spreadsheets are offered zip alone.
namespace tovi::Routes {

namespace {

// The comparison is exact and case-sensitive, so "xlsx" matches and "XLSX" does not.
bool readsSheets(const SourceFacts &source)
{
    return source.extension == QLatin1String("csv") || source.extension == QLatin1String("tsv")
           || source.extension == QLatin1String("xlsx");
}

bool claims(const SourceFacts &source, OutputFormat)
{
    return source.kind == FileKind::spreadsheet;
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (source.kind != FileKind::spreadsheet)
        return std::nullopt;
    // An empty offer, not nullopt: the source still belongs to this route.
    if (!readsSheets(source))
        return Offer{};
    using F = OutputFormat;
    return Offer{{F::xlsx, F::csv, F::tsv, F::pdf}};
}

QStringList run(const ConversionRequest &request)
{
    return SpreadsheetConversion::convert(request.source(), request.target, ExcelLimit::rows, request.cancel);
}

} // namespace

extern const Route spreadsheetRoute{"spreadsheet", claims, offers, run};

} // namespace tovi::Routes
