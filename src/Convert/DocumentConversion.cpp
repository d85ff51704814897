#include "Convert/DocumentConversion.h"

#include "Convert/Markdown/MarkdownConversion.h"
#include "Foundation/ConversionError.h"
#include "Foundation/Localized.h"
#include "Foundation/OutputNaming.h"

#include <QFileInfo>

namespace tovi::DocumentConversion {

bool isPlainText(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == u"md" || extension == u"markdown" || extension == u"txt" || extension == u"text";
}

QString convertBuiltIn(const QString &source, OutputFormat target, const CancelToken &cancel)
{
    const auto unsupported = [&] {
        return ConversionError::unsupported(ConversionError::unsupportedPair(tr("document"), Formats::label(target)));
    };
    if (target == OutputFormat::extract)
        throw unsupported();
    const QString destination = OutputNaming::destination(source, {}, Formats::fileExtension(target));
    if (MarkdownConversion::isMarkdown(source) && target != OutputFormat::md)
        return MarkdownConversion::convert(source, target, destination, cancel);
    throw unsupported();
}

} // namespace tovi::DocumentConversion
