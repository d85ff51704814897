/*
 * Decides which editing tools suit a set of files and answers how each tool is labelled, sized and
 * closed, all from one constant table. Lookups by tool use the enum's value as the row index. The
 * offer for files goes from paths to the set of their kinds, then to the rows serving all of those
 * kinds in order of rank, while combining is placed separately because it depends on the number of
 * files. Audio and video also pass an extension filter, and the same filter decides whether a
 * conversion should be suggested instead.
 */
#include "Foundation/FileTool.h"

#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/MediaFormats.h"

#include <algorithm>

namespace tovi::FileTools {

namespace {

using T = FileTool;
using O = ToolOpening;
using C = WhenClosed;
namespace K = ToolKinds;

// clang-format off
constexpr FileToolRow rows[] = {
//  tool                 case name           title        localized symbol                                kinds               rank  one file     several      opening          preference closing
    {T::compress,         "compress",         "Compress",  true,  "arrow.down.right.and.arrow.up.left", K::image,             1, {420, 420}, {420, 420}, O::imageEditor,  0, C::finishes},
    {T::metadata,         "metadata",         "Metadata",  true,  "tag",                                K::image,             5, {460, 620}, {460, 620}, O::imageEditor,  4, C::finishes},
    {T::crop,             "crop",             "Crop",      true,  "crop",                               K::image,             2, {440, 600}, {440, 704}, O::imageEditor,  1, C::finishes},
    {T::resize,           "resize",           "Resize",    true,  "arrow.up.left.and.arrow.down.right", K::image,             3, {440, 470}, {440, 470}, O::imageEditor,  2, C::finishes},
    {T::removeBackground, "removeBackground", "Remove BG", true,  "person.crop.rectangle",              K::image,             4, {520, 560}, {520, 664}, O::imageEditor,  3, C::finishes},
    {T::ocr,              "ocr",              "OCR",       false, "text.viewfinder",                    K::image | K::pdf,    9, {420, 250}, {420, 250}, O::fileEditor,   5, C::cancels},
    {T::combinePDF,       "combinePDF",       "Combine",   true,  "doc.on.doc",                         K::image | K::pdf,    0, {},         {},         O::queued,       6, C::finishes},
    {T::organizePages,    "organizePages",    "Pages",     false, "square.grid.2x2",                    K::pdf,               1, {620, 640}, {620, 744}, O::fileEditor,  -1, C::finishes},
    {T::splitPDF,         "splitPDF",         "Split",     true,  "scissors",                           K::pdf,               2, {440, 380}, {440, 440}, O::fileEditor,  -1, C::finishes},
    {T::compressPDF,      "compressPDF",      "Compress",  true,  "arrow.down.right.and.arrow.up.left", K::pdf,               3, {440, 380}, {440, 380}, O::fileEditor,  -1, C::finishes},
    {T::trim,             "trim",             "Trim",      true,  "timeline.selection",                 K::video | K::audio,  1, {600, 560}, {600, 600}, O::fileEditor,   7, C::cancels},
    {T::compressVideo,    "compressVideo",    "Compress",  true,  "arrow.down.right.and.arrow.up.left", K::video,             2, {440, 420}, {440, 420}, O::fileEditor,   8, C::cancels},
    {T::mute,             "mute",             "Mute",      true,  "speaker.slash",                      K::video,             3, {},         {},         O::queued,       9, C::finishes},
};
// clang-format on
static_assert(std::size(rows) == count);

// Proves at compile time that row i describes the tool of value i. row() relies on this: with two
// rows swapped, each of those tools would get the other's title, window size and closing
// behaviour.
constexpr bool inDeclarationOrder()
{
    for (int i = 0; i < count; ++i) {
        if (rows[i].tool != FileTool(i))
            return false;
    }
    return true;
}
static_assert(inDeclarationOrder(), "the tool table lists the tools in declaration order");

// The tools (combining aside) offered for files of every kind in `bits`, by rank.
QList<FileTool> toolsServing(unsigned bits)
{
    QList<const FileToolRow *> matching;
    for (const FileToolRow &r : rows) {
        // A row must cover all the requested bits, not just one. For image | pdf (3), the OCR row
        // has kinds 3 and passes, while crop has 1, gives 3 & 1 = 1 and is left out. Combining is
        // skipped here because available() adds it by file count.
        if (r.tool != T::combinePDF && (r.kinds & bits) == bits)
            matching.append(&r);
    }
    // Table order is not offer order: metadata stands second in the table, but its rank 5 puts it
    // after crop, resize and removeBackground for images. Rows of equal rank would keep their
    // table order.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const FileToolRow *a, const FileToolRow *b) { return a->rank < b->rank; });
    QList<FileTool> tools;
    for (const FileToolRow *r : matching)
        tools.append(r->tool);
    return tools;
}

// Duplicates collapse, so comparing the result with a one-element set asks whether all files are
// of that kind, however many there are.
QSet<FileKind> kindsOf(const QStringList &paths)
{
    QSet<FileKind> kinds;
    for (const QString &path : paths)
        kinds.insert(FileKinds::of(path));
    return kinds;
}

// An empty set passes, as nothing in it lies outside `allowed`; available() turns away an empty
// list of paths before it asks.
bool onlyOf(const QSet<FileKind> &kinds, std::initializer_list<FileKind> allowed)
{
    for (FileKind kind : kinds) {
        if (std::find(allowed.begin(), allowed.end(), kind) == allowed.end())
            return false;
    }
    return true;
}

// Lower case is needed because the entries of editableMediaExtensions() are lower case and the
// lookup is exact. The extension comes from the resolved path, which may differ from the one
// passed in.
QString resolvedExtension(const QString &path)
{
    return FileKinds::pathExtension(FileKinds::resolvedPath(path)).toLower();
}

} // namespace

// The span points into static storage, so it stays valid for the life of the program.
std::span<const FileToolRow> table()
{
    return rows;
}

// Filled from the table on the first call and then kept, so callers may hold on to the reference.
const std::array<FileTool, count> &all()
{
    static const std::array<FileTool, count> tools = [] {
        std::array<FileTool, count> list{};
        for (int i = 0; i < count; ++i)
            list[i] = rows[i].tool;
        return list;
    }();
    return tools;
}

// The value itself is the index, with no range check, so it must be a declared tool: trim is 10
// and reads the eleventh row.
const FileToolRow &row(FileTool tool)
{
    return rows[int(tool)];
}

QString title(FileTool tool)
{
    const FileToolRow &r = row(tool);
    // The table holds the source text, so the translation is looked up here at each call.
    return r.localizedTitle ? tr(r.title) : QString::fromUtf8(r.title);
}

QString caseName(FileTool tool)
{
    return QString::fromUtf8(row(tool).caseName);
}

QString symbol(FileTool tool)
{
    return QString::fromUtf8(row(tool).symbol);
}

WhenClosed whenClosed(FileTool tool)
{
    return row(tool).closing;
}

QSize windowSize(FileTool tool, qsizetype fileCount)
{
    const FileToolRow &r = row(tool);
    // Any count but 1, zero included, takes the size for several files: crop gets 440 × 600 for
    // one file and 440 × 704 for two.
    return fileCount == 1 ? r.oneFile : r.severalFiles;
}

// Both available() and needsConversionForTools() test against this set, so adding an extension
// offers the tools for it and ends the suggestion to convert it.
const QSet<QString> &editableMediaExtensions()
{
    static const QSet<QString> set = {"mp4",  "mov", "m4v",  "3gp", "m4a", "mp3", "wav",
                                      "wave", "aif", "aiff", "caf", "aac", "flac"};
    return set;
}

// Sets of a single kind are answered first, then mixtures. The order matters, since an images-only
// set would also pass the imagesOrPDFs test further down and get just the tools that serve both
// kinds.
QList<FileTool> available(const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    const QSet<FileKind> kinds = kindsOf(paths);
    const bool imagesOrPDFs = onlyOf(kinds, {FileKind::image, FileKind::pdf});
    // Combining needs at least two files, all of them images or PDFs; a single PDF gets the other
    // PDF tools alone.
    const QList<FileTool> combining =
        paths.size() > 1 && imagesOrPDFs ? QList<FileTool>{T::combinePDF} : QList<FileTool>{};

    // Combining comes last for images but first for PDFs, so its rank in the table plays no part:
    // three images give the six image tools and then combinePDF.
    if (kinds == QSet<FileKind>{FileKind::image})
        return toolsServing(K::image) + combining;
    if (kinds == QSet<FileKind>{FileKind::pdf})
        return combining + toolsServing(K::pdf);
    // One file outside the editable extensions empties the offer for the whole set, whatever the
    // others are.
    if (onlyOf(kinds, {FileKind::audio, FileKind::video})) {
        for (const QString &path : paths) {
            if (!editableMediaExtensions().contains(resolvedExtension(path)))
                return {};
        }
        if (kinds == QSet<FileKind>{FileKind::video})
            return toolsServing(K::video);
        if (kinds == QSet<FileKind>{FileKind::audio})
            return toolsServing(K::audio);
    }
    // Only a mixture of images and PDFs gets here, hence two files or more, so `combining` is
    // filled. With the table as it stands the result is combinePDF, then ocr.
    if (imagesOrPDFs)
        return combining + toolsServing(K::image | K::pdf);
    // `combining` is empty by now, so audio mixed with video, or media mixed with pictures, is
    // offered nothing.
    return combining;
}

// A single file that is not media, or that the tools can open as it is, makes the answer false,
// even where available() offers nothing for the mixture.
bool needsConversionForTools(const QStringList &paths)
{
    if (paths.isEmpty())
        return false;
    for (const QString &path : paths) {
        const FileKind kind = FileKinds::of(path);
        if (kind != FileKind::audio && kind != FileKind::video)
            return false;
        if (editableMediaExtensions().contains(resolvedExtension(path)))
            return false;
    }
    return true;
}

Toast convertFirstToast(const QStringList &paths, const QString &convertKeys)
{
    // Only files the media layer cannot read at all get the "only ZIP" answer.
    for (const QString &path : paths) {
        // One unreadable file decides the answer for the whole set, so this runs before any
        // conversion target is chosen.
        if (MediaFormats::cannotRead(resolvedExtension(path)))
            return Toast{QStringLiteral("nosign"),
                         tr("This system can’t read this file"),
                         tr("Only ZIP is offered for it"),
                         std::nullopt,
                         {}};
    }
    const QSet<FileKind> kinds = kindsOf(paths);
    QString target;
    // The target follows the kinds: all video gives MP4, all audio gives M4A, and a mixture names
    // both.
    if (kinds == QSet<FileKind>{FileKind::video})
        target = QStringLiteral("MP4");
    else if (kinds == QSet<FileKind>{FileKind::audio})
        target = QStringLiteral("M4A");
    else
        target = tr("MP4 or M4A");
    return Toast{QStringLiteral("arrow.triangle.2.circlepath"),
                 tr("Convert to %1 first", target),
                 tr("Tap %1 while dragging to convert", convertKeys),
                 std::nullopt,
                 {}};
}

} // namespace tovi::FileTools
