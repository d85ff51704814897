#include "Convert/FontTable.h"

#include <QFontDatabase>
#include <QGuiApplication>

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

} // namespace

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
    font.setPointSizeF(pointSize > 0 ? pointSize : 1);
    font.setBold(parsed.bold);
    font.setItalic(parsed.italic);
    font.setKerning(true);
    return font;
}

} // namespace tovi::FontTable
