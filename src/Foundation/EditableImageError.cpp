#include "Foundation/EditableImageError.h"

#include "Foundation/Localized.h"

#include <QFileInfo>

namespace tovi {

QString EditableImageError::description() const
{
    const QString name = QFileInfo(m_path).fileName();
    switch (m_kind) {
    case Kind::Unreadable:
        return tr("“%1” couldn’t be opened as an image.", name);
    case Kind::Unwritable:
        return tr("“%1” couldn’t be saved.", name);
    }
    return tr("“%1” couldn’t be saved.", name);
}

} // namespace tovi
