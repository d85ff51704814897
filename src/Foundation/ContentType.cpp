#include "Foundation/ContentType.h"

#include <QHash>
#include <QMimeDatabase>
#include <QMutex>

namespace tovi {

namespace {

// Extensions for which the database is ambiguous or silent and this system's
// answer is known: ".ts" is an MPEG transport stream (the database also lists
// Qt Linguist files); ".caf" is Core Audio, which the media layer reads.
QString overriddenType(const QString &extension)
{
    if (extension == QLatin1String("ts"))
        return QStringLiteral("video/mp2t");
    if (extension == QLatin1String("caf"))
        return QStringLiteral("audio/x-caf");
    return {};
}

// Extensions the database does not list under the type it gives another
// spelling of them: ".wave" is WAV as ".wav" is.
QString databaseSpelling(const QString &extension)
{
    if (extension == QLatin1String("wave"))
        return QStringLiteral("wav");
    return extension;
}

} // namespace

ContentType ContentType::named(const QString &name)
{
    if (name.endsWith(QLatin1String("/*")) || name.startsWith(QLatin1String("application/x-extension-")))
        return ContentType(name);
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    return ContentType(type.isValid() ? type.name() : name);
}

std::optional<ContentType> ContentType::forExtension(const QString &extension)
{
    if (extension.isEmpty())
        return std::nullopt;
    const QString lower = extension.toLower();

    static QMutex mutex;
    static QHash<QString, QString> cache;
    {
        QMutexLocker lock(&mutex);
        const auto found = cache.constFind(lower);
        if (found != cache.constEnd())
            return ContentType(*found);
    }

    QString name = overriddenType(lower);
    if (name.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + databaseSpelling(lower),
                                                               QMimeDatabase::MatchExtension);
        name = type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/x-extension-") + lower;
    }
    QMutexLocker lock(&mutex);
    cache.insert(lower, name);
    return ContentType(name);
}

ContentType ContentType::data()
{
    return ContentType(QStringLiteral("application/octet-stream"));
}

ContentType ContentType::genericImage()
{
    return ContentType(QStringLiteral("image/*"));
}

ContentType ContentType::genericAudio()
{
    return ContentType(QStringLiteral("audio/*"));
}

ContentType ContentType::genericMovie()
{
    return ContentType(QStringLiteral("video/*"));
}

} // namespace tovi
