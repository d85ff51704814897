/*
 * Builds the texts and web addresses of an About page from the fields of ToviAboutInfo and the
 * kit's translated strings. Each link's address passes through url, which keeps it on the maker's
 * site.
 */
#include "ToviKit/ToviAboutInfo.h"

#include "ToviKit/ToviVersion.h"

#include <QCoreApplication>

namespace tovi {

QList<ToviAboutInfo::Link> ToviAboutInfo::links(ToviLanguage language) const
{
    return {
        {ToviKitStrings::text(ToviKitText::website, language), QStringLiteral("globe"), url(u'/' + slug)},
        {ToviKitStrings::text(ToviKitText::support, language), QStringLiteral("questionmark.circle"),
         url(QStringLiteral("/suporte"))},
        {ToviKitStrings::text(ToviKitText::privacy, language), QStringLiteral("hand.raised"),
         url(QStringLiteral("/privacidade"))},
        {ToviKitStrings::text(ToviKitText::terms, language), QStringLiteral("doc.text"),
         url(QStringLiteral("/termos"))},
    };
}

QUrl ToviAboutInfo::url(const QString &path)
{
    const QUrl base(websiteBase);
    // The two parts are joined as plain text, so a path without its leading slash could lengthen
    // the host, add a port or turn the host into a user part. The comparison with the base catches
    // each of these.
    const QUrl joined(websiteBase + path, QUrl::StrictMode);
    // Only a path on the same site: no other host, scheme or user part.
    if (!joined.isValid() || joined.scheme() != base.scheme() || joined.host() != base.host()
        || joined.port() != base.port() || !joined.userInfo().isEmpty())
        return base;
    return joined;
}

QString ToviAboutInfo::versionLine(ToviLanguage language) const
{
    return ToviKitStrings::text(ToviKitText::version, {version}, language);
}

QString ToviAboutInfo::creditLine(ToviLanguage language) const
{
    return ToviKitStrings::text(ToviKitText::credit, {upstreamName, upstreamYear, upstreamAuthor}, language);
}

QString ToviAboutInfo::signatureLine(ToviLanguage language)
{
    return ToviKitStrings::text(ToviKitText::signature, language);
}

QString ToviAboutInfo::bundleVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // An application that never set its version still gets a visible mark in versionLine's place
    // for it.
    return version.isEmpty() ? QStringLiteral("—") : version;
}

QString ToviAboutInfo::buildVersion()
{
    return QStringLiteral(TOVI_VERSION);
}

} // namespace tovi
