/*
 * Resolves font names in two separate ways. Names used by the document writers go through parse()
 * and a fixed table of substitutes, which count only if the system has them. Names found in PDFs
 * go through face(), which has its own splitting rules and looks among all installed families.
 * Both ways remember what the font database said for the life of the process, so fonts installed
 * later are not noticed.
 */
#include "Convert/FontTable.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>

#include <array>
#include <mutex>
#include <unordered_map>

namespace tovi::FontTable {

namespace {

struct Entry
{
    const char *base; // the name before any "-Style" suffix, lower-cased, spaces removed
    const char *family;
};

// Keys must already have the form parse() produces, because mapped() compares them exactly: a key
// with a capital or a space would never match.
constexpr std::array entries{
    Entry{"helvetica", "Nimbus Sans"},
    Entry{"helveticaneue", "Nimbus Sans"},
    Entry{"times", "Liberation Serif"},
    Entry{"timesroman", "Liberation Serif"},
    Entry{"timesnewroman", "Liberation Serif"},
    Entry{"timesnewromanps", "Liberation Serif"},
    Entry{"timesnewromanpsmt", "Liberation Serif"},
    Entry{"menlo", "DejaVu Sans Mono"},
};

// Negative answers are remembered too. The lock covers the lookup as well as the map, so threads
// asking for the same family don't query it twice.
bool installed(const QString &family)
{
    static std::mutex mutex;
    static std::unordered_map<QString, bool> known;
    std::lock_guard lock(mutex);
    auto found = known.find(family);
    if (found == known.end())
        found = known.emplace(family, QFontDatabase::hasFamily(family)).first;
    return found->second;
}

struct Parsed
{
    QString base;
    bool bold = false;
    bool italic = false;
};

// Splits at the first dash and reads the style from what follows: "TimesNewRomanPS-BoldItalicMT"
// gives the base "timesnewromanps", bold and italic. Without a dash the whole name is the base and
// both styles stay off.
Parsed parse(const QString &name)
{
    Parsed parsed;
    const qsizetype dash = name.indexOf(u'-');
    QString base = dash < 0 ? name : name.left(dash);
    base.remove(u' ');
    parsed.base = base.toLower();
    if (dash >= 0) {
        const QString style = name.mid(dash + 1).toLower();
        parsed.bold = style.contains(u"bold");
        parsed.italic = style.contains(u"italic") || style.contains(u"oblique");
    }
    return parsed;
}

QString mapped(const QString &base)
{
    for (const Entry &entry : entries)
        if (base == QLatin1String(entry.base))
            return QString::fromLatin1(entry.family);
    return {};
}

// Installed families by their names without spaces, lower-cased.
QString installedSpelling(const QString &squashed)
{
    static std::once_flag once;
    static QHash<QString, QString> families;
    // Filled once, even when several threads arrive together. If two families differ only in case
    // or spaces, the one listed later wins.
    std::call_once(once, [] {
        for (const QString &family : QFontDatabase::families()) {
            QString key = family.toLower();
            key.remove(u' ');
            families.insert(key, family);
        }
    });
    return families.value(squashed);
}

// "TimesNewRoman" → "Times New Roman", "LMRoman10" → "LM Roman 10"; a name
// without lower-case letters ("CMR10") stays as it is.
QString spacedOut(const QString &name)
{
    if (name.toUpper() == name)
        return name;
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A space goes before a capital that follows a lower-case letter or digit, before the last
        // capital of a run when a lower-case letter follows, and before a digit that follows a
        // letter. In "LMRoman10" the M gets none because R follows it, the R gets one because "o"
        // follows, the 1 gets one and the 0 doesn't.
        if (i > 0 && !out.endsWith(u' ')) {
            const QChar before = name.at(i - 1);
            const bool nextLower = i + 1 < name.size() && name.at(i + 1).isLower();
            if ((c.isUpper() && (before.isLower() || before.isDigit() || (before.isUpper() && nextLower)))
                || (c.isDigit() && before.isLetter()))
                out += u' ';
        }
        out += c;
    }
    return out;
}

} // namespace

