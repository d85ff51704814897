#include "Convert/PDFPageImages.h"

#include "Foundation/ConversionError.h"

namespace tovi::PDFPageImages {

// Page pictures come with the image model.

QStringList write(const QString &, const PopplerDocument &, OutputFormat target, const QString &, const QString &,
                  double, const Progress &, const CancelToken &)
{
    throw ConversionError::unsupported(ConversionError::unsupportedPair(QStringLiteral("PDF"), Formats::label(target)));
}

QString docx(const QString &, const QString &, const QString &, const CancelToken &)
{
    throw ConversionError::unsupported(QStringLiteral("PDF to DOCX"));
}

} // namespace tovi::PDFPageImages
