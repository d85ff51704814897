/*
 * Picks one of three languages from the user's preferences and the translations compiled into the
 * application, then looks up the kit's texts in a constant table and fills their placeholders. A
 * text key is the index of its row, so lookups need no search, while the way back from a name
 * scans the table. Language detection and text lookup meet only in the caller, who passes the
 * language to each text call. Nothing here is cached or changed at run time.
 */
#include "ToviKit/ToviKitText.h"

#include <QDir>
#include <QLocale>

namespace tovi {

namespace {

// One text: its key name, then the Portuguese, English and Spanish wording. Names are read as
// Latin-1 and wordings as UTF-8, so accented letters belong in the wordings alone.
struct Row
{
    const char *name;
    const char *pt;
    const char *en;
    const char *es;
};

// The maker's website as the update text names it.
#define TOVI_MAKER_HOST "orvane.com"

// Rows must stand in the order of the ToviKitText enumerators, because the enumerator's number is
// the index. A swapped pair would compile and show the wrong text. A surplus row fails to compile,
// but a missing one leaves null pointers at the end, so change the enum, count and this table
// together.
constexpr Row kRows[ToviKitTexts::count] = {
    {"settings", "Ajustes…", "Settings…", "Ajustes…"},
    {"checkForUpdates", "Procurar atualizações…", "Check for Updates…", "Buscar actualizaciones…"},
    {"about", "Sobre o %@", "About %@", "Acerca de %@"},
    {"quit", "Encerrar %@", "Quit %@", "Salir de %@"},
    {"version", "Versão %@ · gratuito", "Version %@ · free", "Versión %@ · gratis"},
    {"updates", "Atualizações", "Updates", "Actualizaciones"},
    {"updatesDetail", "Pelo site " TOVI_MAKER_HOST ", assinadas.", "From " TOVI_MAKER_HOST ", signed.",
     "Desde " TOVI_MAKER_HOST ", firmadas."},
    {"checkForUpdatesButton", "Procurar atualizações", "Check for Updates", "Buscar actualizaciones"},
    {"linksHeader", "Links", "Links", "Enlaces"},
    {"website", "Site", "Website", "Sitio web"},
    {"support", "Suporte", "Support", "Soporte"},
    {"privacy", "Privacidade", "Privacy", "Privacidad"},
    {"terms", "Termos de uso", "Terms of Use", "Términos de uso"},
    {"credit", "Baseado em %@ · © %@ %@", "Based on %@ · © %@ %@", "Basado en %@ · © %@ %@"},
    {"signature", "Desenvolvido por Lio Marsh - @Pellowin", "Developed by Lio Marsh - @Pellowin",
     "Desarrollado por Lio Marsh - @Pellowin"},
    {"next", "Avançar", "Next", "Siguiente"},
    {"back", "Voltar", "Back", "Atrás"},
    {"continue", "Continuar", "Continue", "Continuar"},
    {"getStarted", "Começar", "Get Started", "Empezar"},
    {"skip", "Pular", "Skip", "Omitir"},
    {"grant", "Configurar", "Set Up", "Configurar"},
    {"granted", "Liberada", "Granted", "Concedido"},
    {"reviewIntroduction", "Rever introdução", "Show Introduction Again", "Ver la introducción otra vez"},
    {"settingsWindowTitle", "Ajustes do %@", "%@ Settings", "Ajustes de %@"},
    {"appearance", "Aparência", "Appearance", "Apariencia"},
    {"appearanceLight", "Claro", "Light", "Claro"},
    {"appearanceDark", "Escuro", "Dark", "Oscuro"},
    {"appearanceSystem", "Automático", "Auto", "Automático"},
    {"showZubo", "Mostrar o Zubo", "Show Zubo", "Mostrar a Zubo"},
    {"showZuboDetail", "O mascote da família Tovi aparece nas pausas, nunca no meio do trabalho.",
     "The Tovi family mascot shows up in the pauses, never in the middle of your work.",
     "La mascota de la familia Tovi aparece en las pausas, nunca en medio del trabajo."},
};

#undef TOVI_MAKER_HOST

// The index is not checked: the key must be a declared enumerator.
const Row &rowOf(ToviKitText key)
{
    return kRows[static_cast<int>(key)];
}

// Lower-cased, cut to its first two characters.
QString codeOf(const QString &s)
{
    return s.left(2).toLower();
}

std::optional<ToviLanguage> languageOfCode(const QString &code)
{
    return ToviLanguages::fromRawValue(code);
}

} // namespace

QString ToviLanguages::rawValue(ToviLanguage language)
{
    switch (language) {
    case ToviLanguage::pt:
        return QStringLiteral("pt");
    case ToviLanguage::en:
        return QStringLiteral("en");
    case ToviLanguage::es:
        return QStringLiteral("es");
    }
    return QStringLiteral("en");
}

std::optional<ToviLanguage> ToviLanguages::fromRawValue(const QString &raw)
{
    for (ToviLanguage l : all) {
        if (raw == rawValue(l))
            return l;
    }
    return std::nullopt;
}

// Reduces both lists to kit languages and lets the user's order decide, not the application's.
// With preferred "fr-FR", "pt-PT" and available "en", "pt_BR", the supported list is en, pt; "fr"
// matches nothing and "pt" wins.
ToviLanguage ToviLanguages::resolve(const QStringList &preferred, const QStringList &available)
{
    QList<ToviLanguage> supported;
    for (const QString &a : available) {
        if (const auto l = languageOfCode(codeOf(a)); l && !supported.contains(*l))
            supported.append(*l);
    }
    // No usable translation at all counts as supporting all three, which also keeps the list
    // non-empty for first() below.
    if (supported.isEmpty())
        supported = {ToviLanguage::pt, ToviLanguage::en, ToviLanguage::es};
    for (const QString &p : preferred) {
        if (const auto l = languageOfCode(codeOf(p)); l && supported.contains(*l))
            return *l;
    }
    // No preference matched. Without English and Portuguese the list can hold only Spanish, which
    // first() then returns.
    if (supported.contains(ToviLanguage::en))
        return ToviLanguage::en;
    return supported.contains(ToviLanguage::pt) ? ToviLanguage::pt : supported.first();
}

QStringList ToviLanguages::availableLocalizations()
{
    QStringList codes{QStringLiteral("en")};
    // Translations are compiled in as ":/translations/<name>_<code>.qm".
    const QStringList files = QDir(QStringLiteral(":/translations")).entryList({QStringLiteral("*.qm")}, QDir::Files);
    for (const QString &file : files) {
        const QString base = file.chopped(3);
        // Cutting at the first underscore keeps a region in the code: "app_pt_BR.qm" loses its
        // three-character ending and gives "pt_BR". A file without an underscore adds nothing.
        const qsizetype underscore = base.indexOf(QLatin1Char('_'));
        if (underscore >= 0) {
            const QString code = base.mid(underscore + 1);
            if (!codes.contains(code))
                codes.append(code);
        }
    }
    return codes;
}

// The list passed on contains "en" from the start, so a user whose languages all miss gets English
// here.
ToviLanguage ToviLanguages::current()
{
    QStringList available = availableLocalizations();
    available.removeAll(QStringLiteral("Base"));
    return resolve(QLocale::system().uiLanguages(), available);
}

QString ToviKitTexts::rawValue(ToviKitText key)
{
    return QString::fromLatin1(rowOf(key).name);
}

// Exact, case-sensitive search over the rows; the position found is the enumerator. An unknown
// name gives nullopt.
std::optional<ToviKitText> ToviKitTexts::fromRawValue(const QString &raw)
{
    for (int i = 0; i < count; ++i) {
        if (raw == QLatin1String(kRows[i].name))
            return static_cast<ToviKitText>(i);
    }
    return std::nullopt;
}

ToviKitTexts::Triple ToviKitTexts::table(ToviKitText key)
{
    const Row &r = rowOf(key);
    return {QString::fromUtf8(r.pt), QString::fromUtf8(r.en), QString::fromUtf8(r.es)};
}

QString ToviKitTexts::text(ToviKitText key, ToviLanguage language)
{
    const Row &r = rowOf(key);
    switch (language) {
    case ToviLanguage::pt:
        return QString::fromUtf8(r.pt);
    case ToviLanguage::es:
        return QString::fromUtf8(r.es);
    // English leaves the switch and shares the final return, which also serves as the fallback for
    // a value outside the enum.
    case ToviLanguage::en:
        break;
    }
    return QString::fromUtf8(r.en);
}

// Copies the template piece by piece and searches only the template, never the result, so an
// argument that itself contains "%@" stays as it is. "Version %@ · free" with "2" copies "Version
// ", adds "2", finds no further placeholder and appends " · free".
QString ToviKitStrings::format(const QString &templ, const QStringList &arguments)
{
    static const QString placeholder = QStringLiteral("%@");
    QString result;
    qsizetype from = 0;
    qsizetype index = 0;
    while (true) {
        const qsizetype at = templ.indexOf(placeholder, from);
        if (at < 0) {
            result += QStringView(templ).mid(from);
            return result;
        }
        result += QStringView(templ).mid(from, at - from);
        if (index < arguments.size())
            result += arguments.at(index);
        // Counts placeholders even when the arguments have run out, so the remaining ones simply
        // vanish: "Quit %@" without arguments becomes "Quit ".
        ++index;
        from = at + placeholder.size();
    }
}

QString ToviKitStrings::text(ToviKitText key, const QStringList &arguments, ToviLanguage language)
{
    return format(ToviKitTexts::text(key, language), arguments);
}

} // namespace tovi
