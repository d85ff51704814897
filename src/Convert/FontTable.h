#pragma once

#include <QFont>
#include <QString>

namespace tovi {

// Font names used by the document writers ("HelveticaNeue", "Menlo-Regular",
// "TimesNewRomanPS-ItalicMT"…) mapped to installed families. fontconfig alone
// would give DejaVu Sans for most of them.
namespace FontTable {

// Which fallback chain applies when the mapped family is not installed.
enum class Role { body, monospace };

// The installed family a font name maps to ("Nimbus Sans" for "HelveticaNeue-Bold"),
// or empty when the name is unknown or its family is not installed.
QString family(const QString &name);

// The font for a name at a point size, with the bold and italic its name
// carries ("-Bold", "-Italic", "-BoldItalicMT", "-Oblique"…). Unknown or
// missing: the application's default font (body) or the fixed-pitch system
// font (monospace) at that size.
QFont font(const QString &name, qreal pointSize, Role role = Role::body);

// What a font name found in a PDF says: the family it belongs to ("Nimbus Sans"
// for "NimbusSans-Regular", "Times New Roman" for "TimesNewRomanPS-BoldMT"; an
// installed family's own spelling when one matches), and its style.
struct Face
{
    QString family;
    bool bold = false;
    bool italic = false;
    bool monospace = false;
};
Face face(const QString &pdfFontName);

} // namespace FontTable
} // namespace tovi
