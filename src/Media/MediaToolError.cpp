/*
 * Builds the media tools' errors and words them for the user. The factories store only a kind with
 * its raw payload or count; the localized sentence is put together when description() is called.
 */
#include "Media/MediaToolError.h"

#include "Foundation/Localized.h"

#include <QFileInfo>

namespace tovi {

MediaToolError MediaToolError::noVideo(const QString &path)
{
    return {Kind::noVideo, path};
}

MediaToolError MediaToolError::cannotExport(const QString &phrase)
{
    return {Kind::cannotExport, phrase};
}

MediaToolError MediaToolError::failed(const QString &message)
{
    return {Kind::failed, message};
}

MediaToolError MediaToolError::notSmaller(int count)
{
    return {Kind::notSmaller, QString(), count};
}

QString MediaToolError::description() const
{
    switch (m_kind) {
    case Kind::noVideo:
        // The payload is the full path; only its last part is shown.
        return tr("“%1” has no video track.", QFileInfo(m_payload).fileName());
    case Kind::cannotExport:
        return tr("This file can’t be exported %1.", m_payload);
    case Kind::failed:
        return m_payload;
    case Kind::notSmaller:
        // Any count other than 1, 0 included, gets the plural text.
        if (m_count == 1)
            return tr("Already as small as it gets — nothing saved.");
        return tr("These %1 videos are already as small as they get — nothing saved.", m_count);
    }
    // Reached only if the kind is none of the listed values.
    return m_payload;
}

QString MediaLibraryError::description() const
{
    return tr("“%1” couldn’t be read.", QFileInfo(m_path).fileName());
}

} // namespace tovi
