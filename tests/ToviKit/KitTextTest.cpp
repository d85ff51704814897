/*
 * Fixes the kit's language choice, its translated texts with their %@ placeholders, and the
 * springs and rhythm given to each bundle identifier. The expected values are mostly literals, so
 * rewording a text or retuning a spring means changing them here as well. Lookups from a raw value
 * share one rule throughout: an exact match, case included, or an empty result.
 */
#include "ToviKit/ToviFamily.h"
#include "ToviKit/ToviKitText.h"
#include "ToviKit/ToviRhythm.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace tovi;

TEST(ToviLanguage, RawValuesAreExact)
{
    EXPECT_EQ(ToviLanguages::fromRawValue("pt"), ToviLanguage::pt);
    EXPECT_EQ(ToviLanguages::fromRawValue("es"), ToviLanguage::es);
    // Case, region, surrounding space and unsupported languages are not forgiven here. Matching
    // loosely is the job of resolve.
    for (const char *bad : {"PT", "pt-BR", "", " en", "fr"})
        EXPECT_FALSE(ToviLanguages::fromRawValue(QString::fromLatin1(bad))) << bad;
}

TEST(ToviLanguage, Resolves)
{
    struct Case
    {
        QStringList preferred, available;
        ToviLanguage expected;
    };
    const QStringList all{"en", "pt", "es"};
    // Preferred tags are tried in order by their language part, ignoring case and region: fr-FR
    // finds nothing, then es-MX gives es. An available list that is empty, or holds none of the
    // three languages, does not restrict the choice. When no preference fits, English wins if
    // available, otherwise a supported language from the list, as fr against only pt gives pt. A
    // bare "e" matches nothing, so prefixes do not count.
    const Case cases[] = {
        {{"pt-BR", "en"}, all, ToviLanguage::pt},
        {{"fr-FR", "es-MX"}, all, ToviLanguage::es},
        {{"fr"}, all, ToviLanguage::en},
        {{"es"}, {"en"}, ToviLanguage::en},
        {{"es"}, {}, ToviLanguage::es},
        {{"es"}, {"fr", "de"}, ToviLanguage::es},
        {{"fr"}, {"pt"}, ToviLanguage::pt},
        {{}, {}, ToviLanguage::en},
        {{"PT_pt"}, {"pt_BR", "en"}, ToviLanguage::pt},
        {{"zh-Hans", "Es"}, {"en", "es"}, ToviLanguage::es},
        {{"e"}, {"en", "es"}, ToviLanguage::en},
        {{"fr"}, {"es"}, ToviLanguage::es},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ToviLanguages::resolve(c.preferred, c.available), c.expected)
            << c.preferred.join(',').toStdString() << " / " << c.available.join(',').toStdString();
    // The process's own language is always one of the three.
    const ToviLanguage now = ToviLanguages::current();
    // The answer depends on the machine's locale, so only membership can be checked.
    EXPECT_TRUE(now == ToviLanguage::pt || now == ToviLanguage::en || now == ToviLanguage::es);
    EXPECT_TRUE(ToviLanguages::availableLocalizations().contains("en"));
}

TEST(ToviKitStrings, FormatsPlaceholdersOnce)
{
    // A placeholder without an argument becomes empty text, and surplus arguments are dropped.
    EXPECT_EQ(ToviKitStrings::format("About %@", {}), "About ");
    EXPECT_EQ(ToviKitStrings::format("%@ Settings", {"A", "B"}), "A Settings");
    // Inserted text is not scanned again. Replacing the first placeholder repeatedly would put x
    // into the inserted one and give "x%@".
    EXPECT_EQ(ToviKitStrings::format("%@%@", {"%@", "x"}), "%@x");
    // Only %@ is a placeholder, so a lone percent sign and %d pass through unchanged.
    EXPECT_EQ(ToviKitStrings::format("100% sure %d", {"x"}), "100% sure %d");
    EXPECT_EQ(ToviKitStrings::format("", {"x"}), "");
    EXPECT_EQ(ToviKitStrings::format("%", {"x"}), "%");
    EXPECT_EQ(ToviKitStrings::format("a%@b%@c", {"1"}), "a1bc");
}

