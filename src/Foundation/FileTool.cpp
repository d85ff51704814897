#include "Foundation/FileTool.h"

#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"
#include "Foundation/MediaFormats.h"

namespace tovi::FileTools {

namespace {

using T = FileTool;

const QList<FileTool> imageTools = {T::compress, T::crop, T::resize, T::removeBackground, T::metadata, T::ocr};
const QList<FileTool> pdfTools = {T::organizePages, T::splitPDF, T::compressPDF, T::ocr};
const QList<FileTool> videoTools = {T::trim, T::compressVideo, T::mute};
const QList<FileTool> audioTools = {T::trim};

QSet<FileKind> kindsOf(const QStringList &paths)
{
    QSet<FileKind> kinds;
    for (const QString &path : paths)
        kinds.insert(FileKinds::of(path));
    return kinds;
}

bool onlyOf(const QSet<FileKind> &kinds, std::initializer_list<FileKind> allowed)
{
    for (FileKind kind : kinds) {
        if (std::find(allowed.begin(), allowed.end(), kind) == allowed.end())
            return false;
    }
    return true;
}

QString resolvedExtension(const QString &path)
{
    return FileKinds::pathExtension(FileKinds::resolvedPath(path)).toLower();
}

} // namespace

const std::array<FileTool, count> &all()
{
    static const std::array<FileTool, count> tools = [] {
        std::array<FileTool, count> list{};
        for (int i = 0; i < count; ++i)
            list[i] = static_cast<FileTool>(i);
        return list;
    }();
    return tools;
}

QString title(FileTool tool)
{
    switch (tool) {
    case T::compress:
    case T::compressPDF:
    case T::compressVideo:
        return tr("Compress");
    case T::metadata:
        return tr("Metadata");
    case T::crop:
        return tr("Crop");
    case T::resize:
        return tr("Resize");
    case T::removeBackground:
        return tr("Remove BG");
    case T::ocr:
        return QStringLiteral("OCR");
    case T::combinePDF:
        return tr("Combine");
    case T::organizePages:
        return QStringLiteral("Pages");
    case T::splitPDF:
        return tr("Split");
    case T::trim:
        return tr("Trim");
    case T::mute:
        return tr("Mute");
    }
    return {};
}

QString caseName(FileTool tool)
{
    switch (tool) {
    case T::compress:
        return QStringLiteral("compress");
    case T::metadata:
        return QStringLiteral("metadata");
    case T::crop:
        return QStringLiteral("crop");
    case T::resize:
        return QStringLiteral("resize");
    case T::removeBackground:
        return QStringLiteral("removeBackground");
    case T::ocr:
        return QStringLiteral("ocr");
    case T::combinePDF:
        return QStringLiteral("combinePDF");
    case T::organizePages:
        return QStringLiteral("organizePages");
    case T::splitPDF:
        return QStringLiteral("splitPDF");
    case T::compressPDF:
        return QStringLiteral("compressPDF");
    case T::trim:
        return QStringLiteral("trim");
    case T::compressVideo:
        return QStringLiteral("compressVideo");
    case T::mute:
        return QStringLiteral("mute");
    }
    return {};
}

const QSet<QString> &editableMediaExtensions()
{
    static const QSet<QString> set = {"mp4", "mov", "m4v",  "3gp", "m4a", "mp3",
                                      "wav", "aif", "aiff", "caf", "aac", "flac"};
    return set;
}

QList<FileTool> available(const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    const QSet<FileKind> kinds = kindsOf(paths);
    const bool imagesOrPDFs = onlyOf(kinds, {FileKind::image, FileKind::pdf});
    const QList<FileTool> combining =
        paths.size() > 1 && imagesOrPDFs ? QList<FileTool>{T::combinePDF} : QList<FileTool>{};

    if (kinds == QSet<FileKind>{FileKind::image})
        return imageTools + combining;
    if (kinds == QSet<FileKind>{FileKind::pdf})
        return combining + pdfTools;
    if (onlyOf(kinds, {FileKind::audio, FileKind::video})) {
        for (const QString &path : paths) {
            if (!editableMediaExtensions().contains(resolvedExtension(path)))
                return {};
        }
        if (kinds == QSet<FileKind>{FileKind::video})
            return videoTools;
        if (kinds == QSet<FileKind>{FileKind::audio})
            return audioTools;
    }
    if (imagesOrPDFs)
        return combining + QList<FileTool>{T::ocr};
    return combining;
}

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
        if (MediaFormats::cannotRead(resolvedExtension(path)))
            return Toast{QStringLiteral("nosign"),
                         tr("This system can’t read this file"),
                         tr("Only ZIP is offered for it"),
                         std::nullopt,
                         {}};
    }
    const QSet<FileKind> kinds = kindsOf(paths);
    QString target;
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
