#pragma once

#include "Foundation/OutputFormat.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovi {

// The three iWork document kinds, recognised by extension only.
enum class IWorkFormat { pages, numbers, key };

namespace IWorkFormats {

// The kind whose extension equals the lower-cased extension ("pages",
// "numbers", "key"), or nullopt.
std::optional<IWorkFormat> fromExtension(const QString &extension);
// "Pages", "Numbers", "Keynote".
QString displayName(IWorkFormat format);
// The word for one page of output: "Slide" for Keynote, "Page" otherwise (localized).
QString pageLabel(IWorkFormat format);

} // namespace IWorkFormats

// The ready-made preview inside an iWork document.
struct IWorkPreview
{
    // Relative to the package folder, or the full ZIP entry name of a single-file document.
    QString path;
    // A PDF of the whole document; otherwise a JPEG of its first page.
    bool isPDF = false;

    // pdf, jpg, png for a PDF preview; jpg, png for a JPEG.
    QList<OutputFormat> outputs() const;
    bool operator==(const IWorkPreview &) const = default;

    // The preview of the document at `path` (a package folder or a single ZIP
    // file; symbolic links resolved), or nullopt. Never writes.
    static std::optional<IWorkPreview> find(const QString &path);
    // The preview among ZIP entry names: the first candidate that is an entry
    // itself or lies under exactly one top-level folder.
    static std::optional<IWorkPreview> find(const QStringList &entries);
};

} // namespace tovi
