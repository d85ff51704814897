#pragma once

#include <QString>

#include <optional>

namespace tovi {

// A file's content type: a MIME type of the shared MIME database (canonical
// name, aliases resolved), one of the generic types "image/*", "audio/*",
// "video/*", or "application/x-extension-<ext>" for an extension that the
// database does not know (which conforms to nothing).
//
// Which kinds a type belongs to is decided by our own table in FileKind, not
// by the database's sub-class relations alone: the database makes DOCX, ODT and
// Pages sub-classes of zip, and they stay documents.
class ContentType
{
public:
    // The type of that name (aliases resolved; unknown names kept as given).
    static ContentType named(const QString &name);
    // The type the database assigns to a file name with this extension (any
    // case); nullopt for an empty extension.
    static std::optional<ContentType> forExtension(const QString &extension);

    // application/octet-stream: a file with no extension.
    static ContentType data();
    static ContentType genericImage();
    static ContentType genericAudio();
    static ContentType genericMovie();

    const QString &name() const { return m_name; }
    bool operator==(const ContentType &other) const = default;

private:
    explicit ContentType(QString name)
        : m_name(std::move(name))
    {}
    QString m_name;
};

} // namespace tovi
