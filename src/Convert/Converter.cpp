#include "Convert/Converter.h"

#include "Convert/ArchiveConversion.h"
#include "Convert/ConversionError.h"
#include "Convert/DocumentConversion.h"
#include "Convert/FileKind.h"
#include "Convert/IWorkFormat.h"
#include "Convert/Localized.h"

#include <QFileInfo>

namespace tovi::Converter {

namespace {

// "This conversion isn’t supported: <FROM> to <FMT>."
[[noreturn]] void unsupported(const QString &from, OutputFormat target)
{
    throw ConversionError::unsupported(ConversionError::unsupportedPair(from, Formats::label(target)));
}

// The source's own extension in upper case (links not resolved).
QString sourceLabel(const QString &source)
{
    return FileKinds::pathExtension(source).toUpper();
}

QStringList convertIWork(const QString &source, IWorkFormat kind, OutputFormat target)
{
    const std::optional<IWorkPreview> preview = IWorkPreview::find(source);
    if (!preview)
        throw ConversionError::failed(tr("“%1” has no preview inside to convert.", QFileInfo(source).fileName()));
    if (!preview->outputs().contains(target))
        unsupported(IWorkFormats::displayName(kind), target);
    // The preview converter comes with the image model.
    unsupported(IWorkFormats::displayName(kind), target);
}

} // namespace

QString pageLabel()
{
    return tr("Page");
}

QStringList run(const QString &source, OutputFormat target, const OutputSettings &settings, const Progress &progress,
                const CancelToken &cancel)
{
    (void)settings;
    switch (target) {
    case OutputFormat::zip:
        return {ArchiveConversion::zip({source}, progress, cancel)};
    case OutputFormat::tar:
        return {ArchiveConversion::tar({source}, false, progress, cancel)};
    case OutputFormat::tgz:
        return {ArchiveConversion::tar({source}, true, progress, cancel)};
    case OutputFormat::extract:
        return {ArchiveConversion::extract(source, progress, cancel)};
    default:
        break;
    }

    const QString resolved = FileKinds::resolvedPath(source);
    if (const std::optional<IWorkFormat> kind = IWorkFormats::fromExtension(FileKinds::pathExtension(resolved)))
        return convertIWork(source, *kind, target);

    switch (FileKinds::of(source)) {
    case FileKind::document:
        return {DocumentConversion::convertBuiltIn(source, target, cancel)};
    case FileKind::image:       // image conversion comes with the image model
    case FileKind::pdf:         // PDF pages come with the PDF engine
    case FileKind::spreadsheet: // the sheet converter
    case FileKind::audio:       // the media engine
    case FileKind::video:
    case FileKind::subtitle:
    case FileKind::presentation:
    case FileKind::ebook:
    case FileKind::archive:
    case FileKind::folder:
    case FileKind::other:
        break;
    }
    unsupported(sourceLabel(source), target);
}

} // namespace tovi::Converter
