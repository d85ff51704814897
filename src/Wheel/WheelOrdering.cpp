/*
 * Reorders format and tool lists that have more than seven entries and returns shorter ones as
 * they came. Formats follow an order chosen by the one kind all files share, tools an order built
 * once from the tool table. Both go through ordered(), so entries without a preference stay in the
 * list, behind the others.
 */
#include "Wheel/WheelOrdering.h"

#include "Convert/ConversionCatalog.h"
#include "Foundation/FileKind.h"

#include <QSet>

namespace tovi::WheelOrdering {

namespace {

using F = OutputFormat;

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

// The tools with a place in the preferred order, by that place.
const QList<FileTool> &preferredTools()
{
    static const QList<FileTool> list = [] {
        QList<const FileToolRow *> placed;
        for (const FileToolRow &row : FileTools::table()) {
            // A negative preference means no place: preferences 2, -1, 0 give the third tool, then
            // the first.
            if (row.wheelPreference >= 0)
                placed.append(&row);
        }
        // Stable, so tools with equal preferences keep their table order.
        std::stable_sort(placed.begin(), placed.end(), [](const FileToolRow *a, const FileToolRow *b) {
            return a->wheelPreference < b->wheelPreference;
        });
        QList<FileTool> tools;
        for (const FileToolRow *row : placed)
            tools.append(row->tool);
        return tools;
    }();
    return list;
}

} // namespace

QList<OutputFormat> formats(const QList<OutputFormat> &formats, const QStringList &paths)
{
    if (formats.size() <= 7)
        return formats;
    QSet<FileKind> kinds;
    for (const QString &path : paths)
        kinds.insert(FileKinds::of(path));
    // Mixed kinds keep the given order, and so does an empty path list, which yields no kind at
    // all.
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
    return ordered(tools, preferredTools());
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
