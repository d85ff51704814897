#pragma once

#include <QString>

#include <utility>

namespace tovi {

// Names of written files: next to the source, never hidden, within 226 bytes
// of UTF-8 with the extension, numbered when taken.
namespace OutputNaming {

// Longest name, extension included, in UTF-8 bytes (a number for a taken
// name comes on top of it).
inline constexpr int maximumBytes = 226;

// The text without its leading full stops; "Untitled" when nothing is left.
QString visibleName(const QString &name);

// The text cut to at most maxBytes of UTF-8 between whole characters
// (grapheme clusters) and trimmed; a text that fits is returned unchanged.
QString truncated(const QString &text, int maxBytes);

// (stem, suffix text): when `name` already ends in " <suffix>" (any case) the
// stem before it and that ending as written; otherwise (name, " <suffix>").
// An empty suffix gives (name, "").
std::pair<QString, QString> splitSuffix(const QString &suffix, const QString &name);

// Absolute path next to `source` for its output. `suffix` is a word without
// the leading space (empty: none); `extension` has no dot ("tar.gz" allowed,
// empty for a folder). Numbered " 2", " 3"… while an item exists there.
// Nothing is created: claim the name with OutputFile.
QString destination(const QString &source, const QString &suffix = {}, const QString &extension = {});

// "<folder>/<name>.<extension>" (or without the extension when empty) and,
// for number >= 2, "<folder>/<name> <number>.<extension>".
QString numbered(const QString &folder, const QString &name, const QString &extension, int number);

} // namespace OutputNaming
} // namespace tovi