TEST(ToviKitText, TableHasThirtyDistinctKeys)
{
    QSet<QString> names;
    for (int i = 0; i < ToviKitTexts::count; ++i) {
        // The cast needs the enumerators to run from 0 to count - 1 without gaps.
        const auto key = static_cast<ToviKitText>(i);
        const QString name = ToviKitTexts::rawValue(key);
        EXPECT_FALSE(name.isEmpty());
        names.insert(name);
        EXPECT_EQ(ToviKitTexts::fromRawValue(name), key);
        const auto t = ToviKitTexts::table(key);
        EXPECT_FALSE(t.pt.isEmpty() || t.en.isEmpty() || t.es.isEmpty()) << name.toStdString();
    }
    // The set drops duplicates, so two keys sharing a name would leave it smaller than the number
    // of keys.
    EXPECT_EQ(names.size(), 30);
    // The enumerator carries an underscore because continue is a C++ keyword. The raw value does
    // not.
    EXPECT_EQ(ToviKitTexts::rawValue(ToviKitText::continue_), "continue");
    EXPECT_FALSE(ToviKitTexts::fromRawValue("Settings"));
}

TEST(ToviKitText, LooksUpAndFills)
{
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::quit, {"Tovi Convert"}, ToviLanguage::es), "Salir de Tovi Convert");
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::about, {"Tovi Convert"}, ToviLanguage::en), "About Tovi Convert");
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::settings, ToviLanguage::pt), QString::fromUtf8("Ajustes\u2026"));
    // Seven letters and one ellipsis character make 8, where three separate dots would make 10.
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::settings, ToviLanguage::pt).size(), 8);
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::settingsWindowTitle, {"X"}, ToviLanguage::en), "X Settings");
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::version, {"1.2"}, ToviLanguage::pt),
              QString::fromUtf8("Versão 1.2 · gratuito"));
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::signature, ToviLanguage::en), "Developed by Lio Marsh - @Pellowin");
    // Arguments fill the placeholders by position, so a translation has to keep the order of name,
    // year and holder.
    EXPECT_EQ(
        ToviKitStrings::text(ToviKitText::credit, {"Larkmoor", "2026", "Larkmoor contributors"}, ToviLanguage::en),
        QString::fromUtf8("Based on Larkmoor · © 2026 Larkmoor contributors"));
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::showZubo, ToviLanguage::es), "Mostrar a Zubo");
    EXPECT_EQ(ToviKitStrings::text(ToviKitText::appearanceSystem, ToviLanguage::en), "Auto");
}

TEST(ToviRhythm, SpringsAndLookup)
{
    EXPECT_EQ(ToviRhythms::enter(ToviRhythm::crisp), ToviRhythms::exit(ToviRhythm::crisp));
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(ToviRhythms::enter(ToviRhythm::crisp), (Spring{0.3, 1.0}));
    EXPECT_EQ(ToviRhythms::exit(ToviRhythm::elastic), (Spring{0.45, 1.0}));
    EXPECT_EQ(ToviRhythms::enter(ToviRhythm::elastic), ToviMotion::notchOpen);
    EXPECT_EQ(ToviRhythms::spring(ToviRhythm::decisive), ToviMotion::morph);
    EXPECT_EQ(ToviRhythms::spring(ToviRhythm::serene), ToviMotion::notchClose);
    EXPECT_EQ(ToviRhythms::fromRawValue("serene"), ToviRhythm::serene);
    EXPECT_FALSE(ToviRhythms::fromRawValue("Crisp"));

    // A missing or unknown identifier falls back to crisp. The notch identifier below shows that
    // the lookup can give another rhythm.
    EXPECT_EQ(ToviRhythms::forBundleID(std::nullopt), ToviRhythm::crisp);
    EXPECT_EQ(ToviRhythms::forBundleID(QString("org.example.other")), ToviRhythm::crisp);
    EXPECT_EQ(ToviRhythms::forBundleID(QString(ToviFamily::convertBundleID)), ToviRhythm::crisp);
    EXPECT_EQ(ToviRhythms::forBundleID(QString("com.orvane.tovi.notch")), ToviRhythm::elastic);
    EXPECT_EQ(ToviRhythms::current(), ToviRhythm::crisp);
    EXPECT_EQ(ToviFamily::apps().size(), 7);
    EXPECT_EQ(ToviFamily::app(QString(ToviFamily::convertBundleID))->id, "convert");
    EXPECT_FALSE(ToviFamily::app(QString("COM.ORVANE.TOVI.CONVERT")));
}
