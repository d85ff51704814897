#pragma once

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tovi::SvgSource {

// The SVG text with every <image> made self-contained before a renderer sees
// it: data: URLs stay; a plain name of a regular file in `folder` (no path, no
// link, at most 64 MB) becomes a data: URL of its bytes; every other reference
// (absolute paths, other folders, URLs, devices, pipes) is dropped with its
// element. nullopt when the text is not well-formed XML.
std::optional<QByteArray> confined(const QByteArray &svg, const QString &folder);

// The confined text of an SVG or gzip-compressed SVG file (at most 64 MB of
// text), references taken from the file's own folder.
std::optional<QByteArray> read(const QString &path);

// The size the root <svg> element declares, in points: its width and height
// (a plain number or px counts 96 a inch; pt, pc, mm, cm and in as they say),
// the viewBox's size as px where they are missing or relative, the other side
// from the viewBox's proportions when only one is given. nullopt when nothing
// usable is declared.
std::optional<QSizeF> declaredSize(const QByteArray &svg);

} // namespace tovi::SvgSource
