#include "Convert/DocumentConversion.h"
#include "Convert/Markdown/MarkdownConversion.h"
#include "Convert/Route.h"

// Text, rich text, HTML, Word and Markdown documents.
namespace tovi::Routes {

namespace {

bool claims(const SourceFacts &source, OutputFormat)
{
    return source.kind == FileKind::document;
}

std::optional<Offer> offers(const SourceFacts &source)
{
    if (source.kind != FileKind::document)
        return std::nullopt;
    using F = OutputFormat;
    return Offer{{F::pdf, F::docx, F::txt, F::md, F::html, F::rtf}};
}

QStringList run(const ConversionRequest &request)
{
    return {DocumentConversion::convertBuiltIn(request.source(), request.target, request.cancel)};
}

// Markdown is written block by block: huge pages about double what it keeps.
bool hugePages(const SourceFacts &source, OutputFormat target)
{
    return target == OutputFormat::md || !MarkdownConversion::isMarkdown(source.path);
}

} // namespace

extern const Route documentRoute{"document", claims, offers, run, hugePages};

} // namespace tovi::Routes
