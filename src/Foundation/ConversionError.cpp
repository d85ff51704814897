/*
 * Each error is a kind plus one string, which holds a pair of labels, a path or a finished message
 * depending on the kind. The sentence for the user is put together only when description() is
 * called.
 */
#include "Foundation/ConversionError.h"

#include "Foundation/Localized.h"

#include <QFileInfo>

namespace tovi {

ConversionError ConversionError::unsupported(const QString &pair)
{
    return {Kind::Unsupported, pair};
}

ConversionError ConversionError::unreadable(const QString &path)
{
    return {Kind::Unreadable, path};
}

ConversionError ConversionError::failed(const QString &message)
{
    return {Kind::Failed, message};
}

QString ConversionError::unsupportedPair(const QString &from, const QString &to)
{
    return tr("%1 to %2", from, to);
}

QString ConversionError::description() const
{
    switch (m_kind) {
    case Kind::Unsupported:
        return tr("This conversion isn’t supported: %1.", m_payload);
    case Kind::Unreadable:
        // Only the file name is shown; the payload keeps the path as given for failedFile().
        return tr("“%1” couldn’t be read.", QFileInfo(m_payload).fileName());
    case Kind::Failed:
        return m_payload;
    }
    return m_payload;
}

} // namespace tovi
