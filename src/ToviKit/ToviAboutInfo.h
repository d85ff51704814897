#pragma once

// The About page's data: the application's name, tagline and version, its
// page on the maker's website, and the project it is based on.

#include "ToviKit/ToviKitText.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace tovi {

struct ToviAboutInfo
{
    QString appName;
    QString tagline;
    QString version;
    QString slug;
    QString upstreamName;
    QString upstreamYear;
    QString upstreamAuthor;

    struct Link
    {
        QString title;
        QString systemImage;
        QUrl url;
        friend bool operator==(const Link &, const Link &) = default;
    };

    // The maker's website, secure, without a trailing slash.
    static inline const QString websiteBase = QStringLiteral("https://orvane.com");

    // Website, support, privacy and terms, titled in the language.
    QList<Link> links(ToviLanguage language) const;
    // The website's base address followed by `path`; the base alone when
    // that makes no valid address.
    static QUrl url(const QString &path);

    QString versionLine(ToviLanguage language) const;
    QString creditLine(ToviLanguage language) const;
    static QString signatureLine(ToviLanguage language);

    // The running application's version (QCoreApplication's), else "—".
    static QString bundleVersion();
    // The version this build was made as.
    static QString buildVersion();
};

} // namespace tovi
