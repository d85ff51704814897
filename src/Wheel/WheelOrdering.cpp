#include "Wheel/WheelOrdering.h"

#include "Convert/ConversionCatalog.h"
#include "Foundation/FileKind.h"

#include <QSet>

namespace tovi::WheelOrdering {

namespace {

using F = OutputFormat;
using T = FileTool;

const QHash<FileKind, QList<OutputFormat>> &formatsBySource()
{
    static const QHash<FileKind, QList<OutputFormat>> table = {
        {FileKind::image, {F::png, F::jpg, F::heic, F::webp, F::pdf, F::avif, F::tiff, F::bmp, F::docx, F::zip}},
        {FileKind::pdf, {F::docx, F::jpg, F::png, F::txt, F::md, F::zip}},
        {FileKind::video, {F::mp4, F::mov, F::gif, F::m4a, F::zip}},
        {FileKind::audio, {F::m4a, F::wav, F::flac, F::aiff, F::zip}},
    };
    return table;
}

const QList<FileTool> preferredTools = {T::compress, T::crop,       T::resize, T::removeBackground, T::metadata,
                                        T::ocr,      T::combinePDF, T::trim,   T::compressVideo,    T::mute};

} // namespace

QList<OutputFormat> formats(const QList<OutputFormat> &formats, const QStringList &paths)
{
    if (formats.size() <= 7)
        return formats;
    QSet<FileKind> kinds;
    for (const QString &path : paths)
        kinds.insert(FileKinds::of(path));
    if (kinds.size() != 1)
        return formats;
    const auto preferred = formatsBySource().constFind(*kinds.cbegin());
    if (preferred == formatsBySource().constEnd())
        return formats;
    return ordered(formats, *preferred);
}

QList<FileTool> tools(const QList<FileTool> &tools)
{
    if (tools.size() < 8)
        return tools;
    return ordered(tools, preferredTools);
}

QList<OutputFormat> convertWheelFormats(const QStringList &paths)
{
    return formats(ConversionCatalog::formats(paths), paths);
}

QList<FileTool> toolsWheelTools(const QStringList &paths)
{
    return tools(FileTools::available(paths));
}

} // namespace tovi::WheelOrdering
