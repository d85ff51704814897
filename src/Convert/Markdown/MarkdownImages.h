#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace tovi {

// Pictures of Markdown documents: the one rule by which an image reference
// becomes a local file, and the reading of such a file. Remote images are
// never fetched.
namespace MarkdownImages {

// The local file an image reference names: a "file:" URL as written, an
// absolute path, "~/…" in the home folder, or a path relative to baseFolder
// (percent escapes removed, "." and ".." resolved). nullopt for any other
// scheme, a relative reference without base folder, or nothing at that path.
std::optional<QString> localURL(const QString &reference, const std::optional<QString> &baseFolder);

// A picture file read whole, with what its header says.
struct Picture
{
    QByteArray bytes;  // the file as it is
    QByteArray format; // Qt's format name: "png", "jpeg", "gif", "tiff", "webp"…
    QSize pixels;
    // Resolution the file states (dots per inch), 0 when it states none.
    double dpiX = 0;
    double dpiY = 0;
};

// Reads a regular file of at most maximumBytes whose picture Qt can decode and
// whose pixel count stays within maximumPixels. nullopt otherwise.
inline constexpr qint64 maximumBytes = 256LL << 20;
inline constexpr qint64 maximumPixels = 100'000'000;
std::optional<Picture> load(const QString &path);

// The resolution a PNG (pHYs) or JPEG (JFIF density) header states, in dots
// per inch; nullopt when it states none.
std::optional<std::pair<double, double>> statedResolution(const QByteArray &bytes);

} // namespace MarkdownImages
} // namespace tovi
