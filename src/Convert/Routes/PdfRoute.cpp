/*
 * Turns a PDF into pictures or a text document through PDFConversion, with claims() and offers()
 * testing the same file kind.
 */
#include "Convert/Converter.h"
#include "Convert/PDFConversion.h"
#include "Convert/Route.h"

// PDF pages to pictures, text, Markdown or a DOCX.
namespace tovi::Routes {

namespace {

bool claims(const SourceFacts &source, OutputFormat)
{
    return source.kind == FileKind::pdf;
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (source.kind != FileKind::pdf)
        return std::nullopt;
    using F = OutputFormat;
    return Offer{{F::docx, F::jpg, F::png, F::txt, F::md}};
}

QStringList run(const ConversionRequest &request)
{
    // Of the settings, only the image quality is passed on. The list from convert() is returned as
    // it is.
    return PDFConversion::convert(request.source(), request.target, std::nullopt, Converter::pageLabel(),
                                  request.settings.image.quality, request.progress, request.cancel);
}

} // namespace

extern const Route pdfRoute{"pdf", claims, offers, run};

} // namespace tovi::Routes
