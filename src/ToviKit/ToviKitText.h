#pragma once

// The kit's own texts in Portuguese, English and Spanish, kept in code so that
// the kit reads the same in every application built on it.

#include <QString>
#include <QStringList>

#include <array>
#include <initializer_list>
#include <optional>

namespace tovi {

enum class ToviLanguage { pt, en, es };

namespace ToviLanguages {
inline constexpr std::array<ToviLanguage, 3> all{ToviLanguage::pt, ToviLanguage::en, ToviLanguage::es};

QString rawValue(ToviLanguage language);
// Exactly "pt", "en" or "es"; nothing for anything else.
std::optional<ToviLanguage> fromRawValue(const QString &raw);

// The kit language of this process now: the application's translations and
// the user's preferred languages; recomputed on every call.
ToviLanguage current();
// The first preferred language the application supports, else English when
// supported, else one it supports. Codes compare by their first two letters,
// case-insensitively ("pt-BR", "PT_pt" and "pt" are all Portuguese).
ToviLanguage resolve(const QStringList &preferred, const QStringList &available);
// The languages the application ships translations for ("en" always).
QStringList availableLocalizations();
} // namespace ToviLanguages

enum class ToviKitText {
    settings,
    checkForUpdates,
    about,
    quit,
    version,
    updates,
    updatesDetail,
    checkForUpdatesButton,
    linksHeader,
    website,
    support,
    privacy,
    terms,
    credit,
    signature,
    next,
    back,
    continue_,
    getStarted,
    skip,
    grant,
    granted,
    reviewIntroduction,
    settingsWindowTitle,
    appearance,
    appearanceLight,
    appearanceDark,
    appearanceSystem,
    showZubo,
    showZuboDetail,
};

namespace ToviKitTexts {
inline constexpr int count = 30;

struct Triple
{
    QString pt, en, es;
};

// The key's name ("continue" for continue_).
QString rawValue(ToviKitText key);
std::optional<ToviKitText> fromRawValue(const QString &raw);
Triple table(ToviKitText key);
// The key's text in the language, placeholders left in.
QString text(ToviKitText key, ToviLanguage language);
} // namespace ToviKitTexts

namespace ToviKitStrings {
// Each "%@" in turn takes the next argument; missing arguments are empty,
// extra ones ignored, and inserted text is never searched again.
QString format(const QString &templ, const QStringList &arguments);
QString text(ToviKitText key, const QStringList &arguments, ToviLanguage language);
inline QString text(ToviKitText key, ToviLanguage language)
{
    return text(key, {}, language);
}
} // namespace ToviKitStrings

} // namespace tovi
