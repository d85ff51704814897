#pragma once

// The user's choice of appearance: light, dark, or following the desktop.

#include "ToviKit/ToviKitText.h"

#include <QPalette>
#include <QString>

#include <array>
#include <optional>

namespace tovi {

class Defaults;

enum class ToviAppearance { light, dark, system };

namespace ToviAppearances {
inline constexpr const char *defaultsKey = "tovi.appearance";
inline constexpr ToviAppearance fallback = ToviAppearance::system;
inline constexpr std::array<ToviAppearance, 3> all{ToviAppearance::light, ToviAppearance::dark, ToviAppearance::system};

QString rawValue(ToviAppearance appearance);
// Exactly "light", "dark" or "system" (case-sensitive); nothing otherwise.
std::optional<ToviAppearance> fromRawValue(const QString &raw);
// The kit's label of the choice in the language.
QString title(ToviAppearance appearance, ToviLanguage language);
// Whether the choice forces the dark appearance; nothing for system.
std::optional<bool> forcedDark(ToviAppearance appearance);

// The stored choice; system when missing, not a string, or unknown. Reads only.
ToviAppearance stored(const Defaults &defaults);
// Writes the raw value (never removes the key); does not apply it.
void store(ToviAppearance appearance, Defaults &defaults);

// Whether the application is dark for a choice and the desktop's scheme.
bool effectiveDark(ToviAppearance appearance, bool desktopPrefersDark);

// The application palette of each appearance, with `accent` as highlight.
QPalette palette(bool dark, const QColor &accent);

// The desktop's colour-scheme value of the settings portal
// (org.freedesktop.appearance color-scheme): 1 prefers dark, 2 light, 0 none.
// Nothing preferred counts as light.
bool desktopPrefersDark(quint32 colorScheme);
} // namespace ToviAppearances

} // namespace tovi
