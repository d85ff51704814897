#pragma once

#include "Foundation/ToastSink.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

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

namespace FileTools {

inline constexpr int count = 13;
// Every tool in declaration order.
const std::array<FileTool, count> &all();

// The wheel label ("Compress", "Remove BG", "OCR", "Pages"…), localized except "OCR" and "Pages".
QString title(FileTool tool);
// The case name ("removeBackground"); what the headless `tools` command prints.
QString caseName(FileTool tool);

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
