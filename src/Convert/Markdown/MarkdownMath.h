#pragma once

#include <QString>

namespace tovi {

// TeX math as Unicode text: Greek letters, operators and relations as symbols, ^ and _ as
// super- and subscript characters where Unicode has them, fractions with a slash, roots with
// a radical sign. One pass with recursion into groups; never fails.
namespace MarkdownMath {

QString unicode(const QString &tex);

} // namespace MarkdownMath

} // namespace tovi
