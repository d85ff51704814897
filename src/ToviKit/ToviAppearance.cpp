/*
 * Converts the appearance choice between its forms: the enum, the stored string, the translated
 * title and the final dark-or-light answer. Reading goes from the store through the raw string to
 * the enum, and a value that can't be read ends at the fallback. The choice and the desktop's
 * preference then combine into one boolean, and that boolean with an accent colour yields a
 * complete palette. No state is kept here, so callers must pass in the store, the desktop's
 * preference and the accent.
 */
#include "ToviKit/ToviAppearance.h"

#include "Foundation/Defaults.h"

namespace tovi {

// System leaves the switch and shares the last return, so a value outside the enum also maps to
// "system". These strings are the storage format: changing one orphans choices already stored.
QString ToviAppearances::rawValue(ToviAppearance appearance)
{
    switch (appearance) {
    case ToviAppearance::light:
        return QStringLiteral("light");
    case ToviAppearance::dark:
        return QStringLiteral("dark");
    case ToviAppearance::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ToviAppearance> ToviAppearances::fromRawValue(const QString &raw)
{
    // Comparing against rawValue keeps the spellings in one place. For "dark" the first pass fails
    // and the second matches; "Dark" matches none.
    for (ToviAppearance a : all) {
        if (raw == rawValue(a))
            return a;
    }
    return std::nullopt;
}

QString ToviAppearances::title(ToviAppearance appearance, ToviLanguage language)
{
    switch (appearance) {
    case ToviAppearance::light:
        return ToviKitStrings::text(ToviKitText::appearanceLight, language);
    case ToviAppearance::dark:
        return ToviKitStrings::text(ToviKitText::appearanceDark, language);
    case ToviAppearance::system:
        break;
    }
    return ToviKitStrings::text(ToviKitText::appearanceSystem, language);
}

std::optional<bool> ToviAppearances::forcedDark(ToviAppearance appearance)
{
    switch (appearance) {
    case ToviAppearance::light:
        return false;
    case ToviAppearance::dark:
        return true;
    case ToviAppearance::system:
        break;
    }
    return std::nullopt;
}

ToviAppearance ToviAppearances::stored(const Defaults &defaults)
{
    const auto raw = defaults.string(QString::fromLatin1(defaultsKey));
    if (!raw)
        return fallback;
    // An unknown string reads as the fallback but stays in the store untouched.
    return fromRawValue(*raw).value_or(fallback);
}

void ToviAppearances::store(ToviAppearance appearance, Defaults &defaults)
{
    defaults.setString(QString::fromLatin1(defaultsKey), rawValue(appearance));
}

bool ToviAppearances::effectiveDark(ToviAppearance appearance, bool desktopPrefersDark)
{
    // A forced choice wins: light on a dark desktop gives false, while system on the same desktop
    // gives true.
    return forcedDark(appearance).value_or(desktopPrefersDark);
}

bool ToviAppearances::desktopPrefersDark(quint32 colorScheme)
{
    return colorScheme == 1;
}

QPalette ToviAppearances::palette(bool dark, const QColor &accent)
{
    struct Roles
    {
        // The field order is the order of the seventeen colours in both initialisers below; adding
        // or moving a field means changing both lists at the same place.
        QColor window, windowText, base, alternateBase, text, button, buttonText, placeholder, disabledText, link,
            toolTipBase, toolTipText, light, midlight, mid, dark, shadow;
    };
    const Roles r =
        dark ? Roles{QColor(38, 38, 38),    QColor(238, 238, 238), QColor(30, 30, 30),    QColor(44, 44, 44),
                     QColor(238, 238, 238), QColor(58, 58, 58),    QColor(238, 238, 238), QColor(153, 153, 153),
                     QColor(112, 112, 112), QColor(127, 194, 255), QColor(50, 50, 50),    QColor(238, 238, 238),
                     QColor(80, 80, 80),    QColor(66, 66, 66),    QColor(48, 48, 48),    QColor(20, 20, 20),
                     QColor(0, 0, 0)}
             : Roles{QColor(236, 236, 236), QColor(38, 38, 38),    QColor(255, 255, 255), QColor(245, 245, 245),
                     QColor(30, 30, 30),    QColor(250, 250, 250), QColor(38, 38, 38),    QColor(153, 153, 153),
                     QColor(160, 160, 160), QColor(31, 107, 209),  QColor(255, 255, 255), QColor(38, 38, 38),
                     QColor(255, 255, 255), QColor(245, 245, 245), QColor(200, 200, 200), QColor(160, 160, 160),
                     QColor(100, 100, 100)};
    QPalette p;
    // Active and inactive get the same colours, so a window doesn't change its look when it loses
    // focus. Only the disabled group differs.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, r.window);
        p.setColor(group, QPalette::WindowText, disabled ? r.disabledText : r.windowText);
        p.setColor(group, QPalette::Base, r.base);
        p.setColor(group, QPalette::AlternateBase, r.alternateBase);
        p.setColor(group, QPalette::Text, disabled ? r.disabledText : r.text);
        p.setColor(group, QPalette::Button, r.button);
        p.setColor(group, QPalette::ButtonText, disabled ? r.disabledText : r.buttonText);
        p.setColor(group, QPalette::BrightText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
        p.setColor(group, QPalette::PlaceholderText, r.placeholder);
        p.setColor(group, QPalette::Link, r.link);
        p.setColor(group, QPalette::LinkVisited, r.link);
        p.setColor(group, QPalette::ToolTipBase, r.toolTipBase);
        p.setColor(group, QPalette::ToolTipText, r.toolTipText);
        p.setColor(group, QPalette::Light, r.light);
        p.setColor(group, QPalette::Midlight, r.midlight);
        p.setColor(group, QPalette::Mid, r.mid);
        p.setColor(group, QPalette::Dark, r.dark);
        p.setColor(group, QPalette::Shadow, r.shadow);
        // A disabled selection drops the accent for the neutral mid tone. Highlighted text is
        // white in both appearances, so its legibility depends on the accent passed in.
        p.setColor(group, QPalette::Highlight, disabled ? r.mid : accent);
        p.setColor(group, QPalette::HighlightedText, QColor(255, 255, 255));
    }
    return p;
}

} // namespace tovi
