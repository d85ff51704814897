/*
 * Recognises the three document types by extension and finds the preview stored in a document. The
 * search takes either a package folder on disk or the entry names of a ZIP file, and both use the
 * same ordered list of known locations. The path found is kept exactly as stored, so that it can
 * be used to read the preview afterwards.
 */
#include "Convert/IWorkFormat.h"

#include "Convert/ZipDirectory.h"
#include "Foundation/FileKind.h"
#include "Foundation/Localized.h"

#include <QFile>

#include <sys/stat.h>

namespace tovi {

namespace IWorkFormats {

// Expects the extension without its dot, in any case: "KEY" is recognised, ".key" is not.
std::optional<IWorkFormat> fromExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    if (lower == QLatin1String("pages"))
        return IWorkFormat::pages;
    if (lower == QLatin1String("numbers"))
        return IWorkFormat::numbers;
    if (lower == QLatin1String("key"))
        return IWorkFormat::key;
    return std::nullopt;
}

QString displayName(IWorkFormat format)
{
    switch (format) {
    case IWorkFormat::pages:
        return QStringLiteral("Pages");
    case IWorkFormat::numbers:
        return QStringLiteral("Numbers");
    case IWorkFormat::key:
        return QStringLiteral("Keynote");
    }
    return {};
}

QString pageLabel(IWorkFormat format)
{
    return format == IWorkFormat::key ? tr("Slide") : tr("Page");
}

} // namespace IWorkFormats

namespace {

struct Candidate
{
    const char *path;
    bool isPDF;
};

// In order of preference: the PDF comes first, and the thumbnail is used only when neither of the
// others is there.
constexpr Candidate candidates[] = {
    {"QuickLook/Preview.pdf", true},
    {"preview.jpg", false},
    {"QuickLook/Thumbnail.jpg", false},
};

// Follows symbolic links.
bool exists(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QList<OutputFormat> IWorkPreview::outputs() const
{
    if (isPDF)
        return {OutputFormat::pdf, OutputFormat::jpg, OutputFormat::png};
    return {OutputFormat::jpg, OutputFormat::png};
}

// The candidates form the outer loop, so preference decides and not the order of entries in the
// archive. A match may also lie exactly one folder down: "Report.pages/preview.jpg" is accepted,
// while "Report.pages/Data/preview.jpg" and "/preview.jpg" are not.
std::optional<IWorkPreview> IWorkPreview::find(const QStringList &entries)
{
    for (const Candidate &candidate : candidates) {
        const QString wanted = QString::fromLatin1(candidate.path);
        const QString nested = QLatin1Char('/') + wanted;
        for (const QString &entry : entries) {
            if (entry == wanted)
                return IWorkPreview{entry, candidate.isPDF};
            if (entry.endsWith(nested)) {
                const QStringView folder = QStringView(entry).left(entry.size() - nested.size());
                if (!folder.isEmpty() && !folder.contains(QLatin1Char('/')))
                    return IWorkPreview{entry, candidate.isPDF};
            }
        }
    }
    return std::nullopt;
}

std::optional<IWorkPreview> IWorkPreview::find(const QString &path)
{
    const FileTarget target = FileTarget::of(path);
    if (!target.exists)
        return std::nullopt;
    if (target.isDirectory) {
        for (const Candidate &candidate : candidates) {
            const QString relative = QString::fromLatin1(candidate.path);
            // In a folder the candidates are looked for at their exact place, without the extra
            // level allowed in archives. The result is relative to the package, not to the current
            // directory.
            if (exists(target.path + QLatin1Char('/') + relative))
                return IWorkPreview{relative, candidate.isPDF};
        }
        return std::nullopt;
    }
    if (!target.isRegular)
        return std::nullopt;
    // A file whose entries can't be listed has no preview as far as callers can tell; it is not
    // reported as an error.
    const std::optional<QStringList> entries = ZipDirectory::entryNames(target.path);
    if (!entries)
        return std::nullopt;
    return find(*entries);
}

} // namespace tovi
