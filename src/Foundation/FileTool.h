#pragma once

#include "Foundation/ToastSink.h"
#include "Foundation/Work.h"

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <span>

namespace tovi {

// The editing tools the Tools wheel can offer, in declaration order.
enum class FileTool {
    compress,
    metadata,
    crop,
    resize,
    removeBackground,
    ocr,
    combinePDF,
    organizePages,
    splitPDF,
    compressPDF,
    trim,
    compressVideo,
    mute,
};

// What choosing a tool does.
enum class ToolOpening {
    imageEditor, // every file is loaded as a picture first, then the editor opens
    fileEditor,  // the editor opens with the files unread
    queued,      // no window: jobs of the conversion queue
};

// The files a tool serves, as bits.
namespace ToolKinds {
inline constexpr unsigned image = 1;
inline constexpr unsigned pdf = 2;
inline constexpr unsigned video = 4;
inline constexpr unsigned audio = 8;
} // namespace ToolKinds

// One row of the tool table: everything the catalogue, the wheel and the
// launcher know of a tool.
struct FileToolRow
{
    FileTool tool;
    const char *caseName; // what the headless `tools` command prints
    const char *title;    // the wheel label
    bool localizedTitle;  // "OCR" and "Pages" stand as they are in every language
    const char *symbol;   // the wedge's symbol
    unsigned kinds;       // ToolKinds bits of the files it is offered for alone
    int rank;             // position among the tools offered for one kind
    QSize oneFile;        // window content size for one file (empty: no window)
    QSize severalFiles;   // … and for two or more
    ToolOpening opening;
    int wheelPreference; // position in the wheel's preferred order when paged; -1: after those listed
    WhenClosed closing;  // what closing its window does to a save under way
};

namespace FileTools {

// The table, in declaration order.
std::span<const FileToolRow> table();
inline constexpr int count = 13;
// Every tool in declaration order.
const std::array<FileTool, count> &all();
const FileToolRow &row(FileTool tool);

// The wheel label ("Compress", "Remove BG", "OCR", "Pages"…), localized except "OCR" and "Pages".
QString title(FileTool tool);
// The case name ("removeBackground"); what the headless `tools` command prints.
QString caseName(FileTool tool);
// The wedge's symbol name.
QString symbol(FileTool tool);
// What closing the tool's window does to a save under way (its row's `closing`).
WhenClosed whenClosed(FileTool tool);
// The window content size for this many files; empty for a queued tool.
QSize windowSize(FileTool tool, qsizetype fileCount);

// Extensions (lower case) that the media tools open directly.
const QSet<QString> &editableMediaExtensions();

// The tools to offer for these files, in wheel order (before the wheel's ordering); empty for none.
QList<FileTool> available(const QStringList &paths);
// Whether every file is audio or video and none can be opened by the media
// tools as it is, so that a conversion would make tools available.
bool needsConversionForTools(const QStringList &paths);

// The toast for files that need converting first; `convertKeys` is the Convert
// wheel's chord as display text. Shown only when needsConversionForTools().
Toast convertFirstToast(const QStringList &paths, const QString &convertKeys);

} // namespace FileTools
} // namespace tovi