Face face(const QString &pdfFontName)
{
    Face face;
    QString name = pdfFontName.trimmed();
    if (name.isEmpty())
        return face;
    // "Arial-BoldMT", "Arial,Bold", "Arial BoldItalic".
    static const QRegularExpression separator(QStringLiteral("[-,_]"));
    // A separator in first place does not count as a cut, since it would leave an empty base.
    qsizetype cut = name.indexOf(separator);
    QString base = cut > 0 ? name.left(cut) : name;
    const QString style = cut > 0 ? name.mid(cut + 1).toLower() : QString();
    const QString lower = name.toLower();

    // TeX's own fonts say their shape in their name: cmr10, cmbx12, cmti10, cmtt10, sfbx1200…
    static const QRegularExpression tex(QStringLiteral("^(cm|sf|ec|tc|lm)([a-z]+)(\\d*)$"));
    const QRegularExpressionMatch texMatch = tex.match(base.toLower());
    // The pattern is tried on the lower-cased base, so the all-capitals test is what keeps
    // ordinary names out: "SFMono" fits the pattern but goes on to the general rules. "CMBX12" has
    // the shape "bx" and comes out bold, with its name kept as the family.
    if (texMatch.hasMatch() && base.toUpper() == base) {
        const QString shape = texMatch.captured(2);
        face.bold = shape.startsWith(u'b') || shape.contains(QStringLiteral("bx"));
        face.italic = shape.contains(QStringLiteral("ti")) || shape.contains(QStringLiteral("it"))
                      || shape.contains(QStringLiteral("sl")) || shape == QStringLiteral("mi");
        face.monospace = shape.contains(QStringLiteral("tt"));
        face.family = base;
        return face;
    }

    const auto hasAny = [](const QString &text, std::initializer_list<const char *> words) {
        for (const char *word : words)
            if (text.contains(QLatin1String(word)))
                return true;
        return false;
    };
    // These words are sought in the whole name, so "ArialBold" is bold without a separator. The
    // short form "it" is accepted only in the style part, because it also occurs inside family
    // names such as "Titillium".
    face.bold = hasAny(lower, {"bold", "black", "heavy", "demi", "semibold"});
    face.italic = hasAny(lower, {"italic", "oblique", "slanted"}) || style == QStringLiteral("it")
                  || style.endsWith(QStringLiteral("boldit"));
    face.monospace = hasAny(lower, {"mono", "courier", "typewriter", "consol", "menlo", "code"});

    // "TimesNewRomanPSMT", "ArialMT", "Arial-BoldMT": PostScript suffixes are no part of the family.
    static const QRegularExpression suffix(QStringLiteral("(PSMT|PS|MT)$"));
    // Very short names keep their ending, which may be most of the name.
    if (base.size() > 4)
        base.remove(suffix);
    // A style written into the name ("ArialBold") is no part of the family either.
    static const QRegularExpression styleWords(QStringLiteral("(Bold|Italic|Oblique|Regular|Medium|Light)+$"));
    // Repeated style words go together, so "ArialBoldItalic" becomes "Arial". This is used only
    // when no separator had already split off the style, and a name made of nothing but style
    // words is kept whole.
    const QString withoutStyle = QString(base).remove(styleWords);
    if (cut < 0 && !withoutStyle.isEmpty())
        base = withoutStyle;
    // "TimesNewRomanPS-BoldMT" has become "TimesNewRoman" by now; "timesnewroman" finds the
    // installed "Times New Roman", and if it isn't installed spacedOut() builds the same spelling.
    QString squashed = base.toLower();
    squashed.remove(u' ');
    const QString installedFamily = installedSpelling(squashed);
    face.family = installedFamily.isEmpty() ? spacedOut(base) : installedFamily;
    return face;
}

QString family(const QString &name)
{
    const QString candidate = mapped(parse(name).base);
    return !candidate.isEmpty() && installed(candidate) ? candidate : QString();
}

QFont font(const QString &name, qreal pointSize, Role role)
{
    const Parsed parsed = parse(name);
    const QString candidate = mapped(parsed.base);
    QFont font;
    if (!candidate.isEmpty() && installed(candidate)) {
        font = QFont(candidate);
    } else if (role == Role::monospace) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    } else {
        font = QGuiApplication::font();
        if (font.family().isEmpty())
            font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    // Qt rejects point sizes of zero or less, so those become 1.
    font.setPointSizeF(pointSize > 0 ? pointSize : 1);
    // Set even when false, so a bold or italic default font doesn't pass its style on to the
    // result.
    font.setBold(parsed.bold);
    font.setItalic(parsed.italic);
    font.setKerning(true);
    return font;
}

} // namespace tovi::FontTable
