#include "Convert/ConversionCatalog.h"

#include "Convert/FileKind.h"
#include "Convert/IWorkFormat.h"
#include "Convert/MediaFormats.h"
#include "Convert/MediaProbe.h"

namespace tovi::ConversionCatalog {

namespace {

using F = OutputFormat;

constexpr qsizetype cap = 11;

QList<OutputFormat> spreadsheetFormats(const QString &ext)
{
    if (ext == QLatin1String("csv") || ext == QLatin1String("tsv") || ext == QLatin1String("xlsx"))
        return {F::xlsx, F::csv, F::tsv, F::pdf};
    return {};
}

QList<OutputFormat> cappedWithZip(QList<OutputFormat> list)
{
    if (list.size() > cap)
        list.resize(cap);
    list.append(F::zip);
    return list;
}

} // namespace

QList<OutputFormat> formats(const QString &path)
{
    const QString ext = FileKinds::pathExtension(path).toLower();
    const FileTarget target = FileTarget::of(path);
    const QString &resolved = target.path;
    const QString resolvedExt = FileKinds::pathExtension(resolved).toLower();

    if (IWorkFormats::fromExtension(resolvedExt)) {
        const std::optional<IWorkPreview> preview = IWorkPreview::find(path);
        if (!preview)
            return {F::zip};
        return cappedWithZip(preview->outputs());
    }

    QList<OutputFormat> list;
    const FileKind kind = FileKinds::of(target);
    switch (kind) {
    case FileKind::image:
        list = {F::png, F::jpg, F::webp, F::heic, F::tiff, F::avif, F::bmp, F::pdf, F::docx};
        break;
    case FileKind::pdf:
        list = {F::docx, F::jpg, F::png, F::txt, F::md};
        break;
    case FileKind::document:
        list = {F::pdf, F::docx, F::txt, F::md, F::html, F::rtf};
        break;
    case FileKind::spreadsheet:
        list = spreadsheetFormats(ext);
        break;
    case FileKind::presentation:
        break;
    case FileKind::audio:
        if (!MediaFormats::cannotRead(resolvedExt))
            list = {F::m4a, F::wav, F::aiff, F::flac};
        break;
    case FileKind::video:
        if (!MediaFormats::cannotRead(resolvedExt))
            list = {F::mp4, F::mov, F::m4a, F::gif};
        break;
    case FileKind::subtitle:
        list = {F::txt, F::srt, F::vtt};
        break;
    case FileKind::ebook:
    case FileKind::folder:
    case FileKind::other:
        return {F::zip, F::tar, F::tgz};
    case FileKind::archive:
        return {F::extract};
    }

    if (kind == FileKind::video && !list.isEmpty() && target.isRegular && MediaProbe::hasAudioTrack(resolved) == false)
        list.removeIf([](OutputFormat f) { return Formats::isAudioOnly(f); });

    list.removeIf([&](OutputFormat f) { return Formats::matchesExtension(f, ext); });
    return cappedWithZip(std::move(list));
}

QList<OutputFormat> formats(const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    QList<OutputFormat> result = formats(paths.first());
    for (qsizetype i = 1; i < paths.size() && !result.isEmpty(); ++i) {
        const QList<OutputFormat> offered = formats(paths.at(i));
        result.removeIf([&](OutputFormat f) { return !offered.contains(f); });
    }
    return result;
}

} // namespace tovi::ConversionCatalog
